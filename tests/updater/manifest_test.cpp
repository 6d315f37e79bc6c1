/*
 * Checks how an update manifest is found, fetched and trusted: settings from the program folder,
 * lenient base64, the query string, the signature and the reply to an update check. Most manifests
 * here exist in two forms, the text as sent and the canonical bytes that are signed, and
 * verification has to get from the first to the second. A local server returns whatever answer a
 * test has set and records the requests, so check_update runs over real HTTP. Failure tests
 * compare kind and message, which also shows which check came first.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "support/local_http_server.hpp"
#include "support/temp_folder.hpp"
#include "updater/update_fixtures.hpp"

namespace skymeter::updater {
namespace {

using skymeter::testing::LocalHttpServer;
using skymeter::testing::ReceivedRequest;
using skymeter::testing::ServerConnection;
using skymeter::testing::TempFolder;
using testing::caught_error;
using testing::test_key;

// The canonical bytes of the manifest below, written out by hand.
constexpr const char* manifest_canonical =
    "{\"channel\":\"pilot\",\"sha256\":\"00ff\",\"url\":\"http://127.0.0.1/p.zip\",\"version\":\"3.5.41\"}";
// The same manifest as a publisher's server may send it: indented, keys in another order.
constexpr const char* manifest_indented =
    "{\n  \"version\": \"3.5.41\",\n  \"url\": \"http://127.0.0.1/p.zip\",\n  \"sha256\": \"00ff\",\n"
    "  \"channel\": \"pilot\"\n}";

// An update server that answers every request with the status and body of the moment.
class UpdateServer {
 public:
  // The handler captures this and reads the answer at the time of each request, so a test can
  // change it between calls without a new server.
  UpdateServer()
      : server_([this](const ReceivedRequest&, ServerConnection& connection) {
          // Held across the reply, so that body, status and reason come from the same call of
          // answer().
          std::lock_guard lock(mutex_);
          connection.reply(status_, reason_, body_, {{"Content-Type", "application/json"}});
        }) {}

  // Replaces all three parts together; leaving out status and reason resets them to 200 and OK
  // after an error answer.
  void answer(std::string body, int status = 200, std::string reason = "OK") {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
    status_ = status;
    reason_ = std::move(reason);
  }

  // The path becomes part of the service address, which lets a test put the service below a prefix
  // such as "/base/".
  Json settings(std::string path = "/") const {
    Json settings = Json::object();
    settings["service_url"] = server_.url(path);
    settings["update_public_key"] = test_key().public_key_text();
    return settings;
  }

  std::vector<ReceivedRequest> requests() const { return server_.requests(); }

 private:
  // Guards the body, status and reason, which the test sets and the server's handler reads.
  std::mutex mutex_;
  std::string body_ = "{}";
  int status_ = 200;
  std::string reason_ = "OK";
  // Declared last on purpose: members are built in this order and destroyed in reverse, so the
  // handler has its mutex and answer for as long as the server exists.
  LocalHttpServer server_;
};

// Signs the second text but sends the first. The two must describe the same value, otherwise the
// offer is refused for its signature.
std::string offered(std::string_view payload_text, std::string_view canonical_bytes) {
  return "{\"update\": " + test_key().envelope_text(payload_text, canonical_bytes) + "}";
}

TEST(DistributionSettings, MissingFileMeansNotConfigured) {
  TempFolder app;
  // An absent file is a normal state and gives an empty object, not an error.
  EXPECT_EQ(to_wire_json(load_distribution_settings(app.path())), "{}");
}

TEST(DistributionSettings, ReadFromTheProgramFolder) {
  TempFolder app;
  testing::write_bytes(app / "distribution.json",
                       "{\"service_url\": \"https://updates.example/\", \"channel\": \"beta\", \"extra\": 1}");
  const Json settings = load_distribution_settings(app.path());
  EXPECT_EQ(distribution_setting(settings, "service_url"), "https://updates.example/");
  EXPECT_EQ(distribution_setting(settings, "channel", DEFAULT_CHANNEL), "beta");
  // The key is not in the file, so the fallback given by the caller comes back.
  EXPECT_EQ(distribution_setting(settings, "update_public_key", "none"), "none");
}

TEST(DistributionSettings, BrokenFilesAreReportedNotTakenAsUnconfigured) {
  TempFolder app;
  testing::write_bytes(app / "distribution.json", "{\"service_url\": ");
  Error not_json = caught_error([&] { load_distribution_settings(app.path()); });
  EXPECT_EQ(not_json.kind(), ErrorKind::invalid_value);
  // rfind with start position 0 can match just at the beginning, so this tests the prefix. The
  // rest of the message comes from the JSON reader and is left open.
  EXPECT_EQ(not_json.message().rfind("Distribution settings are not valid JSON: ", 0), 0u) << not_json.message();

  // Valid JSON of the wrong shape has another kind of error than text that does not parse.
  testing::write_bytes(app / "distribution.json", "[]");
  Error not_object = caught_error([&] { load_distribution_settings(app.path()); });
  EXPECT_EQ(not_object.kind(), ErrorKind::other_failure);
  EXPECT_EQ(not_object.message(), "Distribution settings must be a JSON object");

  // The number 5 is an error even though a value is present; it is neither converted to text nor
  // treated as missing.
  Error wrong_type = caught_error([] { distribution_setting(parse_json("{\"channel\": 5}"), "channel"); });
  EXPECT_EQ(wrong_type.kind(), ErrorKind::invalid_value);
  EXPECT_EQ(wrong_type.message(), "Distribution setting 'channel' must be text");
}

struct Base64Case {
  const char* name;
  std::string text;
  std::string bytes;
};

class Base64Decoding : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Decoding, Decodes) { EXPECT_EQ(unb64(GetParam().text), GetParam().bytes); }

// Padding may be left out: "aGVsbG8" has 7 characters and needs one "=", "aA" needs two. Both
// alphabets give the same bytes, since "-" and "+" are digit 62 and "_" and "/" digit 63: "-_-_"
// is 62, 63, 62, 63, or FB FF BF. Characters outside the alphabets are dropped, so "a!G!k" decodes
// like "aGk".
INSTANTIATE_TEST_SUITE_P(Texts, Base64Decoding,
                         ::testing::Values(Base64Case{"padded", "aGk=", "hi"},
                                           Base64Case{"padding_missing_one", "aGVsbG8", "hello"},
                                           Base64Case{"padding_missing_two", "aGVsbG8h", "hello!"},
                                           Base64Case{"padding_missing_two_of_two", "aA", "h"},
                                           Base64Case{"url_safe_digits", "-_-_", "\xFB\xFF\xBF"},
                                           Base64Case{"standard_digits_accepted", "+/+/", "\xFB\xFF\xBF"},
                                           Base64Case{"foreign_characters_skipped", "a!G!k", "hi"},
                                           Base64Case{"empty", "", ""}),
                         [](const ::testing::TestParamInfo<Base64Case>& info) { return std::string(info.param.name); });

TEST(Base64Decoding, KeyAndSignatureLengths) {
  const std::string key_text = test_key().public_key_text();
  // 32 bytes take 44 base64 characters including one "=", which the settings text leaves off,
  // giving 43. The 64 bytes of a signature take 88 with two "=", so 86 without.
  ASSERT_EQ(key_text.size(), 43u);
  EXPECT_EQ(unb64(key_text), test_key().raw_public_key());
  const std::string signature_text = test_key().signature_text("message");
  ASSERT_EQ(signature_text.size(), 86u);
  EXPECT_EQ(unb64(signature_text).size(), 64u);
}

TEST(Base64Decoding, SkippedCharactersStillCountTowardsThePadding) {
  // Four characters get no "=", and the three that decode leave the last quad open.
  Error error = caught_error([] { unb64("aG!k"); });
  EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
  EXPECT_EQ(error.message(), "Incorrect padding");
}

TEST(Base64Decoding, FortyFiveAlphabetCharactersCannotDecode) {
  // 45 is 44 plus 1, and a single left-over character carries 6 bits, too few for a byte. No
  // amount of padding repairs that, so the error differs from the one for wrong padding.
  Error error = caught_error([] { unb64(std::string(45, 'A')); });
  EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
  EXPECT_EQ(error.message(),
            "Invalid base64-encoded string: number of data characters (45) cannot be 1 more than a multiple of 4");
}

TEST(FormQuery, KeepsUnreservedBytesAndEscapesTheRest) {
  EXPECT_EQ(form_query({{"channel", "beta 2"}, {"current", "3.5.40"}}), "channel=beta+2&current=3.5.40");
  // A real "+" must become %2B, because a plain one stands for a space in this encoding. The
  // accented letter is escaped byte by byte from its UTF-8 form, as %C3%A9.
  EXPECT_EQ(form_query({{"k", "a_b.c-d~e/f&g=h+i\xC3\xA9%"}}), "k=a_b.c-d~e%2Ff%26g%3Dh%2Bi%C3%A9%25");
}

TEST(VerifyManifest, ReturnsThePayloadOfAGoodSignature) {
  // Payload and signed bytes differ in spacing and key order, so this passes just when the
  // canonical form is worked out from the payload before the signature is checked.
  const ExactJson envelope = parse_exact_json(test_key().envelope_text(manifest_indented, manifest_canonical));
  const Json manifest = verify_manifest(envelope, test_key().public_key_text());
  // The manifest returned keeps the order of the received text, version first, not the sorted
  // order used for signing.
  EXPECT_EQ(to_wire_json(manifest),
            "{\"version\":\"3.5.41\",\"url\":\"http://127.0.0.1/p.zip\",\"sha256\":\"00ff\",\"channel\":\"pilot\"}");
  // The system's Json form of the same envelope verifies as well.
  EXPECT_EQ(verify_manifest(to_json(envelope), test_key().public_key_text()), manifest);
}

TEST(VerifyManifest, BigIntegersAreSignedWithAllTheirDigits) {
  // The 30-digit number would lose digits as a double, and the canonical bytes would no longer be
  // the signed ones.
  const char* canonical_bytes = "{\"build\":123456789012345678901234567890,\"version\":\"4.0.0\"}";
  const char* received = "{\"version\": \"4.0.0\", \"build\": 123456789012345678901234567890}";
  const ExactJson envelope = parse_exact_json(test_key().envelope_text(received, canonical_bytes));
  EXPECT_EQ(verify_manifest(envelope, test_key().public_key_text())["version"], "4.0.0");
}

struct RefusedEnvelope {
  const char* name;
  // Made when the case runs, since signing starts the openssl command.
  std::function<std::string()> envelope;
  ErrorKind kind;
  std::string message;
};

class VerifyManifestRefuses : public ::testing::TestWithParam<RefusedEnvelope> {};

TEST_P(VerifyManifestRefuses, WithKindAndMessage) {
  // The envelope is also built and parsed inside the lambda, so an error from there would be
  // caught too; comparing the full message tells it apart from a refusal by verify_manifest.
  Error error =
      caught_error([] { verify_manifest(parse_exact_json(GetParam().envelope()), test_key().public_key_text()); });
  EXPECT_EQ(error.kind(), GetParam().kind);
  EXPECT_EQ(error.message(), GetParam().message);
}

// Changes one letter of the address after signing. The length stays the same and the JSON stays
// valid, so nothing but the signature can reveal it.
std::string tampered_url() {
  std::string envelope = test_key().envelope_text(manifest_indented, manifest_canonical);
  envelope.replace(envelope.find("p.zip"), 5, "q.zip");
  return envelope;
}

// A signature of the wrong type or with broken base64 is an invalid_value; a missing member, a
// wrong shape or a signature that does not match is an other_failure. A signature of 63 bytes gets
// no message of its own and counts as one that does not match. In the last row "[1]" is its own
// canonical form, so the signature is good and the shape of the payload alone is refused.
INSTANTIATE_TEST_SUITE_P(
    Envelopes, VerifyManifestRefuses,
    ::testing::Values(
        RefusedEnvelope{"payload_changed_after_signing", tampered_url, ErrorKind::other_failure,
                        "Update signature is not valid"},
        RefusedEnvelope{"signature_of_another_payload",
                        [] {
                          return "{\"payload\": {\"version\": \"9\"}, \"signature\": \"" +
                                 test_key().signature_text("{\"version\":\"8\"}") + "\"}";
                        },
                        ErrorKind::other_failure, "Update signature is not valid"},
        RefusedEnvelope{
            "signature_of_63_bytes",
            [] { return "{\"payload\": {}, \"signature\": \"" + testing::base64url(std::string(63, 'x')) + "\"}"; },
            ErrorKind::other_failure, "Update signature is not valid"},
        RefusedEnvelope{"signature_not_base64",
                        [] { return std::string("{\"payload\": {}, \"signature\": \"AAAAA\"}"); },
                        ErrorKind::invalid_value,
                        "Invalid base64-encoded string: number of data characters (5) cannot be 1 more than a "
                        "multiple of 4"},
        RefusedEnvelope{"signature_not_text", [] { return std::string("{\"payload\": {}, \"signature\": 7}"); },
                        ErrorKind::invalid_value, "Update signature must be text"},
        RefusedEnvelope{"no_signature", [] { return std::string("{\"payload\": {}}"); }, ErrorKind::other_failure,
                        "'signature'"},
        RefusedEnvelope{"no_payload", [] { return std::string("{\"signature\": \"\"}"); }, ErrorKind::other_failure,
                        "'payload'"},
        RefusedEnvelope{"envelope_not_an_object", [] { return std::string("[1]"); }, ErrorKind::other_failure,
                        "Update envelope must be a JSON object"},
        RefusedEnvelope{
            "signed_payload_not_an_object",
            [] { return "{\"payload\": [1], \"signature\": \"" + test_key().signature_text("[1]") + "\"}"; },
            ErrorKind::other_failure, "Update manifest must be a JSON object"}),
    [](const ::testing::TestParamInfo<RefusedEnvelope>& info) { return std::string(info.param.name); });

// There is no kind here because each of these keys is expected to fail with invalid_value.
struct RefusedKey {
  const char* name;
  std::string key;
  std::string message;
};

class VerifyManifestRefusesTheKeyFirst : public ::testing::TestWithParam<RefusedKey> {};

TEST_P(VerifyManifestRefusesTheKeyFirst, BeforeTheEnvelopeIsRead) {
  // The envelope lacks its signature: only a key check that comes first reports the key.
  Error error = caught_error([] { verify_manifest(parse_exact_json("{\"payload\": {}}"), GetParam().key); });
  EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
  EXPECT_EQ(error.message(), GetParam().message);
}

// The lengths 31 and 33 lie on both sides of the required 32. The 45 characters fail earlier, in
// the base64 step, so that message speaks of characters and not of key bytes.
INSTANTIATE_TEST_SUITE_P(
    Keys, VerifyManifestRefusesTheKeyFirst,
    ::testing::Values(
        RefusedKey{"bytes_31", testing::base64url(std::string(31, 'k')), "Update public key must be 32 bytes, not 31"},
        RefusedKey{"bytes_33", testing::base64url(std::string(33, 'k')), "Update public key must be 32 bytes, not 33"},
        RefusedKey{"empty", "", "Update public key must be 32 bytes, not 0"},
        RefusedKey{"not_base64", std::string(45, 'A'),
                   "Invalid base64-encoded string: number of data characters (45) cannot be 1 more "
                   "than a multiple of 4"}),
    [](const ::testing::TestParamInfo<RefusedKey>& info) { return std::string(info.param.name); });

TEST(VerifyManifest, TheJsonFormChecksTheKeyFirstToo) {
  // "[]" is no envelope either, so a check in the other order would complain that the envelope
  // must be an object.
  Error error = caught_error([] { verify_manifest(parse_json("[]"), testing::base64url(std::string(31, 'k'))); });
  EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
  EXPECT_EQ(error.message(), "Update public key must be 32 bytes, not 31");
}

TEST(VerifyManifest, AnotherKeyDoesNotVerify) {
  const ExactJson envelope = parse_exact_json(test_key().envelope_text(manifest_indented, manifest_canonical));
  // 32 bytes pass the length check, so the refusal comes from the signature and not from the form
  // of the key.
  Error error = caught_error([&] { verify_manifest(envelope, testing::base64url(std::string(32, 'k'))); });
  EXPECT_EQ(error.kind(), ErrorKind::other_failure);
  EXPECT_EQ(error.message(), "Update signature is not valid");
}

// The parameter is a service address, except for the word "absent", which stands for settings
// without that member.
class CheckUpdateNotConfigured : public ::testing::TestWithParam<const char*> {};

TEST_P(CheckUpdateNotConfigured, SendsNothing) {
  UpdateServer server;
  Json settings = server.settings();
  if (std::string(GetParam()) == "absent") {
    settings.erase("service_url");
  } else {
    settings["service_url"] = GetParam();
  }
  EXPECT_EQ(to_wire_json(check_update(settings, "3.5.40")),
            "{\"available\":false,\"configured\":false,\"message\":\"Update service is not configured for this "
            "package.\"}");
  // An unconfigured service is reported without any network traffic, even though a server is
  // running.
  EXPECT_TRUE(server.requests().empty());
}

// An address made of slashes alone counts as not configured, just like a missing one.
INSTANTIATE_TEST_SUITE_P(ServiceUrls, CheckUpdateNotConfigured, ::testing::Values("absent", "", "///"));

TEST(CheckUpdateRequest, TargetAndQueryEncoding) {
  struct Row {
    const char* name;
    // Without a value the member is left out of the settings, and the request must then carry the
    // default channel, pilot.
    std::optional<std::string> channel;
    std::string current;
    std::string target;
  };
  const std::vector<Row> rows = {
      {"default_channel", std::nullopt, "3.5.40",
       "/base/api/v1/update/manifest?platform=linux&channel=pilot&current=3.5.40"},
      {"space_as_plus", "beta 2", "3.5.40",
       "/base/api/v1/update/manifest?platform=linux&channel=beta+2&current=3.5.40"},
      {"other_bytes_escaped", "a/b&c=\xC3\xA9", "3.5.40~rc 1",
       "/base/api/v1/update/manifest?platform=linux&channel=a%2Fb%26c%3D%C3%A9&current=3.5.40~rc+1"},
  };
  for (const Row& row : rows) {
    // A new server for each row keeps its request list free of earlier rows, so exactly one entry
    // can be required below.
    UpdateServer server;
    // The address ends in a slash and the expected target still has a single one, "/base/api/...":
    // the two parts are joined without doubling it.
    Json settings = server.settings("/base/");
    if (row.channel) settings["channel"] = *row.channel;
    check_update(settings, row.current);
    const std::vector<ReceivedRequest> requests = server.requests();
    // Ends the test if the count is wrong, because the next lines read the first element.
    ASSERT_EQ(requests.size(), 1u) << row.name;
    EXPECT_EQ(requests[0].method, "GET") << row.name;
    EXPECT_EQ(requests[0].target, row.target) << row.name;
    EXPECT_EQ(requests[0].header("User-Agent"), "") << row.name;
  }
}

class CheckUpdateNothingOffered : public ::testing::TestWithParam<const char*> {};

TEST_P(CheckUpdateNothingOffered, NamesTheCurrentVersion) {
  UpdateServer server;
  // Must come before the check, since the server answers with what is set at that moment.
  server.answer(GetParam());
  EXPECT_EQ(to_wire_json(check_update(server.settings(), "3.5.40")),
            "{\"available\":false,\"configured\":true,\"message\":\"No update is currently available; version "
            "3.5.40 is current.\"}");
}

// An empty value of any type in "update" means that nothing is offered; it is not treated as a
// broken envelope, so no signature is asked for.
INSTANTIATE_TEST_SUITE_P(Replies, CheckUpdateNothingOffered,
                         ::testing::Values("{}", "{\"update\":null}", "{\"update\":{}}", "{\"update\":false}",
                                           "{\"update\":0}", "{\"update\":\"\"}", "{\"update\":[]}",
                                           "{\"other\": 1, \"update\": null}"));

TEST(CheckUpdateOffered, AvailableUnlessTheVersionIsTheCurrentOne) {
  struct Row {
    const char* name;
    std::string canonical_bytes;
    std::string received;
    // The full reply is compared, including the member order of the manifest, which follows the
    // received text.
    std::string reply;
  };
  // Availability rests on the version being different, not higher: 3.5.39 is offered to 3.5.40. A
  // manifest with no version, or with the number 3.5 in place of text, cannot equal the current
  // version and is available as well. An offer of the current version still comes back with its
  // manifest.
  const std::vector<Row> rows = {
      {"current_version", "{\"url\":\"u\",\"version\":\"3.5.40\"}", "{\"version\": \"3.5.40\", \"url\": \"u\"}",
       "{\"available\":false,\"manifest\":{\"version\":\"3.5.40\",\"url\":\"u\"}}"},
      {"older_version", "{\"url\":\"u\",\"version\":\"3.5.39\"}", "{\"version\": \"3.5.39\", \"url\": \"u\"}",
       "{\"available\":true,\"manifest\":{\"version\":\"3.5.39\",\"url\":\"u\"}}"},
      {"newer_version", "{\"url\":\"u\",\"version\":\"3.6.0\"}", "{\"url\": \"u\", \"version\": \"3.6.0\"}",
       "{\"available\":true,\"manifest\":{\"url\":\"u\",\"version\":\"3.6.0\"}}"},
      {"no_version", "{\"url\":\"u\"}", "{\"url\": \"u\"}", "{\"available\":true,\"manifest\":{\"url\":\"u\"}}"},
      {"version_as_number", "{\"version\":3.5}", "{\"version\": 3.5}",
       "{\"available\":true,\"manifest\":{\"version\":3.5}}"},
  };
  UpdateServer server;
  for (const Row& row : rows) {
    // Each row replaces the answer of the one shared server before the check runs.
    server.answer(offered(row.received, row.canonical_bytes));
    EXPECT_EQ(to_wire_json(check_update(server.settings(), "3.5.40")), row.reply) << row.name;
  }
}

TEST(CheckUpdateOffered, BigIntegersVerifyThroughTheServersReply) {
  UpdateServer server;
  // The serial is 2^128 + 1. A double would round it to 2^128, which ends in 6 instead of 7, so
  // the offer verifies just when the reply is read with all digits kept.
  server.answer(offered("{\"version\": \"3.6.0\", \"serial\": 340282366920938463463374607431768211457}",
                        "{\"serial\":340282366920938463463374607431768211457,\"version\":\"3.6.0\"}"));
  EXPECT_EQ(check_update(server.settings(), "3.5.40")["available"], true);
}

TEST(CheckUpdateOffered, TamperedPayloadIsRefused) {
  UpdateServer server;
  // The changed address goes through a complete server reply here, showing that check_update
  // itself refuses it and does not report it as available.
  server.answer("{\"update\": " + tampered_url() + "}");
  Error error = caught_error([&] { check_update(server.settings(), "3.5.40"); });
  EXPECT_EQ(error.kind(), ErrorKind::other_failure);
  EXPECT_EQ(error.message(), "Update signature is not valid");
}

TEST(CheckUpdateOffered, NeedsThePublicKey) {
  UpdateServer server;
  server.answer(offered(manifest_indented, manifest_canonical));
  Json settings = server.settings();
  // The offer is properly signed, so the missing key is the sole reason for the failure, and its
  // quoted name is the whole message.
  settings.erase("update_public_key");
  Error error = caught_error([&] { check_update(settings, "3.5.40"); });
  EXPECT_EQ(error.kind(), ErrorKind::other_failure);
  EXPECT_EQ(error.message(), "'update_public_key'");
}

TEST(CheckUpdateFailures, BadAnswersOfTheServer) {
  struct Row {
    const char* name;
    std::string body;
    int status;
    std::string reason;
    ErrorKind kind;
    std::string message;
  };
  // The 503 row has a body that would otherwise read as "no update", so the status has to be
  // looked at first. The large body is well-formed JSON of 2,000,011 bytes, 2,000,000 of them
  // padding, so it is refused for its size and not for its content.
  const std::vector<Row> rows = {
      {"error_status", "{}", 503, "Service Unavailable", ErrorKind::other_failure,
       "HTTP Error 503: Service Unavailable"},
      {"not_json", "<html>", 200, "OK", ErrorKind::invalid_value, "Expecting value: line 1 column 1 (char 0)"},
      {"not_an_object", "[{\"update\": 1}]", 200, "OK", ErrorKind::other_failure,
       "Update service reply must be a JSON object"},
      {"too_large", "{\"pad\": \"" + std::string(2000000, 'x') + "\"}", 200, "OK", ErrorKind::invalid_value,
       "Update service response is too large"},
  };
  UpdateServer server;
  for (const Row& row : rows) {
    // Sets the reason too, because it appears in the message expected for the 503 answer.
    server.answer(row.body, row.status, row.reason);
    Error error = caught_error([&] { check_update(server.settings(), "3.5.40"); });
    EXPECT_EQ(error.kind(), row.kind) << row.name;
    EXPECT_EQ(error.message(), row.message) << row.name;
  }
}

TEST(CheckUpdateFailures, NoServerListening) {
  Json settings = Json::object();
  // A local port with no listener makes the connection fail at once, without depending on an
  // outside network.
  settings["service_url"] = "http://127.0.0.1:" + std::to_string(skymeter::testing::unused_local_port());
  Error error = caught_error([&] { check_update(settings, "3.5.40"); });
  EXPECT_EQ(error.kind(), ErrorKind::other_failure);
  // The wording comes from the connection failure and may vary between systems, so the test asks
  // just for some text.
  EXPECT_FALSE(error.message().empty());
}

}  // namespace
}  // namespace skymeter::updater
