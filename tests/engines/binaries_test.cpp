/*
 * Checks how a configured engine text is turned into a command vector, and how the name patterns
 * and hidden start options behave. The main test is a table: for each row build_layout fills a
 * fresh root folder, expand puts that root into the row's texts, and resolve_binary runs with a
 * search built for the same root. A row ends either in an exact command vector or in an Error of
 * kind not_found with an exact message. The smaller tests pin down the pattern list, the wildcard
 * match and the options passed on to the process start.
 */
#include "engines/binaries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "common/errors.hpp"
#include "engines/engine_fixtures.hpp"

namespace skymeter::engines {
namespace {

namespace fs = std::filesystem;
using testing::make_executable;
using testing::search_in;
using testing::write_text;

// plain_file gets the same content as executable and lacks only the execute permission, so a row
// using it tests that permission and nothing else.
enum class Entry { executable, plain_file, folder, link_to_opt_engine };

// The path is joined to the row's root with the / operator, so it must be relative: an absolute
// right-hand path would replace the root and write outside it.
struct Layout {
  const char* path;
  Entry kind;
};

// An empty prefix marks a row that expects a failure, and only then is error compared. A found
// script gives two items, the interpreter and then the script; the other finds give one.
struct Row {
  const char* name;
  std::vector<Layout> layout;
  std::string configured;  // "{root}" stands for the test's root folder
  int generation;
  std::vector<std::string> prefix;  // "{root}" as above; empty when not found
  std::string error;
  std::string path_variable = "";
};

// The 6 is the length of "{root}". With root /tmp/t, "{root}/first:{root}/second" needs two rounds
// and becomes "/tmp/t/first:/tmp/t/second". The search starts again from the front each round, so
// the root itself must not contain "{root}" or the loop would never end.
std::string expand(std::string text, const fs::path& root) {
  for (auto at = text.find("{root}"); at != std::string::npos; at = text.find("{root}")) {
    text.replace(at, 6, root.string());
  }
  return text;
}

// Entries are made in list order. No parent folder is made before write_text, so that helper has
// to create the missing ones.
void build_layout(const fs::path& root, const std::vector<Layout>& layout) {
  for (const auto& entry : layout) {
    auto path = root / entry.path;
    switch (entry.kind) {
      case Entry::executable:
        write_text(path, "#!/bin/sh\n");
        make_executable(path);
        break;
      case Entry::plain_file:
        write_text(path, "#!/bin/sh\n");
        break;
      case Entry::folder:
        fs::create_directories(path);
        break;
      case Entry::link_to_opt_engine:
        write_text(root / "opt/real-engine", "#!/bin/sh\n");
        make_executable(root / "opt/real-engine");
        // create_symlink does not make parent folders, so the folder of the link has to exist
        // first. The target is built from the absolute root and therefore holds wherever the link
        // lies.
        fs::create_directories(path.parent_path());
        fs::create_symlink(root / "opt/real-engine", path);
        break;
    }
  }
}

TEST(ResolveBinary, SearchOrderAndCandidates) {
  // Two rows traced: with app/bin/sub/iperf and app/bin/iperf2 present, the first wins because
  // pattern "iperf" stands before "iperf2*" in the list for generation 2. With PATH
  // first:second:third, first/iperf3 is passed over for lack of execute permission, so
  // second/iperf3 is taken before third is reached.
  const Row rows[] = {
      {"a subfolder sorts before a file directly in bin",
       {{"app/bin/iperf3", Entry::executable}, {"app/bin/iperf-3.17/iperf3", Entry::executable}},
       "iperf3", 3, {"{root}/app/bin/iperf-3.17/iperf3"}, ""},
      {"letter case is ignored and the file system's case kept",
       {{"app/bin/x/IPERF3", Entry::executable}}, "iperf3", 3, {"{root}/app/bin/x/IPERF3"}, ""},
      {"pattern order goes before folder order",
       {{"app/bin/sub/iperf", Entry::executable}, {"app/bin/iperf2", Entry::executable}},
       "iperf", 2, {"{root}/app/bin/sub/iperf"}, ""},
      {"iperf2 and iperf-2 names in path order after every iperf",
       {{"app/bin/b/iperf-2.1", Entry::executable}, {"app/bin/a/iperf2.2", Entry::executable}},
       "iperf", 2, {"{root}/app/bin/a/iperf2.2"}, ""},
      {"a bin match wins over the configured path",
       {{"app/bin/iperf3", Entry::executable}, {"opt/iperf3", Entry::executable}},
       "{root}/opt/iperf3", 3, {"{root}/app/bin/iperf3"}, ""},
      {"a folder matching the pattern is skipped",
       {{"app/bin/iperf3.d", Entry::folder}, {"opt/iperf3", Entry::executable}},
       "{root}/opt/iperf3", 3, {"{root}/opt/iperf3"}, ""},
      {"a bin file without execute permission is skipped",
       {{"app/bin/iperf", Entry::plain_file}, {"path/iperf", Entry::executable}},
       "iperf", 2, {"{root}/path/iperf"}, ""},
      {"the iPerf 2 patterns never match iperf3",
       {{"app/bin/iperf3", Entry::executable}, {"path/iperf", Entry::executable}},
       "iperf", 2, {"{root}/path/iperf"}, ""},
      {"a name with only the prefix iperf is not iPerf 2",
       {{"app/bin/iperfx", Entry::executable}}, "", 2, {},
       "iPerf 2 binary not found: . Configure a full path or place it in bin/."},
      {"a generation other than 3 searches for iPerf 2",
       {{"app/bin/iperf", Entry::executable}}, "iperf", 7, {"{root}/app/bin/iperf"}, ""},
      {"a relative path with a folder part is trimmed and joined to the program folder",
       {{"app/engines/iperf", Entry::executable}, {"cwd/engines/iperf", Entry::executable}},
       "  engines/iperf \t", 2, {"{root}/app/engines/iperf"}, ""},
      {"a relative path with a folder part found only beside the current folder",
       {{"cwd/engines/iperf", Entry::executable}}, "engines/iperf", 2, {"{root}/cwd/engines/iperf"}, ""},
      {"a bare name is looked for in PATH",
       {{"path/iperf", Entry::executable}}, "iperf", 2, {"{root}/path/iperf"}, ""},
      {"a bare name is not looked for in the current folder",
       {{"cwd/iperf", Entry::executable}}, "iperf", 2, {},
       "iPerf 2 binary not found: iperf. Configure a full path or place it in bin/."},
      {"relative and empty PATH entries are passed over",
       {{"cwd/iperf", Entry::executable}, {"cwd/relative/iperf", Entry::executable}}, "iperf", 2, {},
       "iPerf 2 binary not found: iperf. Configure a full path or place it in bin/.", "relative::."},
      {"PATH folders in order",
       {{"second/iperf3", Entry::executable}, {"first/iperf3", Entry::plain_file}, {"third/iperf3", Entry::executable}},
       "iperf3", 3, {"{root}/second/iperf3"}, "", "{root}/first:{root}/second:{root}/third"},
      {"a bare name gets no extension added",
       {{"path/iperf.exe", Entry::executable}}, "iperf", 2, {},
       "iPerf 2 binary not found: iperf. Configure a full path or place it in bin/."},
      {"a leading tilde is the home folder",
       {{"home/tools/iperf", Entry::executable}}, "~/tools/iperf", 2, {"{root}/home/tools/iperf"}, ""},
      {"a link is followed to its target",
       {{"app/bin/iperf", Entry::link_to_opt_engine}}, "iperf", 2, {"{root}/opt/real-engine"}, ""},
      {"an absolute script runs under the interpreter of the program folder",
       {{"opt/engine.PY", Entry::plain_file}}, "{root}/opt/engine.PY", 2,
       {"{root}/app/python3", "{root}/opt/engine.PY"}, ""},
      {"a bare script name found in the current folder",
       {{"cwd/engine.py", Entry::plain_file}}, "engine.py", 2, {"{root}/app/python3", "{root}/cwd/engine.py"}, ""},
      {"the configured absolute path as a last candidate",
       {{"opt/my iperf", Entry::executable}}, " {root}/opt/my iperf ", 2, {"{root}/opt/my iperf"}, ""},
      {"an absolute path that is a plain file is not an engine",
       {{"opt/iperf", Entry::plain_file}}, "{root}/opt/iperf", 2, {},
       "iPerf 2 binary not found: {root}/opt/iperf. Configure a full path or place it in bin/."},
      {"nothing configured and nothing in bin", {}, "", 2, {},
       "iPerf 2 binary not found: . Configure a full path or place it in bin/."},
      {"the message shows the trimmed text and the iPerf 3 label", {}, "  missing3 ", 3, {},
       "iPerf 3 binary not found: missing3. Configure a full path or place it in bin/."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    skymeter::testing::TempFolder folder;
    // Expected paths are compared as text and links are followed to their targets, so a temporary
    // folder that itself lies behind a link would make the comparisons fail without this step.
    const fs::path root = fs::canonical(folder.path());
    // Both folders exist in every row, so a miss there comes from the missing file and not from a
    // missing folder.
    fs::create_directories(root / "cwd");
    fs::create_directories(root / "path");
    build_layout(root, row.layout);
    // Rows without a path_variable still expect finds in {root}/path, so an empty text here has to
    // leave that folder as the one searched for bare names.
    auto search = search_in(root, expand(row.path_variable, root));
    const std::string configured = expand(row.configured, root);
    if (row.prefix.empty()) {
      try {
        resolve_binary(configured, row.generation, search);
        // ADD_FAILURE records the failure without throwing, so the remaining rows still run. An
        // exception of a type other than Error would pass the catch below and end the whole test.
        ADD_FAILURE() << "found an engine";
      } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::not_found);
        // The message carries the trimmed text: "  missing3 " appears as "missing3", and an empty
        // text leaves nothing between the colon and the full stop.
        EXPECT_EQ(error.message(), expand(row.error, root));
      }
      // Without this the row would go on to the second resolve_binary call, whose exception would
      // be thrown outside the try block.
      continue;
    }
    std::vector<std::string> expected;
    for (const auto& item : row.prefix) expected.push_back(expand(item, root));
    // Whole vectors are compared, so an extra or missing item fails as well as a wrong path.
    EXPECT_EQ(resolve_binary(configured, row.generation, search), expected);
  }
}

// The test itself makes no app/bin folder. The search must treat that as no match and go on to
// PATH rather than let a file system error out.
TEST(ResolveBinary, MissingBinFolderAddsNothing) {
  skymeter::testing::TempFolder folder;
  const fs::path root = fs::canonical(folder.path());
  write_text(root / "path/iperf3", "#!/bin/sh\n");
  make_executable(root / "path/iperf3");
  auto search = search_in(root);
  EXPECT_EQ(resolve_binary("iperf3", 3, search), std::vector<std::string>{(root / "path/iperf3").string()});
}

// Vector equality includes the order, which decides between several matches in bin. Generation 0
// stands here for values other than 3, which share the iPerf 2 list.
TEST(EngineNamePatterns, ByGeneration) {
  EXPECT_EQ(engine_name_patterns(3), (std::vector<std::string>{"iperf3*"}));
  EXPECT_EQ(engine_name_patterns(2), (std::vector<std::string>{"iperf", "iperf2*", "iperf-2*"}));
  EXPECT_EQ(engine_name_patterns(0), engine_name_patterns(2));
}

TEST(EngineNamePatterns, WholeNameMatchIgnoringCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // A star may stand for no characters, so "iperf2*" matches "iperf2" and "*" matches the empty
  // name. In "a*b*c" the stars take X and Y of "aXbYc"; "aXbY" fails because nothing is left for
  // the final c.
  const Case cases[] = {
      {"iperf3*", "iperf3", true},          {"iperf3*", "IPERF3.17", true},  {"iperf3*", "xiperf3", false},
      {"iperf", "iperf", true},             {"iperf", "IPerf", true},        {"iperf", "iperf3", false},
      {"iperf", "iperf.exe", false},        {"iperf2*", "iperf2", true},     {"iperf2*", "iperf", false},
      {"iperf-2*", "iperf-2.1.8", true},    {"iperf-2*", "iperf-3", false},  {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},             {"*", "", true},
  };
  for (const auto& one : cases) {
    EXPECT_EQ(engine_name_matches(one.pattern, one.name), one.matches) << one.pattern << " " << one.name;
  }
}

// The group changes creationflags alone: 0x08000000 becomes 0x08000200, one added bit, while
// startupinfo stays equal to that of the plain call.
TEST(HiddenSubprocessOptions, DescribeTheWindowsFlags) {
  auto plain = _windows_hidden_subprocess_kwargs();
  EXPECT_EQ(plain.creationflags, 0x08000000u);
  EXPECT_EQ(plain.startupinfo.dwFlags, 0x00000001u);
  EXPECT_EQ(plain.startupinfo.wShowWindow, 0);
  auto grouped = _windows_hidden_subprocess_kwargs(platform::ProcessGroup::new_group);
  EXPECT_EQ(grouped.creationflags, 0x08000200u);
  EXPECT_EQ(grouped.startupinfo, plain.startupinfo);
}

// The working folder must stay empty after the conversion, and the group must come through
// unchanged in both of its values.
TEST(HiddenSubprocessOptions, OnlyTheGroupReachesThePosixStart) {
  EXPECT_EQ(spawn_options(_windows_hidden_subprocess_kwargs()).group, platform::ProcessGroup::inherit);
  EXPECT_EQ(spawn_options(_windows_hidden_subprocess_kwargs(platform::ProcessGroup::new_group)).group,
            platform::ProcessGroup::new_group);
  EXPECT_TRUE(spawn_options(_windows_hidden_subprocess_kwargs()).working_folder.empty());
}

}  // namespace
}  // namespace skymeter::engines
