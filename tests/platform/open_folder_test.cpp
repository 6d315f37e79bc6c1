/*
 * Builds a run folder with entries of several kinds and checks which of them OpenFolder lists,
 * opens or refuses. The fixture makes the entries anew for each test, and the tests then open an
 * OpenFolder on the run folder, on its subfolder or on a link to it. Refusals go through one
 * helper that turns a thrown Error into a value, so that kind and message can be compared. The
 * rule behind the tests is that a name stands for the entry itself, not for what a link points at.
 */
#include "platform/open_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::platform {
namespace {

namespace fs = std::filesystem;
using skymeter::testing::TempFolder;

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Hands the thrown Error back as a value, so that one call serves several checks. If nothing is
// thrown, it records a test failure and returns a filler error, which lets the caller's loop go on
// to the next name. An exception of another type passes through.
Error caught(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "no failure";
  return Error(ErrorKind::other_failure, "");
}

// A folder "run" holding one entry of every kind that can be planted in it, and an outside folder
// the links point into.
class OpenFolderTest : public ::testing::Test {
 protected:
  OpenFolderTest() {
    fs::create_directories(outside / "folder");
    write_text(outside / "secret.txt", "outside secret");
    fs::create_directories(run / "sub");
    write_text(run / "real.txt", "run file");
    // The targets of these two links really exist, so a lookup that followed links would succeed
    // here and be noticed.
    fs::create_symlink(outside / "secret.txt", run / "outside-file");
    fs::create_directory_symlink(outside / "folder", run / "outside-folder");
    // This target lies in the run folder itself: the entry has to be refused for being a link, not
    // for where it leads.
    fs::create_symlink(run / "real.txt", run / "inside-link");
    fs::create_symlink(outside / "missing", run / "dangling");
    ::mkfifo((run / "pipe").c_str(), 0600);
  }

  // Members are built in the order written here. base has to come before run, which is derived
  // from it, and the constructor body fills the folders after that.
  TempFolder outside;
  TempFolder base;
  fs::path run = base / "run";
};

TEST_F(OpenFolderTest, EveryEntryHasItsOwnTypeAndOnlyARealFileOpens) {
  struct Row {
    const char* name;
    EntryType type;
    bool opens;
  };
  const std::vector<Row> rows = {
      {"real.txt", EntryType::regular_file, true},
      {"sub", EntryType::directory, false},
      {"outside-file", EntryType::symbolic_link, false},
      {"outside-folder", EntryType::symbolic_link, false},
      {"inside-link", EntryType::symbolic_link, false},
      {"dangling", EntryType::symbolic_link, false},
      {"pipe", EntryType::other, false},
      {"nothing", EntryType::missing, false},
  };
  const OpenFolder folder(run);
  std::vector<FolderEntry> entries = folder.entries();
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  // The row "nothing" has no entry on disk, so 8 rows stand against 7 listed entries.
  ASSERT_EQ(entries.size(), rows.size() - 1);
  for (const Row& row : rows) {
    EXPECT_EQ(folder.entry_type(row.name), row.type) << row.name;
    EXPECT_EQ(folder.regular_file(row.name).has_value(), row.opens) << row.name;
    const auto listed = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == row.name; });
    if (row.type == EntryType::missing) {
      EXPECT_EQ(listed, entries.end()) << row.name;
    } else {
      ASSERT_NE(listed, entries.end()) << row.name;
      EXPECT_EQ(listed->type, row.type) << row.name;
    }
  }
  EXPECT_EQ(folder.read_regular_file("real.txt"), "run file");
}

TEST_F(OpenFolderTest, ReadingALinkOrPipeIsNotFoundAndLeavesTheTargetAlone) {
  const OpenFolder folder(run);
  // The pipe has no writer, so a plain blocking open for reading would hang on it instead of
  // failing.
  for (const char* name : {"outside-file", "inside-link", "dangling", "pipe", "outside-folder", "sub", "nothing"}) {
    const Error error = caught([&] { folder.read_regular_file(name); });
    EXPECT_EQ(error.kind(), ErrorKind::not_found) << name;
    EXPECT_EQ(error.message(), "[Errno 2] No such file or directory: '" + (run / name).string() + "'") << name;
  }
  std::ifstream secret(outside / "secret.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "outside secret");
}

TEST_F(OpenFolderTest, SubfoldersOpenOnlyWhenTheyAreRealFolders) {
  const OpenFolder folder(run);
  EXPECT_EQ(folder.folder("sub").path(), run / "sub");
  for (const char* name : {"outside-folder", "dangling", "real.txt", "pipe"}) {
    const Error error = caught([&] { folder.folder(name); });
    EXPECT_EQ(error.kind(), ErrorKind::not_found) << name;
    // Error 20 here and error 2 for a failed read share the kind not_found, so the message is what
    // tells them apart.
    EXPECT_EQ(error.message(), "[Errno 20] Not a directory: '" + (run / name).string() + "'") << name;
  }
}

TEST_F(OpenFolderTest, NamesReachOnlyTheFoldersOwnEntries) {
  const OpenFolder folder(run / "sub");
  // "../real.txt" does exist, seen from sub, so it has to be refused as a name and not for being
  // missing. The empty name and "." would stand for the folder itself.
  for (const std::string name : {"", ".", "..", "../real.txt", "a/b"}) {
    const Error error = caught([&] { folder.regular_file(name); });
    EXPECT_EQ(error.message(), "[Errno 22] Invalid argument: '" + (run / "sub" / name).string() + "'") << name;
    EXPECT_THROW(folder.folder(name), Error) << name;
    EXPECT_THROW(folder.entry_type(name), Error) << name;
  }
}

TEST_F(OpenFolderTest, TheFolderItselfMayBeReachedThroughALink) {
  fs::create_directory_symlink(run, base / "linked-run");
  EXPECT_EQ(OpenFolder(base / "linked-run").read_regular_file("real.txt"), "run file");
  EXPECT_EQ(caught([] { OpenFolder("/nonexistent-folder-for-test"); }).kind(), ErrorKind::not_found);
}

TEST_F(OpenFolderTest, AnOpenFileTellsItsSizeAndTimeAndBecomesAStream) {
  fs::last_write_time(run / "real.txt", fs::file_time_type::clock::now());
  std::optional<InputFile> file = OpenFolder(run).regular_file("real.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 8u);
  struct stat status {};
  ::stat((run / "real.txt").c_str(), &status);
  EXPECT_EQ(file->modification_seconds(), status.st_mtim.tv_sec);
  std::FILE* stream = file->release_to_stream();
  char buffer[16] = {};
  // The buffer has 16 zeroed bytes and takes 8, so the text stays terminated for the string built
  // from it below.
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, stream), 8u);
  EXPECT_EQ(std::string(buffer), "run file");
  // The stream owns the descriptor after the release, so fclose is what closes it, and the
  // InputFile has to refuse further reads.
  std::fclose(stream);
  EXPECT_THROW(file->read(buffer, sizeof buffer), Error);
}

}  // namespace
}  // namespace skymeter::platform
