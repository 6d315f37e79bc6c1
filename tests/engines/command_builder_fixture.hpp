#pragma once
// Fake iPerf 2 and iPerf 3 executables in a bin folder of their own, the public server directory
// fixture, and short ways to see a build fail.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "config/paths.hpp"
#include "engines/engine_fixtures.hpp"

namespace skymeter::engines::testing {

// The message of the failure of `build`, with its kind checked; empty when the build passed.
template <class Build>
std::string failure_message(Build&& build, ErrorKind kind = ErrorKind::invalid_value) {
  try {
    std::forward<Build>(build)();
  } catch (const Error& error) {
    EXPECT_EQ(error_kind_name(error.kind()), error_kind_name(kind)) << error.message();
    return error.message();
  }
  return "";
}

// A copy of `record` with the keys of `keys` added or replaced.
inline Json with(Json record, const Json& keys) {
  for (const auto& item : keys.items()) record[item.key()] = item.value();
  return record;
}

// The directory fixture: five entries, source "https://directory.example/listed.json".
inline config::FolderPaths directory_at(const std::filesystem::path& file) {
  config::FolderPaths paths;
  paths.PUBLIC_SERVERS_PATH = file;
  return paths;
}

inline config::FolderPaths public_directory_fixture() { return directory_at(engine_data("public-servers.json")); }

class CommandBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::canonical(folder_.path());
    std::filesystem::create_directories(root_ / "path");
    std::filesystem::create_directories(root_ / "cwd");
    for (const auto& engine : {iperf(), iperf3()}) {
      write_text(engine, "#!/bin/sh\n");
      make_executable(engine);
    }
    context_ = fixed_context(search_in(root_));
  }

  std::string iperf() const { return (root_ / "app" / "bin" / "iperf").string(); }
  std::string iperf3() const { return (root_ / "app" / "bin" / "iperf3").string(); }

  // Moves an engine out of the bin folder for the life of the guard (a renamed file in the bin
  // folder would still match the engine's name patterns).
  class Hidden {
   public:
    explicit Hidden(std::filesystem::path path)
        : path_(std::move(path)), away_(path_.parent_path().parent_path() / path_.filename()) {
      std::filesystem::rename(path_, away_);
    }
    ~Hidden() { std::filesystem::rename(away_, path_); }
    Hidden(const Hidden&) = delete;
    Hidden& operator=(const Hidden&) = delete;

   private:
    std::filesystem::path path_;
    std::filesystem::path away_;
  };

  // The source address that the machine's interfaces would give.
  void set_interface_address(const std::string& address) { context_ = fixed_context(search_in(root_), address); }

  skymeter::testing::TempFolder folder_;
  std::filesystem::path root_;
  CommandContext context_;
  Json config_ = Json::object();
};

}  // namespace skymeter::engines::testing
