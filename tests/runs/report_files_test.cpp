/*
 * Checks the helpers that turn a run folder into its report files: the sorted list of run files,
 * the manifest of digests, the zip bundle, and the JSON text of a summary. Each folder test fills
 * a temporary folder, calls one helper or more, and reads the result back from disk. The same
 * choice of files runs through the tests: plain files count, while links and subfolders do not.
 * The manifest leaves out itself and the bundle, and the bundle leaves out just itself.
 */
#include "runs/report_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <ctime>

#include "platform/files.hpp"
#include "runs/runs_fixtures.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::runs {
namespace {

using ::testing::ElementsAre;

// One archive entry, copied out so that it can still be examined after the archive is closed.
struct Member {
  std::string name;
  std::string bytes;
  std::uint16_t method = 0;
  std::time_t mtime = 0;
};

// Opens the bundle with libzip itself, so the checks do not rely on the code that wrote it.
// Members come back in archive order, which the tests compare with the order of names.
std::vector<Member> read_members(const std::filesystem::path& archive_path) {
  int error = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_RDONLY, &error);
  // An ASSERT would need a function that returns void, so the null case is reported here and then
  // answered with an empty list.
  EXPECT_NE(archive, nullptr);
  std::vector<Member> members;
  if (archive == nullptr) return members;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    // The buffer gets the uncompressed size of the entry, because zip_fread fills existing memory
    // and does not grow the string.
    Member member{stat.name, std::string(stat.size, '\0'), stat.comp_method, stat.mtime};
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(file, member.bytes.data(), stat.size);
    zip_fclose(file);
    members.push_back(std::move(member));
  }
  zip_discard(archive);
  return members;
}

class ReportFilesTest : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) { testing::write_text(folder.path() / name, text); }
  skymeter::testing::TempFolder folder;
};

TEST_F(ReportFilesTest, NamesAreOrderedWithoutRegardToCaseAndSubfoldersAreLeftOut) {
  // Plain byte order would put the names with capitals first. Compared without case, "b.txt" comes
  // before "B_upper.txt", since a dot sorts before an underscore.
  for (const char* name : {"b.txt", "B_upper.txt", "a.txt", "Zeta", "summary.json", "COMMAND.txt"}) write(name, "x");
  std::filesystem::create_directories(folder.path() / "aaa-folder");
  EXPECT_THAT(sorted_run_files(folder.path()),
              ElementsAre("a.txt", "b.txt", "B_upper.txt", "COMMAND.txt", "summary.json", "Zeta"));
}

