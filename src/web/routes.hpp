#pragma once
// The JSON API: which path of which method does what. Each route hands its work to the subsystem
// that owns it and sends the record that comes back.

#include "runs/run_manager.hpp"
#include "web/handler.hpp"

namespace skymeter::web {

inline constexpr const char* PRODUCT_NAME = "Skymeter Console";

// The health record: ok, version, product, platform, status.
Json health_record(const runs::RunManager& manager);

// The GET, PUT and POST routes of the console, each table in the order its routes are tried. The
// browser interface files ("/", "/index.html", "/static/") are served by the frame before them.
RouteTable api_routes(runs::RunManager& manager);

}  // namespace skymeter::web
