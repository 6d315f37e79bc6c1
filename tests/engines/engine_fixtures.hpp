#pragma once
// Fake engines, fixed contexts and capability records shared by the engine tests.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "engines/capabilities.hpp"
#include "engines/command_context.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::engines::testing {

// An engine's argument list, or the options of one after the executable.
using Arguments = std::vector<std::string>;

inline Arguments prefixed(const std::string& executable, const Arguments& options) {
  Arguments arguments{executable};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return arguments;
}

inline Arguments joined(Arguments first, const Arguments& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

inline std::filesystem::path engine_data(const std::string& name) {
  return std::filesystem::path(SKYMETER_TEST_DATA_DIR) / "engines" / name;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline void make_executable(const std::filesystem::path& path) {
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

// A shell script that answers "--help" and "--version" with the texts in the files beside it.
// Asked about an option ("OPTION [VALUE] --version"), it answers like iPerf 2.1.8 when `knows` is
// not empty: its version alone for an option it knows, a complaint and then its version for any
// other; with `knows` empty it answers nothing.
struct FakeAnswers {
  std::string help_stdout;
  std::string help_stderr;
  std::string version_stdout;
  std::string version_stderr;
  int exit_code = 0;
  bool hang_on_help = false;
  std::vector<std::string> knows = {};
};

inline std::filesystem::path make_fake_engine(const std::filesystem::path& path, const FakeAnswers& answers) {
  auto base = path.string();
  write_text(base + ".help.out", answers.help_stdout);
  write_text(base + ".help.err", answers.help_stderr);
  write_text(base + ".version.out", answers.version_stdout);
  write_text(base + ".version.err", answers.version_stderr);
  std::string script = "#!/bin/sh\n";
  script += "case \"$1\" in\n";
  if (answers.hang_on_help) {
    script += "  --help) sleep 60 ;;\n";
  } else {
    script += "  --help) cat '" + base + ".help.out'; cat '" + base + ".help.err' >&2 ;;\n";
  }
  const std::string version = "cat '" + base + ".version.out'; cat '" + base + ".version.err' >&2";
  script += "  --version) " + version + " ;;\n";
  if (!answers.knows.empty()) {
    std::string known;
    for (const auto& option : answers.knows) known += (known.empty() ? "" : "|") + option;
    script += "  *) for last; do :; done\n";
    script += "     if [ \"$last\" = --version ]; then\n";
    script += "       case \"${1%%=*}\" in " + known + ") ;; *) echo \"iperf: unrecognized option \\`$1'\" >&2 ;; esac\n";
    script += "       " + version + "\n";
    script += "     fi ;;\n";
  }
  script += "esac\nexit " + std::to_string(answers.exit_code) + "\n";
  write_text(path, script);
  make_executable(path);
  return path;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// Debian's iPerf 2.1.8 as the probe sees it: all on standard error, exit code 1; of the options its
// help text leaves out it runs the burst options.
inline FakeAnswers debian_iperf2_answers() {
  return {"", read_text(engine_data("iperf2-help-probe.txt")), "", read_text(engine_data("iperf2-version-probe.txt")),
          1, false, {"--burst-size", "--burst-period"}};
}

inline FakeAnswers debian_iperf3_answers() {
  return {read_text(engine_data("iperf3-help-probe.txt")), "", read_text(engine_data("iperf3-version-probe.txt")), "",
          0, false};
}

// A search with its own bin and program folders and a PATH of one folder.
inline EngineSearch search_in(const std::filesystem::path& root, const std::string& path_variable = "") {
  std::string path_value = path_variable.empty() ? (root / "path").string() : path_variable;
  auto home = (root / "home").string();
  return EngineSearch{root / "app" / "bin", root / "app",
                      [path_value, home](std::string_view name) -> std::optional<std::string> {
                        if (name == "PATH") return path_value;
                        if (name == "HOME") return home;
                        return std::nullopt;
                      },
                      root / "cwd"};
}

// 2026-01-01T00:00:00.123456Z
inline constexpr std::int64_t FIXED_SECONDS = 1767225600;
inline constexpr std::int32_t FIXED_MICROSECONDS = 123456;

inline CommandContext fixed_context(const EngineSearch& search, std::string interface_address = "") {
  return CommandContext{search, [interface_address](const Json&) { return interface_address; },
                        [] { return platform::WallTime{FIXED_SECONDS, FIXED_MICROSECONDS}; }};
}

// An iPerf 2 record whose every probed option is supported.
inline Json all_options_capabilities() {
  Json record = Json::object();
  record["available"] = true;
  record["engine"] = "iperf2";
  record["generation"] = 2;
  record["binary"] = "iperf";
  record["version"] = "iperf version 2.2.0";
  record["options"] = Json::object();
  for (const auto& option : probe_options(2)) record["options"][option] = true;
  record["error"] = nullptr;
  return record;
}

// The option map of Debian's iPerf 2.1.8: what its help text lists and the burst options it confirms.
inline Json debian_iperf2_options() {
  return parse_json(
      R"({"--isochronous":true,"--bounceback":true,"--full-duplex":true,"--reverse":true,"--trip-times":true,)"
      R"("--histograms":true,"--jitter-histograms":false,"--working-load":false,"--dscp":false,"--tcp-cca":false,)"
      R"("--txstart-time":true,"--burst-size":true,"--burst-period":true,"--permit-key":true,)"
      R"("--bounceback-request":false,"--bounceback-reply":false,"--bounceback-period":true,)"
      R"("--bounceback-hold":true})");
}

inline Json debian_iperf2_capabilities() {
  Json record = all_options_capabilities();
  record["version"] = "iperf version 2.1.8 (12 August 2022) pthreads";
  record["options"] = debian_iperf2_options();
  return record;
}

}  // namespace skymeter::engines::testing
