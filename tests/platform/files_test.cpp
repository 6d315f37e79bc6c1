/*
 * Checks reading, writing, copying, replacing and removing on the real file system, each fixture
 * test in a random root folder that is made before it and deleted after it. Failures are compared
 * by kind and by exact system message. Several later tests share one table of writers, with an
 * entry for each way of producing a file, and run them against umasks, planted symbolic links and
 * hard links; written_path tells which file to inspect afterwards. Two scope guards, for the umask
 * and for the file size limit, change state of the whole process and put it back when they end.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "common/errors.hpp"
#include "platform/file_append.hpp"
#include "platform/file_streams.hpp"
#include "platform/file_tree.hpp"

namespace skymeter::platform {
namespace {

namespace fs = std::filesystem;

// Each test works in a folder of its own that is removed afterwards.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // Two random numbers in the name keep runs that share the temporary folder apart.
    root_ = fs::temp_directory_path() / ("skymeter-files-test-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directory(root_);
  }
  void TearDown() override {
    // The overloads that take an error_code report file system errors instead of throwing, so
    // tests that made no locked folder tear down quietly.
    std::error_code ignored;
    // Owner access comes back first, since a folder without write permission would keep its
    // entries from being deleted.
    fs::permissions(root_ / "locked", fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

TEST_F(FilesTest, WriteThenReadReturnsTheBytes) {
  // The length is given because the text holds a NUL, at which the string would otherwise stop: 6
  // bytes up to the line feed, 3 for h and the two-byte letter, the NUL and 3 for end make 13.
  const std::string bytes = std::string("line\r\nh\xC3\xA9\0end", 13);
  write_file(root_ / "a.bin", bytes);
  EXPECT_EQ(read_file(root_ / "a.bin"), bytes);
  write_file(root_ / "a.bin", "short");
  EXPECT_EQ(read_file(root_ / "a.bin"), "short");  // the old, longer content is gone
  write_file(root_ / "empty", "");
  EXPECT_EQ(read_file(root_ / "empty"), "");
}

TEST_F(FilesTest, KindsOfPaths) {
  write_file(root_ / "file", "x");
  fs::create_directory(root_ / "folder");
  fs::create_symlink(root_ / "folder", root_ / "link");
  struct KindCase {
    const char* name;
    fs::path path;
    bool exists;
    bool directory;
    bool regular;
  };
  // A link takes the kind of what it names, and a path below a regular file counts as missing, not
  // as an error.
  const KindCase cases[] = {
      {"file", root_ / "file", true, false, true},
      {"folder", root_ / "folder", true, true, false},
      {"link to a folder", root_ / "link", true, true, false},
      {"missing", root_ / "missing", false, false, false},
      {"below a file", root_ / "file" / "x", false, false, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(path_exists(row.path), row.exists);
    EXPECT_EQ(platform::is_directory(row.path), row.directory);
    EXPECT_EQ(platform::is_regular_file(row.path), row.regular);
  }
}

TEST_F(FilesTest, AtomicWriteReplacesTheTargetAndLeavesNoTemporary) {
  write_file(root_ / "config.json", "old");
  write_file_atomically(root_ / "config.json", root_ / "config.tmp", "new");
  EXPECT_EQ(read_file(root_ / "config.json"), "new");
  EXPECT_FALSE(path_exists(root_ / "config.tmp"));
}

TEST_F(FilesTest, AtomicWriteCreatesAMissingTarget) {
  write_file_atomically(root_ / "config.json", root_ / "config.tmp", "{}");
  EXPECT_EQ(read_file(root_ / "config.json"), "{}");
}

TEST_F(FilesTest, FailedAtomicRenameRemovesTheTemporary) {
  fs::create_directory(root_ / "config.json");
  write_file(root_ / "config.json" / "inside", "x");  // a folder that is not empty cannot be replaced
  EXPECT_THROW(write_file_atomically(root_ / "config.json", root_ / "config.tmp", "new"), Error);
  // A failed rename does not take the temporary away by itself, so its absence shows that the call
  // cleaned up.
  EXPECT_FALSE(path_exists(root_ / "config.tmp"));
  EXPECT_TRUE(platform::is_directory(root_ / "config.json"));
}

TEST_F(FilesTest, ReplaceFileMovesInOneStep) {
  write_file(root_ / "from", "moved");
  write_file(root_ / "to", "old");
  replace_file(root_ / "from", root_ / "to");
  EXPECT_EQ(read_file(root_ / "to"), "moved");
  EXPECT_FALSE(path_exists(root_ / "from"));
}

TEST_F(FilesTest, CopyKeepsTheModificationTimeToTheNanosecond) {
  write_file(root_ / "source", "factory bytes");
  // The stamp lies 49 hours back, so a copy that took the time of copying could not match. The
  // added nanoseconds help to show a time cut to whole seconds.
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(49) + std::chrono::nanoseconds(123456789);
  fs::last_write_time(root_ / "source", stamp);
  // The target starts longer than the 13 bytes of the source, so bytes left over from it would
  // show.
  write_file(root_ / "copy", "a longer text that the copy replaces");
  copy_file_with_times(root_ / "source", root_ / "copy");
  EXPECT_EQ(read_file(root_ / "copy"), "factory bytes");
  // Both stamps are read back from the file system, so any rounding it does affects both sides
  // alike.
  EXPECT_EQ(fs::last_write_time(root_ / "copy"), fs::last_write_time(root_ / "source"));
  EXPECT_EQ(read_file(root_ / "source"), "factory bytes");
}

TEST_F(FilesTest, CopyOntoItselfFailsWithoutLosingTheBytes) {
  write_file(root_ / "same", "keep me");
  try {
    // Source and target are one file here, so emptying the target before noticing this would
    // destroy the only copy of the bytes.
    copy_file_with_times(root_ / "same", root_ / "same");
    FAIL() << "copied";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::other_failure);
    EXPECT_EQ(error.message(), quoted(root_ / "same") + " and " + quoted(root_ / "same") + " are the same file");
  }
  EXPECT_EQ(read_file(root_ / "same"), "keep me");
}

TEST_F(FilesTest, CreateDirectoriesMakesEveryParent) {
  platform::create_directories(root_ / "reports" / "2024" / "05" / "01");
  EXPECT_TRUE(platform::is_directory(root_ / "reports" / "2024" / "05" / "01"));
  platform::create_directories(root_ / "reports" / "2024");  // existing: no error
  platform::create_directories(root_ / "reports" / "2024" / "");
  fs::create_symlink(root_ / "reports", root_ / "linked");
  platform::create_directories(root_ / "linked" / "2025");  // through a link to a folder
  EXPECT_TRUE(platform::is_directory(root_ / "reports" / "2025"));
}

TEST_F(FilesTest, RemoveTreeRemovesEverythingBelow) {
  platform::create_directories(root_ / "run" / "a" / "b");
  write_file(root_ / "run" / "a" / "b" / "raw.txt", "x");
  write_file(root_ / "run" / "summary.json", "{}");
  remove_tree(root_ / "run");
  EXPECT_FALSE(path_exists(root_ / "run"));
}

TEST_F(FilesTest, RemoveTreeRefusesALinkAndKeepsItsTarget) {
  platform::create_directories(root_ / "target");
  write_file(root_ / "target" / "keep", "x");
  fs::create_directory_symlink(root_ / "target", root_ / "link");
  EXPECT_THROW(remove_tree(root_ / "link"), Error);
  EXPECT_EQ(read_file(root_ / "target" / "keep"), "x");
}

TEST_F(FilesTest, RemoveFileRemovesOneFile) {
  write_file(root_ / "gone", "x");
  remove_file(root_ / "gone");
  EXPECT_FALSE(path_exists(root_ / "gone"));
}

// One failing call with the kind and the full message it must give. The calls capture the test's
// locals by reference, so they may run only while those still stand.
struct FailureCase {
  const char* name;
  std::function<void()> call;
  ErrorKind kind;
  std::string message;
};

TEST_F(FilesTest, FailuresCarryTheKindAndTheSystemMessage) {
  write_file(root_ / "file", "x");
  fs::create_directory(root_ / "folder");
  const fs::path missing = root_ / "missing";
  // In these rows errno 2 and 20 give not_found, while 17 and 21 give other_failure. The message
  // quotes the path that the call was given, both paths for a replace, and none when the path is
  // empty.
  const FailureCase cases[] = {
      {"read a missing file", [&] { read_file(missing); }, ErrorKind::not_found,
       "[Errno 2] No such file or directory: " + quoted(missing)},
      {"read a folder", [&] { read_file(root_ / "folder"); }, ErrorKind::other_failure,
       "[Errno 21] Is a directory: " + quoted(root_ / "folder")},
      {"write into a missing folder", [&] { write_file(missing / "a", "x"); }, ErrorKind::not_found,
       "[Errno 2] No such file or directory: " + quoted(missing / "a")},
      {"write below a file", [&] { write_file(root_ / "file" / "a", "x"); }, ErrorKind::not_found,
       "[Errno 20] Not a directory: " + quoted(root_ / "file" / "a")},
      {"replace a missing file", [&] { replace_file(missing, root_ / "to"); }, ErrorKind::not_found,
       "[Errno 2] No such file or directory: " + quoted(missing) + " -> " + quoted(root_ / "to")},
      {"copy a missing file", [&] { copy_file_with_times(missing, root_ / "to"); }, ErrorKind::not_found,
       "[Errno 2] No such file or directory: " + quoted(missing)},
      {"copy a folder", [&] { copy_file_with_times(root_ / "folder", root_ / "to"); }, ErrorKind::other_failure,
       "[Errno 21] Is a directory: " + quoted(root_ / "folder")},
      {"create a folder where a file is", [&] { platform::create_directories(root_ / "file"); },
       ErrorKind::other_failure, "[Errno 17] File exists: " + quoted(root_ / "file")},
      {"create a folder below a file", [&] { platform::create_directories(root_ / "file" / "sub"); },
       ErrorKind::not_found, "[Errno 20] Not a directory: " + quoted(root_ / "file" / "sub")},
      {"create an empty path", [&] { platform::create_directories(""); }, ErrorKind::not_found,
       "[Errno 2] No such file or directory"},
      {"remove a missing file", [&] { remove_file(missing); }, ErrorKind::not_found,
       "[Errno 2] No such file or directory: " + quoted(missing)},
      {"remove a missing tree", [&] { remove_tree(missing); }, ErrorKind::not_found,
       "[Errno 2] No such file or directory: " + quoted(missing)},
      {"remove a file as a tree", [&] { remove_tree(root_ / "file"); }, ErrorKind::not_found,
       "[Errno 20] Not a directory: " + quoted(root_ / "file")},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    try {
      row.call();
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), row.kind);
      EXPECT_EQ(error.message(), row.message);
    }
  }
  EXPECT_TRUE(path_exists(root_ / "file"));
  EXPECT_FALSE(path_exists(root_ / "to")) << "a failed copy leaves nothing that looks like one";
}

TEST_F(FilesTest, ACopyCutShortLeavesNoTarget) {
  // Opens as a regular file, but reading its first byte fails.
  try {
    // Reading starts at offset 0, which stands for address 0 of the process. Nothing is mapped
    // there, so the read ends in errno 5 although the open succeeded.
    copy_file_with_times("/proc/self/mem", root_ / "copy");
    FAIL() << "copied";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "[Errno 5] Input/output error: '/proc/self/mem'");
  }
  EXPECT_FALSE(path_exists(root_ / "copy"));
}

TEST_F(FilesTest, ForbiddenFileIsPermissionDenied) {
  platform::create_directories(root_ / "locked");
  write_file(root_ / "locked" / "secret", "x");
  fs::permissions(root_ / "locked" / "secret", fs::perms::none);
  // A privileged user reads the file anyway, so there is nothing to observe.
  if (std::ifstream(root_ / "locked" / "secret")) GTEST_SKIP() << "file permissions are not enforced for this user";
  try {
    read_file(root_ / "locked" / "secret");
    FAIL() << "read";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::permission_denied);
    EXPECT_EQ(error.message(), "[Errno 13] Permission denied: " + quoted(root_ / "locked" / "secret"));
  }
  // With read and execute but no write permission on the folder, the file new cannot be created in
  // it. TearDown gives the owner full access again before it deletes the tree.
  fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(write_file(root_ / "locked" / "new", "x"), Error);
}

// Sets the process umask for one scope.
class Umask {
 public:
  // umask returns the former mask while it sets the new one, so one call both changes and saves
  // it.
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t previous_;
};

// Gives the permission bits of the entry itself, special bits included, as lstat does not follow a
// link. When lstat fails the result is 0, which matches none of the modes that the tests expect.
unsigned mode_of(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return static_cast<unsigned>(status.st_mode & 07777);
}

// One way of writing a file at `path`.
struct Writer {
  const char* name;
  // root is a folder for writers that need a second file beside path, such as a temporary, a
  // source or an atomic target.
  std::function<void(const fs::path& root, const fs::path& path)> write;
};

// Each writer leaves exactly the text new, so the tests can check them alike. The names matter:
// tests build file and folder names from them, written_path compares against one, and the hard
// link test skips append_file by name. Renaming an entry means changing those places too.
std::vector<Writer> writers() {
  return {
      {"write_file", [](const fs::path&, const fs::path& path) { write_file(path, "new"); }},
      {"write_file_atomically",
       [](const fs::path& root, const fs::path& path) { write_file_atomically(path, root / "temporary", "new"); }},
      {"write_file_atomically_through_the_temporary",
       [](const fs::path& root, const fs::path& path) { write_file_atomically(root / "target", path, "new"); }},
      {"append_file", [](const fs::path&, const fs::path& path) { append_file(path, "new"); }},
      {"output_file",
       [](const fs::path&, const fs::path& path) {
         OutputFile file(path, 0600);
         file.write("new");
         file.close();
       }},
      {"buffered_output_file",
       [](const fs::path&, const fs::path& path) {
         // With a buffer of 2 bytes the first piece fills it exactly and the second goes beyond
         // it.
         BufferedOutputFile file(path, 0600, 2);
         file.write("ne");
         file.write("w");
         file.close();
       }},
      {"copy_file_with_times",
       [](const fs::path& root, const fs::path& path) {
         // The source is made inside the writer, so each call finds it in its own root with the
         // bytes that the tests expect.
         write_file(root / "source", "new");
         copy_file_with_times(root / "source", path);
       }},
  };
}

// Pieces smaller than the buffer, filling it exactly, overflowing it and larger than it all reach
// the file in order, and only a close writes out the rest.
TEST_F(FilesTest, ABufferedFileKeepsEveryPieceInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  };
  // The buffer below holds 8 bytes. In the third row 12345 and 6789a make 10 and overflow it,
  // while the 20 letters y exceed it on their own.
  const std::vector<Case> cases = {
      {"small pieces", {"a", "bc", "d", "", "efg"}},
      {"exactly the buffer", {"12345678", "abcdefgh"}},
      {"overflowing", {"12345", "6789a", "bcdef"}},
      {"larger than the buffer", {"x", std::string(20, 'y'), "z", std::string(8, 'w')}},
      {"nothing", {}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Every row reuses this path, so opening it also has to discard what the row before left.
    const fs::path path = root_ / "buffered";
    std::string expected;
    {
      BufferedOutputFile file(path, 0600, 8);
      for (const auto& piece : row.pieces) {
        file.write(piece);
        // The size check below counts this piece in. The file may lag behind by at most the 8
        // buffered bytes: after 12345 and 6789a, 10 bytes in all, at least 2 must be in the file.
        expected += piece;
        // What the buffer does not hold is on disk already.
        EXPECT_GE(fs::file_size(path) + 8, expected.size());
      }
      file.close();
    }
    EXPECT_EQ(read_file(path), expected);
  }
  {
    // This file is destroyed without a close. The 10 bytes exceed the buffer and have reached the
    // file, while ab still sits in the buffer and is dropped.
    BufferedOutputFile file(root_ / "dropped", 0600, 8);
    file.write("0123456789");
    file.write("ab");
  }
  EXPECT_EQ(read_file(root_ / "dropped"), "0123456789");
}

// Where the writer leaves the bytes: the target of an atomic write through the temporary, else the path.
fs::path written_path(const Writer& writer, const fs::path& root, const fs::path& path) {
  // The name is a const char*, so it is wrapped in a std::string to compare the text and not the
  // pointers.
  return std::string(writer.name) == "write_file_atomically_through_the_temporary" ? root / "target" : path;
}

TEST_F(FilesTest, NewFilesAndFoldersAreOwnerOnlyWhateverTheUmask) {
  // 0000 takes no bits away, 0022 takes write access from group and others, and 0277 takes the
  // owner's write bit and everything from group and others. Under 0277 a creation mode of 0600
  // alone would give 0400, and 0755 would give 0500, so the exact modes below cannot come from the
  // creation mode alone.
  for (const mode_t mask : {mode_t{0000}, mode_t{0022}, mode_t{0277}}) {
    // to_string prints the mask in decimal, so 0022 appears as umask-18 and 0277 as umask-191.
    const fs::path root = root_ / ("umask-" + std::to_string(mask));
    fs::create_directory(root);
    // The guard starts only after root was made. Under 0277 that folder would lack the owner's
    // write permission, and an ordinary user could put nothing into it.
    const Umask scoped(mask);
    for (const Writer& writer : writers()) {
      SCOPED_TRACE(std::string(writer.name) + " under umask " + std::to_string(mask));
      const fs::path path = root / writer.name;
      writer.write(root, path);
      const fs::path written = written_path(writer, root, path);
      EXPECT_EQ(read_file(written), "new");
      EXPECT_EQ(mode_of(written), 0600u);
      // Only one writer leaves this file. For the others, remove finds nothing and returns false
      // without an error.
      fs::remove(root / "target");
    }
    platform::create_directories(root / "reports" / "2026" / "01");
    for (const fs::path& folder : {root / "reports", root / "reports" / "2026", root / "reports" / "2026" / "01"}) {
      EXPECT_EQ(mode_of(folder), 0700u) << folder << " under umask " << mask;
    }
    // A mode that is passed in has to hold exactly as well, neither cut by the umask nor narrowed
    // to the default 0700.
    platform::create_directories(root / "program" / "static", 0755);
    EXPECT_EQ(mode_of(root / "program" / "static"), 0755u) << mask;
    make_folder(root / "run", 0700);
    EXPECT_EQ(mode_of(root / "run"), 0700u) << mask;
    OutputFile executable(root / "tool", 0755);
    executable.close();
    EXPECT_EQ(mode_of(root / "tool"), 0755u) << mask;
  }
}

TEST_F(FilesTest, AnExistingFileIsReplacedByAnOwnerOnlyOneAndALeftOverTemporaryHandsNoModeOn) {
  write_file(root_ / "kept", "old");
  fs::permissions(root_ / "kept", fs::perms(0640));
  write_file(root_ / "kept", "new");
  EXPECT_EQ(mode_of(root_ / "kept"), 0600u);
  write_file(root_ / "config.tmp", "left over");
  fs::permissions(root_ / "config.tmp", fs::perms(0644));
  // If the left over temporary were reused as it is, its 0644 would travel with the rename to
  // config.json.
  write_file_atomically(root_ / "config.json", root_ / "config.tmp", "{}");
  EXPECT_EQ(mode_of(root_ / "config.json"), 0600u);
}

TEST_F(FilesTest, WritersReplaceALinkAndNeverWriteThroughIt) {
  struct Planted {
    const char* name;
    std::function<void(const fs::path& outside, const fs::path& link)> plant;
  };
  const std::vector<Planted> planted = {
      {"link_to_an_outside_file",
       [](const fs::path& outside, const fs::path& link) { fs::create_symlink(outside / "secret.txt", link); }},
      {"link_to_an_outside_folder",
       [](const fs::path& outside, const fs::path& link) { fs::create_directory_symlink(outside, link); }},
      {"dangling_link",
       [](const fs::path& outside, const fs::path& link) { fs::create_symlink(outside / "not-there", link); }},
  };
  for (const Planted& plant : planted) {
    for (const Writer& writer : writers()) {
      SCOPED_TRACE(std::string(writer.name) + " over a " + plant.name);
      // Each of the 21 pairs, 3 links by 7 writers, gets a root of its own, so none meets the
      // files of another.
      const fs::path root = root_ / (std::string(plant.name) + "-" + writer.name);
      const fs::path outside = root / "outside";
      platform::create_directories(outside);
      write_file(outside / "secret.txt", "secret");
      const fs::path path = root / "run-file";
      plant.plant(outside, path);
      writer.write(root, path);
      const fs::path written = written_path(writer, root, path);
      EXPECT_FALSE(fs::is_symlink(written));
      // For append_file this also shows that the bytes behind the link were not carried over into
      // the new file.
      EXPECT_EQ(read_file(written), "new");
      EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
      // A writer that followed the dangling link would create not-there, and one that took the
      // folder link for a destination folder could leave run-file inside it.
      EXPECT_FALSE(path_exists(outside / "not-there"));
      EXPECT_FALSE(path_exists(outside / "run-file"));
    }
  }
}

// A hard link planted under the name shares the outside file itself, so only a new file keeps that
// file as it was: its bytes, its mode and its own single name.
TEST_F(FilesTest, WritersReplaceAHardLinkAndNeverWriteIntoItsFile) {
  for (const Writer& writer : writers()) {
    if (std::string(writer.name) == "append_file") continue;  // refuses it instead, see file_append_test
    SCOPED_TRACE(writer.name);
    const fs::path root = root_ / writer.name;
    const fs::path outside = root / "outside";
    platform::create_directories(outside);
    write_file(outside / "secret.txt", "secret");
    fs::permissions(outside / "secret.txt", fs::perms(0644));
    const fs::path path = root / "run-file";
    fs::create_hard_link(outside / "secret.txt", path);
    writer.write(root, path);
    EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
    EXPECT_EQ(mode_of(outside / "secret.txt"), 0644u);
    // The count was 2 after planting. Back at 1, the second name is gone or belongs to another
    // file.
    EXPECT_EQ(fs::hard_link_count(outside / "secret.txt"), 1u);
    const fs::path written = written_path(writer, root, path);
    EXPECT_EQ(read_file(written), "new");
    EXPECT_EQ(mode_of(written), 0600u);
  }
}

// Lowers the largest file this process may write for one scope, so that a write runs out of room as
// on a full disk; the signal that would end the process is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    struct rlimit lowered = previous_;
    // Only the soft limit is lowered. The hard limit stays as it was, which lets an unprivileged
    // process raise the soft one back to its former value.
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
    // With SIGXFSZ ignored, a write that starts at the limit fails with EFBIG, an ordinary error
    // that the code under test can throw as an Error.
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit previous_ {};
  sighandler_t previous_handler_ = SIG_DFL;
};

TEST_F(FilesTest, AWriteCutShortLeavesNoFileCutShort) {
  struct Case {
    const char* name;
    std::function<void()> write;
    fs::path gone;   // nothing stands here afterwards
    fs::path kept;   // keeps "old" when not empty
  };
  // These 65536 bytes stand against a limit of 4096, so the first part fits and the calls fail
  // midway, with a partial file to clean up.
  const std::string large(64 * 1024, 'x');
  write_file(root_ / "config.json", "old");
  write_file(root_ / "source", large);
  const std::vector<Case> cases = {
      {"write_file", [&] { write_file(root_ / "summary.json", large); }, root_ / "summary.json", {}},
      {"write_file_atomically",
       [&] { write_file_atomically(root_ / "config.json", root_ / "config.tmp", large); }, root_ / "config.tmp",
       root_ / "config.json"},
      {"copy_file_with_times", [&] { copy_file_with_times(root_ / "source", root_ / "copy"); }, root_ / "copy", {}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    {
      // The inner braces end the limit right after the call, so the later checks and their output
      // are not bound by it.
      const FileSizeLimit limit(4096);
      EXPECT_THROW(row.write(), Error);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(row.gone)));
    if (!row.kept.empty()) {
      EXPECT_EQ(read_file(row.kept), "old");
    }
  }
}

TEST_F(FilesTest, RemoveTreeTakesLinksInsideAwayWithoutDescending) {
  platform::create_directories(root_ / "outside" / "folder");
  write_file(root_ / "outside" / "secret.txt", "secret");
  write_file(root_ / "outside" / "folder" / "inner.txt", "inner");
  platform::create_directories(root_ / "run" / "sub");
  write_file(root_ / "run" / "raw.txt", "x");
  fs::create_symlink(root_ / "outside" / "secret.txt", root_ / "run" / "file-link");
  fs::create_directory_symlink(root_ / "outside" / "folder", root_ / "run" / "folder-link");
  // This link sits one level deeper, so the rule is checked inside a subfolder too and not just
  // directly under run.
  fs::create_directory_symlink(root_ / "outside", root_ / "run" / "sub" / "deeper-link");
  // This link names a file that is removed in the same call, and the next one names nothing. Both
  // must go without an error, in whatever order the entries are taken.
  fs::create_symlink(root_ / "run" / "raw.txt", root_ / "run" / "inside-link");
  fs::create_symlink(root_ / "gone", root_ / "run" / "dangling");
  remove_tree(root_ / "run");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "run")));
  EXPECT_EQ(read_file(root_ / "outside" / "secret.txt"), "secret");
  EXPECT_EQ(read_file(root_ / "outside" / "folder" / "inner.txt"), "inner");
}

}  // namespace
}  // namespace skymeter::platform
