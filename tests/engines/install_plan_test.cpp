/*
 * Checks the plan that names the packages and the apt-get command for absent iPerf engines, and
 * the install request that either confirms both engines or refuses. The expected plans are
 * prepared once as wire text, and the tests compare serialized output with them, so a changed key,
 * value or word shows up as a mismatch. Callbacks handed to the code under test count their calls
 * or log their names, which pins down which reads took place and in what order.
 */
#include "engines/install_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/command_builder_fixture.hpp"

namespace skymeter::engines {
namespace {

using testing::failure_message;

// The flags go in as the bare words true and false, so the parser yields booleans and not strings.
Json capabilities_with(bool iperf2, bool iperf3) {
  // The first piece becomes a std::string because two character pointers cannot be joined with +.
  return parse_json(std::string(R"({"engines":{"iperf2":{"available":)") + (iperf2 ? "true" : "false") +
                    R"(,"engine":"iperf2"},"iperf3":{"available":)" + (iperf3 ? "true" : "false") +
                    R"(,"engine":"iperf3"}},"default_engine":"iperf2"})");
}

// Written out as finished text, so it also pins the key order and spacing. The plans built by
// missing_plan pass through to_wire_json and would follow a change of that format; this one would
// not.
const char* const PRESENT_PLAN =
    R"({"supported":true,"platform":"linux","manager":null,"missing":[],"packages":[],"command_preview":"",)"
    R"("note":"Both iPerf engines are already available."})";

// Each note serves twice, as the note field of a plan and as the whole message of a refusal, so a
// new wording has to fit both.
const char* const IPERF2_NOTE =
    "Skymeter installs no engines itself. On Debian or Ubuntu install it as root with \"apt-get install iperf\": "
    "package iperf provides iPerf 2 (iperf).";
const char* const IPERF3_NOTE =
    "Skymeter installs no engines itself. On Debian or Ubuntu install it as root with \"apt-get install iperf3\": "
    "package iperf3 provides iPerf 3 (iperf3).";
const char* const BOTH_NOTE =
    "Skymeter installs no engines itself. On Debian or Ubuntu install them as root with \"apt-get install iperf "
    "iperf3\": package iperf provides iPerf 2 (iperf) and package iperf3 provides iPerf 3 (iperf3).";

// The plan while engines are missing: the packages that provide them and the command that installs them.
std::string missing_plan(const char* missing, const char* packages, const char* command, const char* note) {
  // The two lists arrive as JSON text and are parsed first; stored unparsed they would be strings
  // on the wire instead of arrays.
  return to_wire_json(Json{{"supported", false},
                           {"platform", "linux"},
                           {"manager", nullptr},
                           {"missing", parse_json(missing)},
                           {"packages", parse_json(packages)},
                           {"command_preview", command},
                           {"note", note}});
}

// Engine and package names differ here: engine iperf2 comes from package iperf, while iperf3 is
// the name of both.
const std::string IPERF2_MISSING = missing_plan(R"(["iperf2"])", R"(["iperf"])", "apt-get install iperf", IPERF2_NOTE);
const std::string IPERF3_MISSING =
    missing_plan(R"(["iperf3"])", R"(["iperf3"])", "apt-get install iperf3", IPERF3_NOTE);
const std::string BOTH_MISSING =
    missing_plan(R"(["iperf2","iperf3"])", R"(["iperf","iperf3"])", "apt-get install iperf iperf3", BOTH_NOTE);

TEST(EngineInstallPlan, PlansOfGivenRecords) {
  struct Row {
    const char* name;
    Json capabilities;
    std::string plan;
  };
  // An absent engines object, entry or available key counts as missing. Otherwise the truth value
  // decides: "yes" and 1 are present, 0 and null are not.
  const Row rows[] = {
      {"both available", capabilities_with(true, true), PRESENT_PLAN},
      {"iPerf 3 missing", capabilities_with(true, false), IPERF3_MISSING},
      {"iPerf 2 missing", capabilities_with(false, true), IPERF2_MISSING},
      {"both missing in their order", capabilities_with(false, false), BOTH_MISSING},
      {"record without engines", parse_json(R"({"default_engine":"iperf3"})"), BOTH_MISSING},
      {"engines without an entry", parse_json(R"({"engines":{"iperf3":{"available":true}}})"),
       IPERF2_MISSING},
      {"entry without available", parse_json(R"({"engines":{"iperf2":{},"iperf3":{"available":true}}})"),
       IPERF2_MISSING},
      {"available values read by their truth value",
       parse_json(R"({"engines":{"iperf2":{"available":"yes"},"iperf3":{"available":1}}})"), PRESENT_PLAN},
      {"empty available values", parse_json(R"({"engines":{"iperf2":{"available":0},"iperf3":{"available":null}}})"),
       BOTH_MISSING},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int probes = 0;
    const Json plan = engine_install_plan(row.capabilities, [&probes] {
      ++probes;
      return Json::object();
    });
    EXPECT_EQ(to_wire_json(plan), row.plan);
    // These records are not empty, so each plan has to come from the record alone, without a
    // probe.
    EXPECT_EQ(probes, 0);
  }
}

// The probe reports only iPerf 2, so the iPerf 3 plan proves that its answer was used; the empty
// record itself would lead to BOTH_MISSING.
TEST(EngineInstallPlan, AbsentOrEmptyRecordIsProbedFirst) {
  for (const Json& given : {Json(), Json::object()}) {
    SCOPED_TRACE(to_wire_json(given));
    int probes = 0;
    const Json plan = engine_install_plan(given, [&probes] {
      ++probes;
      return capabilities_with(true, false);
    });
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(to_wire_json(plan), IPERF3_MISSING);
  }
  // A probe that cannot load the configuration fails the plan.
  EXPECT_EQ(failure_message([] {
              // The return type is spelled out because a body that only throws would be deduced as
              // void, which is no record.
              engine_install_plan(Json(), []() -> Json { throw_other_failure("Configuration is unreadable"); });
            },
                            ErrorKind::other_failure),
            "Configuration is unreadable");
}

// A run manager whose reads are recorded in their order.
struct FakeManager {
  // The defaults describe an idle manager with both engines present, the state in which a
  // confirmed request succeeds.
  bool active = false;
  Json capabilities = capabilities_with(true, true);
  std::vector<std::string> reads;

