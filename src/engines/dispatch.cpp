#include "engines/dispatch.hpp"

#include "common/errors.hpp"
#include "common/text_form.hpp"
#include "engines/iperf2_client.hpp"
#include "engines/iperf2_listener.hpp"
#include "engines/iperf3_client.hpp"
#include "engines/iperf3_listener.hpp"
#include "engines/payload.hpp"
#include "engines/selection.hpp"

namespace skymeter::engines {

namespace {

// The engine's capability record, when it says the engine can run.
Json available_engine(const Json& capabilities, const std::string& engine) {
  Json record = engine_capabilities(capabilities, engine);
  if (!flag(record, "available")) {
    const Json* error = non_empty_member(record, "error");
    throw_not_found(error != nullptr ? text_form(*error) : engine + " executable is unavailable");
  }
  return record;
}

}  // namespace

BuiltCommand build_client_command(const Json& payload, const Json& config, const Json& capabilities) {
  return build_client_command(payload, config, capabilities, default_command_context(), config::folder_paths());
}

BuiltCommand build_client_command(const Json& payload, const Json& config, const Json& capabilities,
                                  const CommandContext& context, const config::FolderPaths& directory_paths) {
  const std::string engine = selected_engine(payload, config);
  const Json domain = client_domain_context(config, payload);
  if (flag(domain, "public") && engine != "iperf3") throw_invalid_value("Public endpoints require the iPerf 3 engine");
  const Json record = available_engine(capabilities, engine);
  if (engine == "iperf3") return build_iperf3_client_command(payload, config, record, context, directory_paths);
  return build_iperf2_client_command(payload, config, record, context);
}

BuiltCommand build_server_command(const Json& payload, const Json& config, const Json& capabilities) {
  return build_server_command(payload, config, capabilities, default_command_context());
}

BuiltCommand build_server_command(const Json& payload, const Json& config, const Json& capabilities,
                                  const CommandContext& context) {
  const std::string engine = selected_engine(payload, config);
  const Json record = available_engine(capabilities, engine);
  if (engine == "iperf3") return build_iperf3_server_command(payload, config, record, context);
  return build_iperf2_server_command(payload, config, record, context);
}

}  // namespace skymeter::engines
