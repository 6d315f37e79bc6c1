#include "platform/file_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "platform/file_streams.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::platform {
namespace {

namespace fs = std::filesystem;
using skymeter::testing::TempFolder;

void touch(const fs::path& path, const std::string& bytes = "x") { std::ofstream(path, std::ios::binary) << bytes; }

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
  fs::permissions(folder / "file", fs::perms(04751));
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
  EXPECT_EQ(entry_status(folder / "file" / "below").type, EntryType::missing);
  EXPECT_TRUE(is_symbolic_link(folder / "dangling"));
  EXPECT_FALSE(is_symbolic_link(folder / "file"));
}

TEST(FolderOperations, ListMakeRemoveAndLink) {
  TempFolder folder;
  make_folder(folder / "made", 0750);
  EXPECT_EQ(fs::status(folder / "made").permissions() & fs::perms(0700), fs::perms(0700));
  EXPECT_EQ(kind_of([&] { make_folder(folder / "made", 0750); }), ErrorKind::other_failure);
  EXPECT_EQ(kind_of([&] { make_folder(folder / "none" / "below", 0750); }), ErrorKind::not_found);
  touch(folder / "a");
  make_hard_link(folder / "a", folder / "b");
  std::vector<std::string> names = list_folder(folder.path());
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

TEST(FileStreams, WriteThenReadInPieces) {
  TempFolder folder;
  {
    OutputFile output(folder / "data", 0600);
    output.write("hello ");
    output.write("world");
    output.close();
  }
  InputFile input(folder / "data");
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