// A link in a run folder is no run file, wherever it points: nothing outside the folder is hashed into
// the manifest or packed into the bundle, and nothing inside it twice.
TEST_F(ReportFilesTest, LinksAreNeitherHashedNorPacked) {
  skymeter::testing::TempFolder outside;
  testing::write_text(outside / "secret.txt", "outside secret");
  std::filesystem::create_directories(outside / "folder");
  write("raw.txt", "abc");
  write("summary.json", "{}");
  struct Link {
    const char* name;
    std::filesystem::path target;
  };
  const std::vector<Link> links = {
      {"a-secret.txt", outside / "secret.txt"},          // a file outside
      {"b-folder", outside / "folder"},                  // a folder outside
      {"c-copy-of-raw.txt", folder.path() / "raw.txt"},  // a file inside the same run folder
      {"d-dangling", outside / "not-there"},             // dangling
  };
  // The links are made before any helper runs. The dangling one also shows that a missing target
  // causes no error.
  for (const Link& link : links) std::filesystem::create_symlink(link.target, folder.path() / link.name);

  EXPECT_THAT(sorted_run_files(folder.path()), ElementsAre("raw.txt", "summary.json"));
  // The digests are those of the texts "abc" and "{}". A hashed link would add a line of its own.
  EXPECT_EQ(manifest_text(folder.path()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  raw.txt\n"
            "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a  summary.json\n");
  write_report_bundle(folder.path());
  std::vector<std::string> names;
  for (const auto& member : read_members(folder.path() / "report_bundle.zip")) names.push_back(member.name);
  EXPECT_THAT(names, ElementsAre("raw.txt", "summary.json"));
  EXPECT_EQ(testing::read_text(outside / "secret.txt"), "outside secret");
}

TEST_F(ReportFilesTest, ABundleInPlaceOfALinkIsWrittenBesideNotThrough) {
  skymeter::testing::TempFolder outside;
  testing::write_text(outside / "victim.zip", "outside bytes");
  write("raw.txt", "abc");
  // The link has the very name the bundle is about to take, so opening that path for writing would
  // overwrite the file outside.
  std::filesystem::create_symlink(outside / "victim.zip", folder.path() / "report_bundle.zip");
  write_report_bundle(folder.path());
  EXPECT_FALSE(std::filesystem::is_symlink(folder.path() / "report_bundle.zip"));
  // The one member is raw.txt, so the new bundle does not contain the link it replaced.
  EXPECT_EQ(read_members(folder.path() / "report_bundle.zip").size(), 1u);
  EXPECT_EQ(testing::read_text(outside / "victim.zip"), "outside bytes");
}

TEST_F(ReportFilesTest, TheManifestDigestsEveryFileButItselfAndTheBundle) {
  write("raw.txt", "abc");
  write("command.txt", "");
  // Old results from an earlier pass must not be digested, or a second manifest would differ from
  // the first although the run files are the same.
  write("manifest.sha256", "old");
  write("report_bundle.zip", "old");
  // Three mebibytes test a file much larger than the others. Its expected digest comes from
  // file_sha256, whereas those for the empty text and for "abc" are written out.
  write("Extra.bin", std::string(3 * 1024 * 1024, 'z'));
  std::filesystem::create_directories(folder.path() / "sub");
  EXPECT_EQ(manifest_text(folder.path()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  command.txt\n" +
                file_sha256(folder.path() / "Extra.bin") + "  Extra.bin\n" +
                "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  raw.txt\n");
}

// With no entries, the closing line end is still there, so the text is never empty.
TEST_F(ReportFilesTest, AnEmptyFolderGivesASingleLineEnd) { EXPECT_EQ(manifest_text(folder.path()), "\n"); }

TEST_F(ReportFilesTest, TheBundleHoldsEveryOtherFileInNameOrderDeflated) {
  // A long run of one letter shrinks a great deal, which the size check at the end relies on.
  const std::string raw(200000, 'r');
  write("raw.txt", raw);
  write("summary.json", "{}");
  write("manifest.sha256", "digest  raw.txt\n");
  write("Beta.txt", "b");
  write("alpha.txt", "a");
  write("report_bundle.zip", "stale bytes");
  std::filesystem::create_directories(folder.path() / "nested");
  testing::write_text(folder.path() / "nested" / "hidden.txt", "no");
  platform::set_file_times(folder.path() / "alpha.txt", 1767225600);
  write_report_bundle(folder.path());
  const auto members = read_members(folder.path() / "report_bundle.zip");
  std::vector<std::string> names;
  for (const auto& member : members) names.push_back(member.name);
  EXPECT_THAT(names, ElementsAre("alpha.txt", "Beta.txt", "manifest.sha256", "raw.txt", "summary.json"));
  // Even the one-byte files must be deflated, although that saves nothing for them.
  for (const auto& member : members) EXPECT_EQ(member.method, ZIP_CM_DEFLATE) << member.name;
  EXPECT_EQ(members[0].bytes, "a");
  EXPECT_EQ(members[3].bytes, raw);
  // The archive keeps local time to two seconds.
  EXPECT_LE(std::llabs(static_cast<long long>(members[0].mtime) - 1767225600LL), 2);
  // The 200000 equal bytes must fit with everything else into less than 20000, so compression
  // really took place.
  EXPECT_LT(std::filesystem::file_size(folder.path() / "report_bundle.zip"), 20000u);
}

TEST_F(ReportFilesTest, SummaryTextIsPureAsciiWithLowercaseEscapes) {
  Json summary = Json::object();
  // The accented letter becomes one escape, while the emoji lies beyond U+FFFF and needs a pair of
  // surrogates.
  summary["node"] = "Café 😀";
  summary["loss"] = std::nan("");
  summary["checks"] = Json::array();
  summary["overall"] = Json::object();
  summary["rate"] = 100.0;
  // NaN is written as a bare word, empty containers stay on one line, and 100.0 keeps its decimal.
  // There is no line end after the last brace.
  EXPECT_EQ(summary_file_text(summary),
            "{\n  \"node\": \"Caf\\u00e9 \\ud83d\\ude00\",\n  \"loss\": NaN,\n  \"checks\": [],\n"
            "  \"overall\": {},\n  \"rate\": 100.0\n}");
}

TEST_F(ReportFilesTest, TheFallbackSummaryHoldsFourMembers) {
  // A null exit code must remain visible as null, and the members must keep this order.
  const Json record = fallback_summary("failed", nullptr, Json::object({{"run_type", "client"}}), "boom");
  EXPECT_EQ(to_wire_json(record),
            R"({"status":"failed","exit_code":null,"request":{"run_type":"client"},"error":"boom"})");
}

}  // namespace
}  // namespace skymeter::runs