  // Both callbacks capture this, so the view must not outlive the manager. They read the fields
  // when called, so later changes to them still show.
  RunManagerView view() {
    return RunManagerView{[this] {
                            reads.emplace_back("status");
                            return active;
                          },
                          [this] {
                            reads.emplace_back("capabilities");
                            return capabilities;
                          }};
  }
};

TEST(InstallMissingEngines, BothPresentIsConfirmed) {
  FakeManager manager;
  const Json result = install_missing_engines(true, manager.view());
  EXPECT_EQ(to_wire_json(result), std::string(R"({"ok":true,"message":"Both iPerf engines are already available",)") +
                                      R"("plan":)" + PRESENT_PLAN + R"(,"capabilities":)" +
                                      to_wire_json(capabilities_with(true, true)) + "}");
  EXPECT_EQ(manager.reads, (std::vector<std::string>{"status", "capabilities"}));
}

// The reads column shows how far a request gets: an unconfirmed one reads nothing, an active run
// stops it after the status, and a missing engine is noticed only after both reads. The first row
// breaks all three conditions and must report the confirmation.
TEST(InstallMissingEngines, RefusalsInTheirOrder) {
  struct Row {
    const char* name;
    bool confirmed;
    bool active;
    Json capabilities;
    ErrorKind kind;
    std::string message;
    std::vector<std::string> reads;
  };
  const Row rows[] = {
      {"unconfirmed while a run is active", false, true, capabilities_with(false, false), ErrorKind::invalid_value,
       "Installation requires explicit confirmation", {}},
      {"confirmed while a run is active", true, true, capabilities_with(true, true), ErrorKind::state_conflict,
       "Stop the active iPerf process before installing engines", {"status"}},
      {"iPerf 3 missing", true, false, capabilities_with(true, false), ErrorKind::state_conflict, IPERF3_NOTE,
       {"status", "capabilities"}},
      {"iPerf 2 missing", true, false, capabilities_with(false, true), ErrorKind::state_conflict, IPERF2_NOTE,
       {"status", "capabilities"}},
      {"an empty record is not probed again", true, false, Json::object(), ErrorKind::state_conflict, BOTH_NOTE,
       {"status", "capabilities"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new manager for each row keeps the reads of earlier rows out of the comparison.
    FakeManager manager;
    manager.active = row.active;
    manager.capabilities = row.capabilities;
    EXPECT_EQ(failure_message([&] { install_missing_engines(row.confirmed, manager.view()); }, row.kind), row.message);
    EXPECT_EQ(manager.reads, row.reads);
  }
}

}  // namespace
}  // namespace skymeter::engines
