/*
 * Builds the tables that tie each API path to the code answering it. An entry holds a lambda that
 * gets the handler and the parsed request, calls the subsystem concerned and sends the result
 * through the handler. Lambdas that need the run manager keep a plain pointer to it, so the
 * manager must outlive the table. The shutdown routes come from their own builder and are appended
 * to the POST table at the end.
 */
#include "web/routes.hpp"

#include "common/text_form.hpp"
#include "config/paths.hpp"
#include "engines/install_plan.hpp"
#include "network/discovery.hpp"
#include "network/local_network.hpp"
#include "network/public_servers.hpp"
#include "platform/system_info.hpp"
#include "updater/installation.hpp"
#include "web/event_stream.hpp"
#include "web/public_server_check.hpp"
#include "web/shutdown_routes.hpp"
#include "web/support_bundle.hpp"

namespace skymeter::web {

namespace {

// A body member, null when the body does not have it.
Json member_or_null(const Json& body, const char* name) {
  // Gives a copy, and null both for an absent member and for one that is null; a caller that must
  // tell them apart has to ask the body itself, as the delete route does.
  auto found = body.find(name);
  return found == body.end() ? Json() : *found;
}

void add(std::vector<Route>& routes, std::string path, RouteAction action) {
  routes.push_back(Route{std::move(path), PathMatch::exact, std::move(action)});
}

}  // namespace

Json health_record(const runs::RunManager& manager) {
  Json health = Json::object();
  health["ok"] = true;
  health["version"] = config::APP_VERSION;
  health["product"] = PRODUCT_NAME;
  health["platform"] = network::platform_text(platform::system_identity());
  // The same status record that "/api/status" sends, nested whole under one key.
  health["status"] = manager.get_status();
  return health;
}

RouteTable api_routes(runs::RunManager& manager) {
  RouteTable table;
  // The lambdas copy this pointer and run after this function has returned; they do not own the
  // manager.
  runs::RunManager* runs = &manager;

  add(table.get, "/api/health", [runs](Handler& handler, const RouteRequest&) {
    handler.send_json(health_record(*runs));
  });
  add(table.get, "/api/support-bundle", [runs](Handler& handler, const RouteRequest&) {
    serve_support_bundle(config::folder_paths().SUPPORT_ROOT, support_bundle_sources(*runs),
                         [&handler](const std::filesystem::path& bundle) {
                           // The callback holds the handler by reference, so it may run only while
                           // this request is being served.
                           handler.send_file(bundle, SUPPORT_BUNDLE_NAME);
                         });
  });
  add(table.get, "/api/config", [runs](Handler& handler, const RouteRequest&) {
    handler.send_json(runs->get_config_payload());
  });
  add(table.get, "/api/status", [runs](Handler& handler, const RouteRequest&) {
    handler.send_json(runs->get_status());
  });
  add(table.get, "/api/server/info", [](Handler& handler, const RouteRequest&) {
    handler.send_json(network::local_server_info());
  });
  add(table.get, "/api/discovery/status", [](Handler& handler, const RouteRequest& request) {
    const std::vector<std::string> ids = query_values(request.query, "id");
    // When "id" is repeated the first value counts; without one, discovery_status gets an empty
    // text.
    handler.send_json(network::discovery_status(ids.empty() ? std::string() : ids.front()));
  });
  add(table.get, "/api/update/check", [](Handler& handler, const RouteRequest&) {
    handler.send_json(updater::update_check_reply(), 200);
  });
  add(table.get, "/api/engines/install-plan", [runs](Handler& handler, const RouteRequest&) {
    Json plan = engines::engine_install_plan(runs->capabilities());
    // The "_command" member is dropped here so that it does not reach the client. A plan that is
    // not an object has no members to drop and is sent unchanged.
    if (plan.is_object()) plan.erase("_command");
    handler.send_json(plan);
  });
  add(table.get, "/api/events", [runs](Handler& handler, const RouteRequest& request) {
    // The handler supplies the starting point and the time to wait on each call; this lambda adds
    // the limit of EVENT_BATCH_EVENTS per batch.
    handler.serve_events(request.query, [runs](std::int64_t since, double timeout_seconds) {
      return runs->get_events_since(since, timeout_seconds, EVENT_BATCH_EVENTS);
    });
  });
  add(table.get, "/api/reports", [runs](Handler& handler, const RouteRequest&) {
    handler.send_json(Json{{"reports", runs->list_reports()}});
  });
  // A prefix match, because the run, the action and the file name follow in the path; serve_report
  // splits and checks them. The prefix ends in "/", so "/api/reports" itself belongs to the exact
  // route above.
  table.get.push_back(Route{"/api/reports/", PathMatch::prefix, [runs](Handler& handler, const RouteRequest& request) {
    handler.serve_report(request.path,
                         [runs](const std::string& run_id) { return runs->open_report_folder(Json(run_id)); });
  }});

  add(table.put, "/api/config", [runs](Handler& handler, const RouteRequest& request) {
    handler.send_json(runs->update_config(request.body));
  });
  add(table.put, "/api/transports", [runs](Handler& handler, const RouteRequest& request) {
    handler.send_json(runs->update_transports(request.body));
  });

  add(table.post, "/api/run", [runs](Handler& handler, const RouteRequest& request) {
    // Status 202 tells the client that the work was accepted and need not be finished when the
    // reply arrives.
    handler.send_json(runs->start_client(request.body), 202);
  });
  add(table.post, "/api/server/start", [runs](Handler& handler, const RouteRequest& request) {
    handler.send_json(runs->start_server(request.body), 202);
  });
  add(table.post, "/api/reports/delete", [runs](Handler& handler, const RouteRequest& request) {
    const Json run_ids = member_or_null(request.body, "run_ids");
    // An array in "run_ids" takes precedence, and "run_id" is then ignored. If "run_ids" is absent
    // or not an array, the request is handled as a single deletion.
    if (run_ids.is_array()) {
      handler.send_json(runs->delete_reports(run_ids));
      return;
    }
    const Json run_id = member_or_null(request.body, "run_id");
    // Separates an absent "run_id", which becomes the empty text, from one that is present but
    // null, which goes through text_form like any other value.
    const bool given = request.body.contains("run_id");
    handler.send_json(runs->delete_report(Json(given ? text_form(run_id) : std::string())));
  });
  add(table.post, "/api/update/install", [](Handler& handler, const RouteRequest&) {
    // The signature covers the payload as the client wrote it, so the body goes on as received.
    handler.send_json(updater::update_install_reply(handler.body_text()), 200);
  });
  add(table.post, "/api/public-servers/validate", [](Handler& handler, const RouteRequest& request) {
    handler.send_json(validate_public_servers(request.body));
  });
  add(table.post, "/api/public-servers/refresh", [](Handler& handler, const RouteRequest&) {
    handler.send_json(network::refresh_public_servers());
  });
  add(table.post, "/api/engines/install", [runs](Handler& handler, const RouteRequest& request) {
    // Only the JSON value true confirms; the text "true" or the number 1 does not.
    const Json confirmed = member_or_null(request.body, "confirmed");
    // The view holds functions, not values, so the installer sees the state at the moment it asks.
    // A status without "active" counts as not active.
    const engines::RunManagerView view{
        [runs] { return runs->get_status().value("active", false); },
        [runs] { return runs->capabilities(); },
    };
    // The type is tested first, so get<bool> is reached only for a real boolean; an absent member
    // is null and counts as not confirmed.
    handler.send_json(engines::install_missing_engines(confirmed.is_boolean() && confirmed.get<bool>(), view));
  });
  add(table.post, "/api/route", [](Handler& handler, const RouteRequest& request) {
    // An absent "destination" is passed on as null, so route_local_ip has to deal with that case.
    handler.send_json(Json{{"local_ip", network::route_local_ip(member_or_null(request.body, "destination"))}});
  });
  add(table.post, "/api/discovery/start", [runs](Handler& handler, const RouteRequest& request) {
    // The configuration is read when the request comes, not when the table is built, so later
    // changes to it take effect.
    handler.send_json(network::start_discovery(request.body, runs->config()), 202);
  });
  add(table.post, "/api/discovery/cancel", [](Handler& handler, const RouteRequest& request) {
    handler.send_json(network::cancel_discovery(request.body));
  });
  // Stops the manager's work but leaves the server accepting requests; the shutdown routes added
  // below also end the accept loop.
  add(table.post, "/api/stop", [runs](Handler& handler, const RouteRequest&) {
    handler.send_json(runs->stop());
  });
  // The returned vector lives until the loop ends, so its routes can be moved out instead of
  // copied. Being appended last, they are tried after the other POST routes.
  for (Route& route : shutdown_routes(manager)) table.post.push_back(std::move(route));
  return table;
}

}  // namespace skymeter::web
