/*
 * Checks the folder, link and stream calls against real entries in temporary folders. Tests plant
 * files, links or folders, run the platform calls and read much of the outcome back through
 * std::filesystem, so that the result does not rest on the code under test alone. Expected
 * failures mostly go through kind_of, which turns a thrown Error into its kind. entry_status,
 * which follows links, is set against link_status, which reports the link itself.
 */
#include "platform/file_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "platform/file_streams.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::platform {
namespace {

namespace fs = std::filesystem;
using skymeter::testing::TempFolder;

// The stream is a temporary that is flushed and closed at the end of the statement, so the bytes
// are in the file before the caller goes on.
void touch(const fs::path& path, const std::string& bytes = "x") { std::ofstream(path, std::ios::binary) << bytes; }

// Runs the action and returns the kind of the Error it throws. When nothing is thrown it records a
// failure and returns other_failure, so a test that expects other_failure still fails through the
// recorded one.
ErrorKind kind_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no failure";
  return ErrorKind::other_failure;
}

TEST(EntryStatus, TypesModesTimesAndLinks) {
  TempFolder folder;
  touch(folder / "file");
  // 04751 includes the set-user-id bit, so the check below shows that special bits are reported
  // along with the nine access bits.
  fs::permissions(folder / "file", fs::perms(04751));
  // The two times differ in seconds and nanoseconds, so swapped or truncated fields would show.
  set_file_times(folder / "file", FileTime{1000, 5}, FileTime{2000, 123456789});
  fs::create_symlink(folder / "file", folder / "link");
  fs::create_symlink(folder / "gone", folder / "dangling");

  const EntryStatus file = entry_status(folder / "link");
  EXPECT_EQ(file.type, EntryType::regular_file);
  EXPECT_EQ(file.permissions, 04751u);
  EXPECT_EQ(file.access_time.seconds, 1000);
  EXPECT_EQ(file.access_time.nanoseconds, 5);
  EXPECT_EQ(file.modification_time.seconds, 2000);
  EXPECT_EQ(file.modification_time.nanoseconds, 123456789);
  EXPECT_EQ(entry_status(folder.path()).type, EntryType::directory);
  EXPECT_EQ(entry_status(folder / "dangling").type, EntryType::missing);
  // A path that runs through a regular file counts as missing here and does not throw.
  EXPECT_EQ(entry_status(folder / "file" / "below").type, EntryType::missing);
  EXPECT_TRUE(is_symbolic_link(folder / "dangling"));
  EXPECT_FALSE(is_symbolic_link(folder / "file"));
}

TEST(FolderOperations, ListMakeRemoveAndLink) {
  TempFolder folder;
  make_folder(folder / "made", 0750);
  // Only the owner bits are compared, so the check does not depend on what the umask does to the
  // group bits of 0750.
  EXPECT_EQ(fs::status(folder / "made").permissions() & fs::perms(0700), fs::perms(0700));
  EXPECT_EQ(kind_of([&] { make_folder(folder / "made", 0750); }), ErrorKind::other_failure);
  EXPECT_EQ(kind_of([&] { make_folder(folder / "none" / "below", 0750); }), ErrorKind::not_found);
  touch(folder / "a");
  make_hard_link(folder / "a", folder / "b");
  std::vector<std::string> names = list_folder(folder.path());
  // A folder listing has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "made"}));
  EXPECT_EQ(entry_status(folder / "a").inode, entry_status(folder / "b").inode);
  remove_empty_folder(folder / "made");
  EXPECT_FALSE(fs::exists(folder / "made"));
  EXPECT_EQ(kind_of([&] { list_folder(folder / "made"); }), ErrorKind::not_found);
}

TEST(LinkStatus, TheLinkItselfNotWhatItPointsTo) {
  TempFolder folder;
  touch(folder / "file");
  fs::create_directory(folder / "folder");
  fs::create_symlink(folder / "file", folder / "file-link");
  fs::create_directory_symlink(folder / "folder", folder / "folder-link");
  // A symbolic link stores its text unchecked, so it can hold this 300-character name, although
  // common file systems allow no entry with a name that long.
  fs::create_symlink("gone/" + std::string(300, 'x'), folder / "dangling");
  EXPECT_EQ(link_status(folder / "file").type, EntryType::regular_file);
  EXPECT_EQ(link_status(folder / "folder").type, EntryType::directory);
  EXPECT_EQ(link_status(folder / "file-link").type, EntryType::symbolic_link);
  EXPECT_EQ(link_status(folder / "folder-link").type, EntryType::symbolic_link);
  EXPECT_EQ(link_status(folder / "dangling").type, EntryType::symbolic_link);
  EXPECT_EQ(link_status(folder / "nothing").type, EntryType::missing);
  EXPECT_EQ(link_status(folder / "file" / "below").type, EntryType::missing);

  // Texts longer than a first guess come back whole, and a copy holds the same text.
  EXPECT_EQ(read_link(folder / "dangling"), "gone/" + std::string(300, 'x'));
  make_symbolic_link(read_link(folder / "folder-link"), folder / "copy");
  EXPECT_EQ(fs::read_symlink(folder / "copy"), folder / "folder");
  EXPECT_EQ(kind_of([&] { make_symbolic_link("x", folder / "copy"); }), ErrorKind::other_failure);
  EXPECT_EQ(kind_of([&] { read_link(folder / "file"); }), ErrorKind::other_failure);
}

