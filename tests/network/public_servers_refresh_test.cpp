/*
 * Runs refresh_public_servers against a local HTTP server and checks both its result and what it
 * leaves on disk. An accepted reply is normalised, stamped with the injected clock, written to the
 * state folder and returned. A refused one has to raise an Error and leave the earlier copy as it
 * was, with no temporary file beside it. The tests build their replies with list_of, whose counts
 * place a reply on either side of the limit of ten valid entries. Each test works in its own
 * RefreshFolders, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "network/public_servers.hpp"
#include "platform/files.hpp"
#include "support/local_http_server.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::network {
namespace {

using testing::LocalHttpServer;
using testing::ReceivedRequest;
using testing::ServerConnection;

// 2026-02-11T08:15:30.250000Z
platform::WallTime fixed_time() { return {1770797730, 250000}; }

// Builds a list reply with a chosen number of usable entries, entries refused for the space in
// their host, and elements that are plain text. The text starts as "[", so a size above 1 means an
// element is already there and a comma is due. list_of(9, 20, 20) has 49 elements, of which 9
// count.
std::string list_of(int valid, int rejected = 0, int non_objects = 0) {
  std::string text = "[";
  auto add = [&text](const std::string& element) { text += (text.size() > 1 ? "," : "") + element; };
  for (int index = 0; index < valid; ++index) {
    add(R"({"IP/HOST": "iperf)" + std::to_string(index) +
        R"(.example", "PORT": "5201-5210", "OPTIONS": "-R,-u",)"
        R"( "GB/S": "10", "CONTINENT": "Europe", "COUNTRY": "NO", "SITE": "Oslo", "PROVIDER": "Acme"})");
  }
  for (int index = 0; index < rejected; ++index) add(R"({"IP/HOST": "bad host", "PORT": "5201"})");
  for (int index = 0; index < non_objects; ++index) add(R"("text")");
  return text + "]";
}

// Compared as raw text after a failed refresh, so even a rewrite with the same content in another
// layout would be noticed.
const char* kEarlierCopy = "{\"servers\": [{\"host\": \"earlier.example\", \"PORT\": \"5201\"}]}\n";

// The state folder lies two levels down and does not exist until write_earlier_copy or the refresh
// makes it. Tests that skip write_earlier_copy therefore start without a state folder.
struct RefreshFolders {
  testing::TempFolder root;
  config::FolderPaths paths;

  RefreshFolders() {
    paths.STATE_ROOT = root / "state" / "nested";
    paths.PUBLIC_SERVERS_PATH = paths.STATE_ROOT / "public_servers.json";
    paths.APP_ROOT = root / "program";
    paths.PACKAGED_PUBLIC_SERVERS_PATH = paths.APP_ROOT / "public_servers.json";
  }
  std::filesystem::path temporary() const { return paths.STATE_ROOT / "public_servers.json.tmp"; }
  void write_earlier_copy() const {
    platform::create_directories(paths.STATE_ROOT);
    platform::write_file(paths.PUBLIC_SERVERS_PATH, kEarlierCopy);
  }
};

// Gives the same reply to each request, whatever its path. The handler owns the body, because it
// runs after this function has returned.
LocalHttpServer serving(std::string body, int status = 200, std::string reason = "OK") {
  return LocalHttpServer(
      [body = std::move(body), status, reason](const ReceivedRequest&, ServerConnection& connection) {
        connection.reply(status, reason, body, {{"Content-Type", "application/json"}});
      });
}

// Ten of the fifteen elements are usable, the smallest number a refresh accepts; the refusal cases
// below show that nine are too few.
TEST(PublicServerRefresh, WritesTheNewDirectoryAndReturnsIt) {
  RefreshFolders folders;
  folders.write_earlier_copy();
  LocalHttpServer server = serving(list_of(10, 3, 2));

  Json record = refresh_public_servers(server.url("/listed_iperf3_servers.json"), folders.paths, fixed_time);

  EXPECT_EQ(record["source"], server.url("/listed_iperf3_servers.json"));
  // The source follows the URL that was asked, while the home page stays the list service's own
  // even for a local server.
  EXPECT_EQ(record["source_home"], "https://export.iperf3serverlist.net/");
  EXPECT_EQ(record["retrieved_at"], "2026-02-11T08:15:30.250000Z");
  ASSERT_EQ(record["servers"].size(), 10u);
  EXPECT_EQ(record["servers"][9]["id"], "iperf9.example:5201");
  // The file must hold exactly the text of the returned record, so callers can use the record
  // without loading it again.
  EXPECT_EQ(platform::read_file(folders.paths.PUBLIC_SERVERS_PATH), public_servers_file_text(record));
  EXPECT_FALSE(std::filesystem::exists(folders.temporary()));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/listed_iperf3_servers.json");
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "Skymeter/3.5.40");

  // The next load serves the new copy.
  Json loaded = load_public_servers(folders.paths);
  EXPECT_EQ(loaded["retrieved_at"], "2026-02-11T08:15:30.250000Z");
  EXPECT_EQ(loaded["servers"].size(), 10u);
}

TEST(PublicServerRefresh, CreatesTheStateFolder) {
  RefreshFolders folders;
  LocalHttpServer server = serving(list_of(12));

  refresh_public_servers(server.url("/"), folders.paths, fixed_time);

  EXPECT_TRUE(std::filesystem::is_regular_file(folders.paths.PUBLIC_SERVERS_PATH));
}

TEST(PublicServerRefresh, AReplyOfExactlyTheCapIsAccepted) {
  RefreshFolders folders;
  std::string body = list_of(10);
  // The padding goes in front of the closing bracket, where JSON allows white space, so the reply
  // grows to the cap and still parses to ten entries. The subtraction is unsigned and needs a body
  // shorter than the cap.
  body.insert(body.size() - 1, std::string(config::PUBLIC_SERVERS_MAX_BYTES - body.size(), ' '));
  ASSERT_EQ(body.size(), 2000000u);
  LocalHttpServer server = serving(body);

  Json record = refresh_public_servers(server.url("/"), folders.paths, fixed_time);

  EXPECT_EQ(record["servers"].size(), 10u);
}

// The reply function writes to the connection itself, so a case can also send a broken reply or
// none at all.
struct RefusalCase {
  const char* name;
  std::function<void(ServerConnection&)> reply;
  ErrorKind kind;
  std::string message;  // empty: any message
};

// Gives 2000001 bytes of valid JSON with ten usable entries, so that its size is the one reason to
// refuse it.
std::string over_the_cap() {
  std::string body = list_of(10);
  body.insert(body.size() - 1, std::string(config::PUBLIC_SERVERS_MAX_BYTES + 1 - body.size(), ' '));
  return body;
}

// Invalid content gives invalid_value, while HTTP errors, a dropped connection and protocols that
// cannot be walked give other_failure. The reply with status 500 carries ten usable entries, which
// shows that a good body does not make up for a bad status.
TEST(PublicServerRefresh, ARefusedReplyChangesNothing) {
  const RefusalCase cases[] = {
      {"one byte over the cap", [](ServerConnection& c) { c.reply(200, "OK", over_the_cap()); },
       ErrorKind::invalid_value, "Public server directory response is too large"},
      {"endless reply without a length",
       [](ServerConnection& c) {
         if (!c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[")) return;
         std::string filler(65536, ' ');
         // Runs until a write fails, so the test ends only if the client stops reading and closes.
         // With 65536 bytes a round, the 31st round takes the body past 2000000 bytes.
         while (c.write(filler)) {
         }
       },
       ErrorKind::invalid_value, "Public server directory response is too large"},
      {"nine valid entries", [](ServerConnection& c) { c.reply(200, "OK", list_of(9, 20, 20)); },
       ErrorKind::invalid_value, "Public server directory did not contain enough valid entries"},
      {"empty list", [](ServerConnection& c) { c.reply(200, "OK", "[]"); }, ErrorKind::invalid_value,
       "Public server directory did not contain enough valid entries"},
      {"object instead of a list", [](ServerConnection& c) { c.reply(200, "OK", R"({"servers": []})"); },
       ErrorKind::invalid_value, "Public server directory returned an unexpected format"},
      {"not JSON", [](ServerConnection& c) { c.reply(200, "OK", "<html>maintenance</html>"); },
       ErrorKind::invalid_value, "Expecting value: line 1 column 1 (char 0)"},
      {"byte-order mark", [](ServerConnection& c) { c.reply(200, "OK", "\xEF\xBB\xBF" + list_of(10)); },
       ErrorKind::invalid_value, "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
      {"not UTF-8", [](ServerConnection& c) { c.reply(200, "OK", "[\"\xff\"]"); }, ErrorKind::invalid_value,
       "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
      {"unwalkable protocols",
       [](ServerConnection& c) {
         // Ten usable entries are already present, so the count is not the cause of the failure.
         // An entry with protocols of the wrong type ends the whole refresh, whereas an entry with
         // a bad host is merely left out.
         std::string body = list_of(10);
         body.insert(body.size() - 1, R"(,{"IP/HOST": "h", "PORT": "1", "protocols": 3})");
         c.reply(200, "OK", body);
       },
       ErrorKind::other_failure, "Public server protocols must be a list, not an integer"},
      {"server error status", [](ServerConnection& c) { c.reply(500, "Internal Server Error", list_of(10)); },
       ErrorKind::other_failure, "HTTP Error 500: Internal Server Error"},
      {"not found status", [](ServerConnection& c) { c.reply(404, "Not Found", ""); }, ErrorKind::other_failure,
       "HTTP Error 404: Not Found"},
      {"connection closed without a reply", [](ServerConnection&) {}, ErrorKind::other_failure, ""},
  };
  for (const RefusalCase& row : cases) {
    SCOPED_TRACE(row.name);
    RefreshFolders folders;
    folders.write_earlier_copy();
    LocalHttpServer server([&row](const ReceivedRequest&, ServerConnection& connection) { row.reply(connection); });

    try {
      refresh_public_servers(server.url("/"), folders.paths, fixed_time);
      // ADD_FAILURE records the failure without leaving the test, so the checks on the files below
      // still run.
      ADD_FAILURE() << "the refresh succeeded";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), row.kind) << error.message();
      if (!row.message.empty()) {
        EXPECT_EQ(error.message(), row.message);
      }
      EXPECT_FALSE(error.message().empty());
    }
    EXPECT_EQ(platform::read_file(folders.paths.PUBLIC_SERVERS_PATH), kEarlierCopy);
    EXPECT_FALSE(std::filesystem::exists(folders.temporary()));
  }
}

TEST(PublicServerRefresh, NothingListeningIsAnOtherFailure) {
  RefreshFolders folders;
  folders.write_earlier_copy();
  std::string url = "http://127.0.0.1:" + std::to_string(testing::unused_local_port()) + "/";

  try {
    refresh_public_servers(url, folders.paths, fixed_time);
    ADD_FAILURE() << "the refresh succeeded";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::other_failure);
    EXPECT_NE(error.message().find("127.0.0.1"), std::string::npos) << error.message();
  }
  EXPECT_EQ(platform::read_file(folders.paths.PUBLIC_SERVERS_PATH), kEarlierCopy);
}

// A plain file named "state" stands where the parent of the state folder has to be, so the folder
// cannot be created although the reply itself is good. The file must still have its content
// afterwards.
TEST(PublicServerRefresh, AStateFolderThatCannotBeMadeFailsWithTheFileSystemMessage) {
  RefreshFolders folders;
  platform::write_file(folders.root / "state", "a file where the folder should be");
  LocalHttpServer server = serving(list_of(10));

  try {
    refresh_public_servers(server.url("/"), folders.paths, fixed_time);
    ADD_FAILURE() << "the refresh succeeded";
  } catch (const Error& error) {
    EXPECT_NE(error.message().find("state"), std::string::npos) << error.message();
  }
  EXPECT_EQ(platform::read_file(folders.root / "state"), "a file where the folder should be");
}

}  // namespace
}  // namespace skymeter::network