TEST(RealPath, ResolvesLinksDotsAndTrailingSeparators) {
  TempFolder folder;
  fs::create_directories(folder / "real" / "inner");
  fs::create_directory_symlink(folder / "real", folder / "alias");
  const fs::path expected = fs::canonical(folder / "real");
  EXPECT_EQ(real_path(folder / "alias"), expected);
  EXPECT_EQ(real_path((folder / "real").string() + "/"), expected);
  EXPECT_EQ(real_path(folder / "real" / "inner" / ".."), expected);
  EXPECT_EQ(kind_of([&] { real_path(folder / "nothing"); }), ErrorKind::not_found);
}

// symlink_status does not follow a link, so this is the mode of the entry itself.
unsigned mode_of(const fs::path& path) { return static_cast<unsigned>(fs::symlink_status(path).permissions()); }

TEST(MakeFoldersBelow, MissingLevelsAreMadeWithTheirModeAndAnExistingLastOneIsNarrowedOnlyWhenAsked) {
  struct Case {
    const char* name;
    ExistingFolder last;
    unsigned existing_mode;  // of "state/reports" when it is there before
    unsigned expected_mode;
  };
  const Case cases[] = {
      {"kept", ExistingFolder::mode_kept, 0755, 0755},
      {"narrowed", ExistingFolder::narrowed, 0755, 0700},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    fs::create_directory(folder / "reports");
    fs::permissions(folder / "reports", fs::perms(row.existing_mode));
    // An empty result means that no link stood in the way. With mode_kept the existing 0755 stays,
    // with narrowed it becomes the requested 0700.
    EXPECT_EQ(make_folders_below(folder.path(), "reports", 0700, row.last), std::nullopt);
    EXPECT_EQ(mode_of(folder / "reports"), row.expected_mode);
    EXPECT_EQ(make_folders_below(folder.path(), fs::path("reports") / "2026" / "01" / "02", 0700, row.last),
              std::nullopt);
    for (const fs::path& made : {folder / "reports" / "2026", folder / "reports" / "2026" / "01",
                                 folder / "reports" / "2026" / "01" / "02"}) {
      EXPECT_EQ(mode_of(made), 0700u) << made;
    }
  }
}

// The folder a planted link names is neither made into, nor narrowed, nor written below.
TEST(MakeFoldersBelow, ALinkAtAnyLevelIsReturnedAndNothingBeyondItIsTouched) {
  const std::vector<std::string> levels = {"reports", "reports/2026", "reports/2026/01"};
  for (const std::string& level : levels) {
    SCOPED_TRACE(level);
    TempFolder folder;
    TempFolder outside;
    fs::permissions(outside.path(), fs::perms(0755));
    // Makes real folders only above the planted link: for the level reports/2026 that is reports,
    // for reports it is the temporary folder, which exists already.
    fs::create_directories((folder / level).parent_path());
    fs::create_directory_symlink(outside.path(), folder / level);
    const auto linked = make_folders_below(folder.path(), "reports/2026/01/02", 0700, ExistingFolder::narrowed);
    // The returned path names the link itself, for example reports/2026 below the folder in the
    // second round, not the full path asked for.
    EXPECT_EQ(linked, std::optional<fs::path>(folder / level));
    EXPECT_EQ(mode_of(outside.path()), 0755u);
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }
}

TEST(MakeFoldersBelow, AFileInTheWayIsNotAFolder) {
  TempFolder folder;
  touch(folder / "reports");
  try {
    (void)make_folders_below(folder.path(), "reports/2026", 0700, ExistingFolder::mode_kept);
    ADD_FAILURE() << "made";
  } catch (const Error& error) {
    // The message names the file in the way, reports, rather than the longer path that was asked
    // for.
    EXPECT_EQ(error.message(), "[Errno 20] Not a directory: '" + (folder / "reports").string() + "'");
  }
}

TEST(FileStreams, WriteThenReadInPieces) {
  TempFolder folder;
  {
    OutputFile output(folder / "data", 0600);
    output.write("hello ");
    output.write("world");
    output.close();
  }
  InputFile input(folder / "data");
  // Four bytes are too few for the 11 that were written, so the text arrives in several reads, 4,
  // 4 and 3 when each fills up. A count of 0 ends the loop.
  char buffer[4];
  std::string read;
  for (std::size_t count = input.read(buffer, sizeof buffer); count > 0; count = input.read(buffer, sizeof buffer)) {
    read.append(buffer, count);
  }
  EXPECT_EQ(read, "hello world");
  EXPECT_EQ(kind_of([&] { InputFile missing(folder / "missing"); }), ErrorKind::not_found);
  EXPECT_EQ(kind_of([&] { OutputFile below(folder / "missing" / "file", 0600); }), ErrorKind::not_found);
}

}  // namespace
}  // namespace skymeter::platform
