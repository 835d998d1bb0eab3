/*
 * Drives NavidromeClient against a test server in the same process and compares what comes back,
 * chiefly the complete error texts. In most tests the server's handler picks its reply by the `id`
 * in the query, so one server offers many outcomes and a table of cases pairs each id with the
 * expected text. Errors of ordinary calls are caught as NdError; the stream function reports
 * through a log line on stderr and through its StreamBuf, so those tests capture stderr and then
 * drain the buffer. The later tests cover size limits, stalls, credentials in texts and use from
 * several threads.
 */
#include "navidrome/client.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "decode/stream_buf.h"
#include "navidrome/records.h"
#include "net/http_client.h"
#include "net/tests/support/test_server.h"

namespace vt {
namespace {

using testing::TestReply;
using testing::TestRequest;
using testing::TestServer;

// Distinctive on purpose: NoFailureTextCarriesCredentials searches error texts for these strings,
// and a common word could turn up there by chance.
constexpr const char* kUser = "zed-user-7781";
constexpr const char* kPassword = "pw-secret-991";

// Turns the outcome into a string, so that success and failure fit into the same table of expected
// texts. Only NdError is caught; an exception of another type passes through and fails the test.
std::string nd_error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const NdError& e) {
    return e.what();
  }
  return "(no error)";
}

// The query pairs of an address, still encoded.
std::vector<std::pair<std::string, std::string>> pairs_of(const std::string& url) {
  TestRequest r;
  r.target = url.substr(url.find('/', url.find("//") + 2));
  return r.query_pairs();
}

// `members` is raw JSON without outer braces, such as `"album":{}`. The comma is added only when
// there is something to follow it, since a trailing one would make the envelope invalid JSON.
std::string ok_envelope(const std::string& members = "") {
  return R"({"subsonic-response":{"status":"ok","version":"1.16.1")" +
         (members.empty() ? std::string() : "," + members) + "}}";
}

TEST(NavidromeClient, BaseAddressLosesOnlyTrailingSlashes) {
  // Letter case and spaces stay as typed. In the last case the slash is not the final character,
  // so it stays too, and an address of slashes alone shrinks to an empty one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://music.example:4533///", "http://music.example:4533"},
      {"http://music.example:4533", "http://music.example:4533"},
      {"https://Example.COM/navidrome/", "https://Example.COM/navidrome"},
      {"///", ""},
      {" http://h/ ", " http://h/ "},
  };
  for (const auto& [server, base] : cases) {
    EXPECT_EQ(NavidromeClient(server, "u", "p").base_url(), base) << server;
  }
}

TEST(NavidromeClient, SignedAddressCarriesPairsInOrder) {
  NavidromeClient client("https://music.example:4533/sub/path/", "jo doe", "pässword");
  // The query has a character of every kind that matters: the space becomes `+`, the accented
  // letter its two UTF-8 bytes, `~` and `!` are escaped, while `*`, `-`, `.` and `_` stay. The
  // extra `u` must be appended after the signed pairs and not replace the user name.
  std::string url = client.endpoint_url("search3", {{"query", "café au lait*-._~!"}, {"u", "again"}});
  std::smatch m;
  // `regex_match` has to cover the whole address, so an additional or reordered pair fails as
  // well. The two groups catch token and salt for the check below.
  ASSERT_TRUE(std::regex_match(
      url, m,
      std::regex(R"(https://music\.example:4533/sub/path/rest/search3\?u=jo\+doe&t=([0-9a-f]{32})&s=([A-Za-z0-9]{12})&v=1\.16\.1&c=Vantorin&f=json&query=caf%C3%A9\+au\+lait\*-\._%7E%21&u=again)")))
      << url;
  // Recomputes the token from the salt in the address, which is all that a server has besides the
  // password.
  EXPECT_EQ(m[1].str(), subsonic_token("pässword", m[2].str()));
  // The password must appear neither percent-encoded nor, in the next check, as raw bytes.
  EXPECT_EQ(url.find("p%C3%A4ssword"), std::string::npos);
  EXPECT_EQ(url.find("pässword"), std::string::npos);

  // Every address has its own salt and so its own token.
  std::set<std::string> salts, tokens;
  // Without extra parameters there are six pairs, `u`, `t`, `s`, `v`, `c` and `f`, so index 1 is
  // the token and index 2 the salt. A salt has 12 characters out of 62, which makes a repeat
  // within 50 addresses practically impossible.
  for (int i = 0; i < 50; ++i) {
    auto pairs = pairs_of(client.endpoint_url("ping", {}));
    ASSERT_EQ(pairs.size(), 6u);
    tokens.insert(pairs[1].second);
    salts.insert(pairs[2].second);
  }
  EXPECT_EQ(salts.size(), 50u);
  EXPECT_EQ(tokens.size(), 50u);
}

// The digests are written out as constants, so this checks the algorithm itself; the test above
// uses `subsonic_token` on its expected side and could not notice a change in it.
TEST(NavidromeClient, TokenIsMd5OfPasswordAndSalt) {
  // The Subsonic API documentation's example.
  EXPECT_EQ(subsonic_token("sesame", "c19b2d"), "26719a1196d2a940705a59634eb18eab");
  // UTF-8 bytes of the password, salt appended without separator.
  EXPECT_EQ(subsonic_token("pässword", "ABCdef123456"), "125c87576a42e3015b9ff4af35e813e1");
}

TEST(NavidromeClient, UnparseableServerAddress) {
  // Three ways to have no scheme, then a user name with no host behind it, then a port above the
  // maximum of 65535.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "unexpected response: invalid server url: relative URL without a base"},
      {"///", "unexpected response: invalid server url: relative URL without a base"},
      {"4533", "unexpected response: invalid server url: relative URL without a base"},
      {"http://user@", "unexpected response: invalid server url: empty host"},
      {"http://music.example:99999", "unexpected response: invalid server url: invalid port number"},
  };
  for (const auto& [server, text] : cases) {
    // Construction stands outside `nd_error_of`: a bad address must be accepted here and reported
    // only once an address is built from it.
    NavidromeClient client(server, kUser, kPassword);
    // All three ways into the client have to give the same text, whether or not they send a
    // request.
    EXPECT_EQ(nd_error_of([&] { client.endpoint_url("ping", {}); }), text) << server;
    EXPECT_EQ(nd_error_of([&] { client.call<nlohmann::json>("ping", {}, ""); }), text) << server;
    EXPECT_EQ(nd_error_of([&] { client.cover_url("al-1", 300); }), text) << server;
  }
}

TEST(NavidromeClient, AddressWithoutHostIsRefusedByTheHttpLayer) {
  // This does parse as a URL, with `localhost` as the scheme and `4533` as the path, so the
  // address check lets it through and the failure comes from the HTTP client.
  NavidromeClient client("localhost:4533", kUser, kPassword);
  EXPECT_EQ(nd_error_of([&] { client.call<nlohmann::json>("ping", {}, ""); }),
            "network error: builder error");
}

TEST(NavidromeClient, CallChecksInOrder) {
  // The replies follow the stages of `call`: HTTP status, body as JSON, envelope, envelope status,
  // wanted member and finally the record. Each reply gets through the stages before its own, so
  // its text shows which stage stopped it.
  TestServer server([](const TestRequest& r) {
    auto body = r.query_value("id").value_or("");
    if (body == "404") return TestReply::status_only(404);
    if (body == "500") return TestReply::status_only(500, "Exploded");
    if (body == "xml") {
      return TestReply::bytes(R"(<?xml version="1.0"?><subsonic-response status="ok"/>)", "text/xml");
    }
    // The first object is valid by itself; the reply fails because of what follows it.
    if (body == "two") return TestReply::json(R"({"a":1} {"b":2})");
    // A byte order mark before otherwise good JSON counts as a decoding error.
    if (body == "bom") return TestReply::json("\xEF\xBB\xBF{\"subsonic-response\":{\"status\":\"ok\"}}");
    if (body == "bare") return TestReply::json(R"({"status":"ok"})");
    if (body == "array") return TestReply::json(R"([{"subsonic-response":{"status":"ok"}}])");
    if (body == "failed") {
      return TestReply::json(
          R"({"subsonic-response":{"status":"failed","error":{"code":40,"message":"Wrong username or password"}}})");
    }
    // An empty message is still a message and is kept, giving "server error: " with nothing behind
    // it. Only a missing or non-string message, as in the next two replies, is replaced by
    // "unknown server error".
    if (body == "failed-empty") {
      return TestReply::json(R"({"subsonic-response":{"status":"failed","error":{"code":0,"message":""}}})");
    }
    if (body == "failed-nomsg") return TestReply::json(R"({"subsonic-response":{"status":"failed","error":{"code":10}}})");
    if (body == "failed-num") {
      return TestReply::json(R"({"subsonic-response":{"status":"failed","error":{"message":42}}})");
    }
    // The status is compared with its exact case, so "OK" is treated like a failure even though
    // the album is there.
    if (body == "OK") return TestReply::json(R"({"subsonic-response":{"status":"OK","album":{}}})");
    if (body == "nostatus") return TestReply::json(R"({"subsonic-response":{"album":{}}})");
    if (body == "notobject") return TestReply::json(R"({"subsonic-response":"ok"})");
    if (body == "nomember") return TestReply::json(ok_envelope());
    // The album has an id but no name, and a name is required: the error comes from the record
    // reader and names the key.
    if (body == "badalbum") return TestReply::json(ok_envelope(R"("album":{"id":"1"})"));
    if (body == "nullalbum") return TestReply::json(ok_envelope(R"("album":null)"));
    // The connection ends after 20 bytes, in the middle of the envelope. This is expected as a
    // transport error and not as broken JSON.
    if (body == "drop") {
      TestReply reply = TestReply::json(ok_envelope(R"("album":{"id":"1","name":"x"})"));
      reply.drop_after = 20;
      return reply;
    }
    // Reached by "good" and by every id without a reply of its own.
    return TestReply::json(ok_envelope(R"("album":{"id":"1","name":"Abbey Road","song":[]})"));
  });
  NavidromeClient client(server.url(), kUser, kPassword);
  // Always asks for `album` as an AlbumDetail, so only the server's reply differs between the
  // cases.
  auto album = [&](const std::string& id) {
    return nd_error_of([&] { client.call<AlbumDetail>("getAlbum", {{"id", id}}, "album"); });
  };
  struct Case {
    std::string id;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"404", "network error: HTTP status client error (404 Not Found)"},
      {"500", "network error: HTTP status server error (500 Exploded)"},
      {"xml", "network error: error decoding response body"},
      {"two", "network error: error decoding response body"},
      {"bom", "network error: error decoding response body"},
      {"drop", "network error: request or response body error"},
      {"bare", "unexpected response: missing subsonic-response envelope"},
      {"array", "unexpected response: missing subsonic-response envelope"},
      {"failed", "server error: Wrong username or password"},
      {"failed-empty", "server error: "},
      {"failed-nomsg", "server error: unknown server error"},
      {"failed-num", "server error: unknown server error"},
      {"OK", "server error: unknown server error"},
      {"nostatus", "server error: unknown server error"},
      {"notobject", "server error: unknown server error"},
      {"nomember", "unexpected response: missing field album"},
      {"badalbum", "unexpected response: missing field `name`"},
      {"nullalbum", "unexpected response: invalid type: null, expected struct AlbumDetail"},
      {"good", "(no error)"},
  };
  for (const auto& c : cases) EXPECT_EQ(album(c.id), c.text) << c.id;

  // The empty reply key takes the whole envelope, with or without members.
  auto envelope = client.call<nlohmann::json>("ping", {{"id", "nomember"}}, "");
  // The result is the object inside `subsonic-response`, not the outer one, so `status` is found
  // directly in it.
  EXPECT_EQ(envelope.at("status"), "ok");
  // Kind and cause are kept apart for callers that need them.
  try {
    client.call<nlohmann::json>("ping", {{"id", "failed"}}, "");
  } catch (const NdError& e) {
    // `cause` is the server's bare message, without the "server error: " that `what` puts in
    // front.
    EXPECT_EQ(e.kind(), NdError::Kind::Server);
    EXPECT_EQ(e.cause(), "Wrong username or password");
  }
  auto good = client.call<AlbumDetail>("getAlbum", {{"id", "good"}}, "album");
  EXPECT_EQ(good.name, "Abbey Road");
}

TEST(NavidromeClient, ConnectionFailureIsANetworkError) {
  // Finds a port on which nobody listens: the zero port in `addr` lets the kernel choose one on
  // bind, `getsockname` reads it back, and closing the socket gives it up again. A connection to
  // it is then refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The kernel reports the port in network byte order, so it has to be converted before it is
  // printed into the address.
  NavidromeClient client("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), kUser, kPassword);
  EXPECT_EQ(nd_error_of([&] { client.call<nlohmann::json>("ping", {}, ""); }),
            "network error: error sending request");
}

TEST(NavidromeClient, ALibraryReplyOverTheLimitIsANetworkError) {
  // Trailing blanks are allowed in JSON, so the reply is valid apart from its size. If the limit
  // did not apply, the call would succeed and the text would be "(no error)".
  const std::string padding(4096, ' ');
  TestServer server([&](const TestRequest&) {
    return TestReply::json(R"({"subsonic-response":{"status":"ok","version":"1.16.1"}})" + padding);
  });
  HttpClientOptions options;
  // 1024 bytes, printed as "1 KiB" in the error; the padding alone is four times that.
  options.max_reply_bytes = 1024;
  NavidromeClient client(server.url(), kUser, kPassword, options);
  EXPECT_EQ(nd_error_of([&] { client.call<nlohmann::json>("ping", {}, ""); }),
            "network error: reply too large (over 1 KiB)");
}

TEST(NavidromeClient, CoverAddressEndsWithIdAndSize) {
  // The address is normalized on the way: scheme and host become lower case, port 80 disappears as
  // the default of http, and the trailing slash is dropped.
  NavidromeClient client("HTTP://Music.Example:80/", kUser, kPassword);
  std::string a = client.cover_url("al-1_0", 300);
  std::string b = client.cover_url("al-1_0", 300);
  // Same id and size, yet another address, because each one is signed with a fresh salt.
  EXPECT_NE(a, b);
  for (const auto& url : {a, b}) {
    // `rfind` with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(url.rfind("http://music.example/rest/getCoverArt?u=zed-user-7781&t=", 0), 0u) << url;
    auto pairs = pairs_of(url);
    // The six signed pairs come first, then `id` and `size`.
    ASSERT_EQ(pairs.size(), 8u);
    EXPECT_EQ(pairs[5], (std::pair<std::string, std::string>{"f", "json"}));
    EXPECT_EQ(pairs[6], (std::pair<std::string, std::string>{"id", "al-1_0"}));
    EXPECT_EQ(pairs[7], (std::pair<std::string, std::string>{"size", "300"}));
  }
  // The size is passed on as given, without clamping: both ends of the 32-bit range come out
  // unchanged.
  EXPECT_EQ(pairs_of(client.cover_url("x", 0)).back().second, "0");
  EXPECT_EQ(pairs_of(client.cover_url("x", 4294967295u)).back().second, "4294967295");
}

// Navidrome's refusals of `stream` and `getCoverArt`: status 200 with an
// error envelope, as JSON or as XML.
constexpr const char* kJsonRefusal =
    R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":40,"message":"Wrong username or password"}}})";
// The message has a quotation mark and an ampersand as XML entities, so a correct text proves that
// the predefined entities are decoded: `Song "x" & co not found`.
constexpr const char* kXmlRefusal =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<subsonic-response xmlns="http://subsonic.org/restapi" status="failed" version="1.16.1">)"
    R"(<error code="70" message="Song &quot;x&quot; &amp; co not found"/></subsonic-response>)";

// The refusal replies shared by the cover and stream tests, by id.
std::optional<TestReply> refusal_reply(const std::string& id) {
  // An id that is not listed gives nullopt, and the calling handler goes on to its own replies.
  if (id == "env-json") return TestReply::json(kJsonRefusal);
  if (id == "env-json-charset") return TestReply::bytes(kJsonRefusal, "application/json; charset=utf-8");
  if (id == "env-xml") return TestReply::bytes(kXmlRefusal, "text/xml; charset=utf-8");
  if (id == "env-nomessage") return TestReply::json(R"({"subsonic-response":{"status":"failed"}})");
  // A successful envelope is no refusal, but it is no image either. It has no entry in
  // kRefusalTexts, and the cover test checks it separately.
  if (id == "env-ok") return TestReply::json(ok_envelope());
  // Has an XML content type but no envelope inside, which shows that the type alone does not
  // decide.
  if (id == "env-garbage") return TestReply::bytes("<html>", "application/xml");
  return std::nullopt;
}

// What each refusal becomes as an NdError text.
const std::vector<std::pair<std::string, std::string>> kRefusalTexts = {
    {"env-json", "server error: Wrong username or password"},
    {"env-json-charset", "server error: Wrong username or password"},
    {"env-xml", "server error: Song \"x\" & co not found"},
    {"env-nomessage", "server error: unknown server error"},
    {"env-garbage", "unexpected response: missing subsonic-response envelope"},
};

TEST(NavidromeClient, FetchCoverGivesAnyImageUnlookedAndRefusesEnvelopes) {
  // The length is given because the data contains zero bytes; as a C string it would end after the
  // first eight.
  std::string image("\x89PNG\r\n\x1a\n\0\0\0binary", 18);
  TestServer server([&](const TestRequest& r) {
    auto id = r.query_value("id").value_or("");
    if (id == "boom") return TestReply::status_only(500);
    if (auto refusal = refusal_reply(id)) return *refusal;
    if (id == "text") return TestReply::bytes("not really an image", "text/plain");
    // The handler checks path and size itself and answers a wrong request with 400, which reaches
    // the test as an error in place of the image.
    if (r.path() != "/rest/getCoverArt" || r.query_value("size") != "512") return TestReply::status_only(400);
    return TestReply::bytes(image, "image/png");
  });
  NavidromeClient client(server.url(), kUser, kPassword);
  auto bytes = client.fetch_cover("al-7", 512);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), image);
  // Neither the content type nor the bytes suggest an image, and still they are handed over as
  // they came.
  auto text = client.fetch_cover("text", 512);
  EXPECT_EQ(std::string(text.begin(), text.end()), "not really an image");
  for (const auto& [id, expected] : kRefusalTexts) {
    if (id == "env-garbage") continue;  // no envelope at all: a cover, as far as anyone can tell
    EXPECT_EQ(nd_error_of([&, id = id] { client.fetch_cover(id, 512); }), expected) << id;
  }
  auto garbage = client.fetch_cover("env-garbage", 512);
  EXPECT_EQ(std::string(garbage.begin(), garbage.end()), "<html>");
  EXPECT_EQ(nd_error_of([&] { client.fetch_cover("env-ok", 512); }),
            "unexpected response: subsonic-response envelope instead of an image");
  EXPECT_EQ(nd_error_of([&] { client.fetch_cover("boom", 512); }),
            "network error: HTTP status server error (500 Internal Server Error)");
}

// Covers of an envelope's content types that are no envelope: SVG (with or
// without a document type declaration, larger than any refusal) and JSON.
TEST(NavidromeClient, CoversOfXmlAndJsonTypesThatAreNoEnvelopePassThrough) {
  const std::string plain = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>)";
  const std::string declared =
      R"(<?xml version="1.0"?><!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" )"
      R"("http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd"><svg xmlns="http://www.w3.org/2000/svg"/>)";
  // Big enough that a client which gathers only a limited beginning to look for an envelope would
  // have to pass on the rest as well.
  const std::string large = "<svg xmlns=\"http://www.w3.org/2000/svg\"><!--" + std::string(200000, 'x') + "--></svg>";
  const std::string json = R"({"not":"an envelope"})";
  const std::map<std::string, std::pair<std::string, std::string>> covers = {
      {"plain", {plain, "image/svg+xml"}},
      {"declared", {declared, "image/svg+xml; charset=utf-8"}},
      {"large", {large, "image/svg+xml"}},
      {"json", {json, "application/json"}},
  };
  TestServer server([&](const TestRequest& r) {
    // `at` throws for an unknown id, so a request that the table does not foresee cannot get a
    // cover by accident.
    const auto& [body, type] = covers.at(r.query_value("id").value_or(""));
    return TestReply::bytes(body, type);
  });
  NavidromeClient client(server.url(), kUser, kPassword);
  for (const auto& [id, cover] : covers) {
    // Declared outside the lambda, because `nd_error_of` returns only the error text and the cover
    // is needed after it.
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(nd_error_of([&, id = id] { bytes = client.fetch_cover(id, 300); }), "(no error)") << id;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), cover.first) << id;
  }
}

// An XML refusal that declares one entity of 8,000 characters and uses it
// 8,000 times in the message: 32 KB that would expand to a 64 MB text.
std::string entity_refusal() {
  // The entity is declared inside the document type declaration, the very part that the client
  // refuses; it needs no outside file.
  std::string body = R"(<?xml version="1.0"?><!DOCTYPE subsonic-response [<!ENTITY e ")" +
                     std::string(8000, 'A') + R"(">]><subsonic-response status="failed"><error code="0" message=")";
  // Each use costs three bytes, 24,000 in all, next to the 8,000 of the declaration.
  for (int i = 0; i < 8000; ++i) body += "&e;";
  return body + R"("/></subsonic-response>)";
}

// A message that tries to clear the screen, retitle the terminal and fill
// the log; and how it reads once made printable.
const std::string kHostileMessage = "\x1b[2J\x1b]0;owned\x07\xc2\x9b" + std::string(60000, 'B');
const std::string kPrintedMessage = "\\x1b[2J\\x1b]0;owned\\x07\\u009bBBB";

bool has_control_character(const std::string& text) {
  // The cast keeps UTF-8 bytes from 0x80 up from being negative where `char` is signed; they would
  // then count as control characters.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// What a server says on its way to an error text or a log line: no entity
// is ever expanded, and every text is cut short and made printable.
TEST(NavidromeClient, HostileRefusalsCostLittleAndSayLittle) {
  TestServer server([](const TestRequest& r) {
    auto id = r.query_value("id").value_or("");
    if (id == "entities") return TestReply::bytes(entity_refusal(), "text/xml");
    // Declares no entity at all: the declaration by itself is enough for the refusal.
    if (id == "declared") {
      return TestReply::bytes(R"(<!DOCTYPE subsonic-response><subsonic-response status="failed">)"
                              R"(<error code="0" message="x"/></subsonic-response>)",
                              "application/xml");
    }
    if (id == "long-json") {
      // `dump` writes the control characters as JSON escapes, so they become real characters again
      // only when the client parses the reply.
      nlohmann::json refusal{{"subsonic-response", {{"status", "failed"}, {"error", {{"message", kHostileMessage}}}}}};
      return TestReply::json(refusal.dump());
    }
    if (id == "long-xml") {
      // The line break and U+009B arrive as character references, so they too come into being only
      // after decoding and must be made printable afterwards.
      return TestReply::bytes(R"(<subsonic-response status="failed"><error message="&#xd;&#xa;&#x9b;)" +
                                  std::string(60000, 'B') + R"("/></subsonic-response>)",
                              "text/xml");
    }
    // Serves the id "reason": here the text is in the reason phrase of the status line, outside
    // any body.
    return TestReply::status_only(404, kHostileMessage.substr(0, 5000));
  });
  NavidromeClient client(server.url(), kUser, kPassword);
  const std::string kDeclaration = "unexpected response: document type declaration in a subsonic-response envelope";
  // The whole text, or a part of it for those that are cut.
  const std::map<std::string, std::pair<std::string, bool>> expected = {
      {"entities", {kDeclaration, false}},
      {"declared", {kDeclaration, false}},
      {"long-json", {"server error: " + kPrintedMessage, true}},
      {"long-xml", {"server error: \\r\\n\\u009bBBB", true}},
      {"reason", {"network error: HTTP status client error (404 " + kPrintedMessage, true}},
  };
  for (const auto& [id, text] : expected) {
    const auto& [wanted, cut] = text;
    const auto started = std::chrono::steady_clock::now();
    std::string cover_error = nd_error_of([&, id = id] { client.fetch_cover(id, 300); });
    // Expanding the entities takes seconds; refusing them, a round trip.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << id;
    ::testing::internal::CaptureStderr();
    // The buffer is a throwaway, as only the log line is of interest here.
    client.stream_song_into(id, StreamBuf());
    std::string log = ::testing::internal::GetCapturedStderr();
    // Exactly one line break, at the end of the entry, so a server's message cannot add log lines
    // of its own.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << id;
    // The final line break is cut off first; it is below 0x20 and would count as a control
    // character in the check.
    for (const auto& said : {cover_error, log.substr(0, log.size() - 1)}) {
      EXPECT_LE(said.size(), 1100u) << id;
      EXPECT_FALSE(has_control_character(said)) << id;
      // The mark must be there when the text was shortened and must be absent when it was not.
      EXPECT_EQ(said.find("\u2026 (cut)") != std::string::npos, cut) << id << ": " << said.substr(0, 200);
    }
    if (cut) {
      // Compares the beginning only, so the exact place of the cut is left open; the size check
      // above bounds it.
      EXPECT_TRUE(cover_error.starts_with(wanted)) << id << ": " << cover_error.substr(0, 200);
    } else {
      EXPECT_EQ(cover_error, wanted);
      EXPECT_EQ(log, "stream: download error: " + wanted + "\n");
    }
  }
}

// One cover on screen must not be able to cost any amount of memory.
TEST(NavidromeClient, CoverLargerThanTheLimitFails) {
  // 33 MiB, one more than the limit of 32.
  const std::string huge((33u << 20), 'x');
  TestServer server([&](const TestRequest& r) {
    TestReply reply = TestReply::bytes(huge, "image/jpeg");
    if (r.query_value("id") == "chunked") reply.framing = TestReply::Framing::Chunked;
    // The header announces the full 33 MiB while the next line leaves only ten bytes to send. The
    // expected text can therefore come only from the announced length, before the body has been
    // read.
    if (r.query_value("id") == "declared") reply.declared_length = huge.size();
    if (r.query_value("id") == "declared") reply.body.resize(10);
    return reply;
  });
  NavidromeClient client(server.url(), kUser, kPassword);
  // "sized" keeps the reply as built; "chunked" announces no length, so there the client has to
  // count while it reads.
  for (std::string id : {"sized", "chunked", "declared"}) {
    EXPECT_EQ(nd_error_of([&] { client.fetch_cover(id, 300); }),
              "unexpected response: cover image larger than 32 MiB")
        << id;
  }
}

// What a reader gets out of a buffer: the bytes up to the end or the failure, which of the two it
// was, and the length known at that point.
struct Drained {
  std::string bytes;
  bool failed = false;
  std::optional<std::uint64_t> total;
};

// Reads until the buffer ends or fails. The tests call it after the download function has
// returned, so it does not depend on another thread to finish.
Drained drain(const StreamBuf& buf) {
  Drained out;
  StreamReader reader(buf);
  std::uint8_t chunk[4096];
  for (;;) {
    auto n = reader.read(chunk, sizeof chunk);
    // An empty result is a failure, whereas 0 bytes is the regular end. Bytes read before a
    // failure are kept in `out`.
    if (!n) {
      out.failed = true;
      break;
    }
    if (n.value() == 0) break;
    out.bytes.append(reinterpret_cast<const char*>(chunk), n.value());
  }
  out.total = reader.byte_len();
  return out;
}

std::string song_bytes(std::size_t n) {
  std::string s(n, '\0');
  // The pattern repeats only every 251 bytes, a prime, so a lost or repeated block of the usual
  // power-of-two sizes shows up in a comparison. Index 8 gives 248, and index 9 gives 279 % 251 =
  // 28.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 % 251);
  return s;
}

TEST(NavidromeClient, StreamSongOutcomes) {
  const std::string song = song_bytes(300000);
  TestServer server([&](const TestRequest& r) {
    auto id = r.query_value("id").value_or("");
    if (r.path() != "/rest/stream") return TestReply::status_only(400);
    if (id == "missing") return TestReply::status_only(404);
    if (auto refusal = refusal_reply(id)) return *refusal;
    TestReply reply = TestReply::bytes(song, "audio/mpeg");
    if (id == "chunked") reply.framing = TestReply::Framing::Chunked;
    // Less than the song's 300,000 bytes, so the end comes early and must be told apart from a
    // complete song.
    if (id == "drop") reply.drop_after = 100000;
    // A reply of no bytes counts as a complete, empty song and not as a failure.
    if (id == "empty") reply.body.clear();
    return reply;
  });
  NavidromeClient client(server.url(), kUser, kPassword);
  struct Case {
    std::string id;
    std::string stderr_text;
    std::size_t bytes;
    bool failed;
    // What the buffer says the failure was, worded as the commands would.
    std::string failure;
  };
  // The log says "request failed" when no usable reply began and "download error" when the trouble
  // came after that. The buffer's own text carries the NdError wording instead, so each case lists
  // both.
  std::vector<Case> cases = {
      {"whole", "", song.size(), false, ""},
      {"chunked", "", song.size(), false, ""},
      {"empty", "", 0, false, ""},
      {"missing", "stream: request failed: HTTP status client error (404 Not Found)\n", 0, true,
       "network error: HTTP status client error (404 Not Found)"},
      {"drop", "stream: download error: request or response body error\n", 100000, true,
       "network error: request or response body error"},
  };
  for (const auto& [id, text] : kRefusalTexts) {
    // A refusal comes with status 200 and is found only in the body, hence "download error". Its
    // zero bytes matter: the envelope must not get into the buffer as if it were audio.
    cases.push_back({id, "stream: download error: " + text + "\n", 0, true, text});
  }
  for (const auto& c : cases) {
    StreamBuf buf;
    ::testing::internal::CaptureStderr();
    // Returns when the download is over, so the log, the failure text and the buffer are all final
    // on the next lines.
    client.stream_song_into(c.id, buf);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text) << c.id;
    EXPECT_EQ(buf.failure(), c.failure) << c.id;
    Drained d = drain(buf);
    EXPECT_EQ(d.failed, c.failed) << c.id;
    EXPECT_EQ(d.bytes.size(), c.bytes) << c.id;
    // After a break the bytes received so far must still be the unaltered beginning of the song.
    EXPECT_EQ(d.bytes, song.substr(0, c.bytes)) << c.id;
    if (!c.failed) {
      EXPECT_EQ(d.total, c.bytes) << c.id;
    }
  }

  StreamBuf bad;
  // With an empty address no request can be made, but the buffer must be marked as failed all the
  // same, or a reader would go on waiting for data.
  NavidromeClient nowhere("", kUser, kPassword);
  ::testing::internal::CaptureStderr();
  nowhere.stream_song_into("1", bad);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "stream: bad url: unexpected response: invalid server url: relative URL without a base\n");
  EXPECT_TRUE(drain(bad).failed);
  EXPECT_EQ(bad.failure(), "unexpected response: invalid server url: relative URL without a base");

  // A server that is gone.
  std::string gone_url = server.url();
  // The address was copied before the stop. Only the beginnings of the texts are compared, as the
  // detail behind them is not the point here.
  server.stop();
  StreamBuf unanswered;
  ::testing::internal::CaptureStderr();
  NavidromeClient(gone_url, kUser, kPassword).stream_song_into("1", unanswered);
  const std::string gone_log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(gone_log.rfind("stream: request failed: ", 0), 0u) << gone_log;
  EXPECT_EQ(unanswered.failure().rfind("network error: ", 0), 0u) << unanswered.failure();
}

// A song is held in memory while it plays: one that would pass the
// buffer's limit fails its download, whether its length is announced or not.
TEST(NavidromeClient, SongLargerThanTheBufferFails) {
  constexpr std::uint64_t kLimit = 64 * 1024;
  // Three times the limit of 65,536 bytes, so the song cannot fit.
  const std::string song = song_bytes(3 * kLimit);
  TestServer server([&](const TestRequest& r) {
    TestReply reply = TestReply::bytes(song, "audio/flac");
    if (r.query_value("id") == "chunked") reply.framing = TestReply::Framing::Chunked;
    // Small pieces let the limit be crossed in the course of the download and not by one large
    // write.
    reply.piece = 4096;
    return reply;
  });
  NavidromeClient client(server.url(), kUser, kPassword);
  for (std::string id : {"sized", "chunked"}) {
    StreamBuf buf(kLimit);
    ::testing::internal::CaptureStderr();
    client.stream_song_into(id, buf);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "stream: download error: reply too large (over 64 KiB)\n")
        << id;
    Drained d = drain(buf);
    EXPECT_TRUE(d.failed) << id;
    // How much was stored before the failure is left open: an announced length can be refused at
    // once, while a chunked reply fills the buffer first. It may not pass the limit and must be
    // the song's beginning.
    EXPECT_LE(d.bytes.size(), kLimit) << id;
    EXPECT_EQ(d.bytes, song.substr(0, d.bytes.size())) << id;
    // A song that was cut off must not be offered as a complete one.
    EXPECT_FALSE(buf.completed_bytes()) << id;
  }
}

TEST(NavidromeClient, StreamTotalComesFromTheHeadOrTheEnd) {
  const std::string song = song_bytes(50000);
  TestServer server([&](const TestRequest& r) {
    TestReply reply = TestReply::bytes(song, "audio/flac");
    if (r.query_value("id") == "chunked") reply.framing = TestReply::Framing::Chunked;
    // After 1000 bytes the server pauses for half a second. In that pause the first byte is
    // readable but the download has not ended, which is the moment this test looks at.
    reply.stall_after = 1000;
    reply.stall = std::chrono::milliseconds(500);
    return reply;
  });
  NavidromeClient client(server.url(), kUser, kPassword);
  for (std::string id : {"sized", "chunked"}) {
    StreamBuf buf;
    // On its own thread because `stream_song_into` blocks until the end, while the reader has to
    // look in the middle.
    std::thread download([&] { client.stream_song_into(id, buf); });
    StreamReader reader(buf);
    std::uint8_t first = 0;
    ASSERT_TRUE(reader.read(&first, 1));  // waits for the first piece
    if (id == "sized") {
      // The length from the reply's header is known as soon as data arrives; a chunked reply has
      // none, so the length stays empty until the end.
      EXPECT_EQ(reader.byte_len(), song.size());
    } else {
      EXPECT_FALSE(reader.byte_len());
    }
    // Waiting for the download here makes the final length certain before it is compared.
    download.join();
    EXPECT_EQ(reader.byte_len(), song.size()) << id;
  }
}

TEST(NavidromeClient, StalledStreamFails) {
  TestServer server([](const TestRequest&) {
    TestReply reply = TestReply::bytes(song_bytes(1000), "audio/mpeg");
    reply.stall_after = 100;
    // Far longer than the client's limit of one second set below, so it is the client that gives
    // up.
    reply.stall = std::chrono::seconds(60);
    return reply;
  });
  HttpClientOptions options;
  options.stream_stall_timeout = std::chrono::seconds(1);
  NavidromeClient client(server.url(), kUser, kPassword, options);
  StreamBuf buf;
  ::testing::internal::CaptureStderr();
  client.stream_song_into("1", buf);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "stream: download error: request or response body error: operation timed out\n");
  Drained d = drain(buf);
  EXPECT_TRUE(d.failed);
  // The bytes from before the stall stay readable although the stream has failed.
  EXPECT_EQ(d.bytes.size(), 100u);
}

TEST(NavidromeClient, NoFailureTextCarriesCredentials) {
  TestServer server([](const TestRequest& r) {
    auto id = r.query_value("id").value_or("");
    if (id == "404") return TestReply::status_only(404);
    // Redirects each request to its own address, credentials included, so following it never ends.
    // Such an error could easily quote the address it gave up on.
    if (id == "loop") return TestReply::redirect(r.target);
    if (id == "xml") return TestReply::bytes(kXmlRefusal, "text/xml");
    TestReply reply = TestReply::bytes(song_bytes(5000));
    reply.drop_after = 10;
    return reply;
  });
  NavidromeClient client(server.url(), kUser, kPassword);
  std::vector<std::string> texts;
  ::testing::internal::CaptureStderr();
  // Each id goes through an ordinary call, a cover and a stream. That gives eight caught texts,
  // and the four stream reports are added as one captured text after the loop.
  for (std::string id : {"404", "loop", "xml", "drop"}) {
    texts.push_back(nd_error_of([&] { client.call<nlohmann::json>("getSong", {{"id", id}}, "song"); }));
    texts.push_back(nd_error_of([&] { client.fetch_cover(id, 300); }));
    client.stream_song_into(id, StreamBuf());
  }
  texts.push_back(::testing::internal::GetCapturedStderr());
  std::set<std::string> secrets = {kUser, kPassword};
  // Token and salt are new for each request, so they are taken from what the server actually
  // received.
  for (const auto& request : server.requests()) {
    // The fallback must not be empty: an empty string is found in every text and would fail the
    // search below.
    secrets.insert(request.query_value("t").value_or("missing-t"));
    secrets.insert(request.query_value("s").value_or("missing-s"));
    EXPECT_EQ(request.query_value("u"), kUser);
  }
  // Every request failed, the XML cover too (an envelope is no image).
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "(no error)"), 0);
  for (const auto& text : texts) {
    // The server's address has no place in the texts either.
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

TEST(NavidromeClient, CopiesShareOnePoolAcrossThreads) {
  TestServer server([](const TestRequest& r) {
    // The folder id in the reply echoes the `n` of the request, so each reply can be matched to
    // the call that asked for it.
    return TestReply::json(ok_envelope(R"("musicFolders":{"musicFolder":[{"id":)" +
                                       r.query_value("n").value_or("0") + "}]}"));
  });
  NavidromeClient original(server.url(), kUser, kPassword);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    // Each thread has its own copy, made in the capture. It is const inside the lambda, so `call`
    // has to work on a const client.
    threads.emplace_back([copy = original, &good, t] {
      for (int i = 0; i < 10; ++i) {
        // The numbers do not overlap between threads: thread 2 asks for 200 to 209. A reply handed
        // to the wrong caller would not match.
        auto n = static_cast<std::uint32_t>(t * 100 + i);
        auto folders = copy.call<nlohmann::json>("getMusicFolders", {{"n", std::to_string(n)}}, "musicFolders");
        if (folders["musicFolder"][0]["id"] == n) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Four threads with ten calls each, counted only when the right id came back.
  EXPECT_EQ(good.load(), 40);
  // At most one connection per thread for 40 requests, so connections are reused and not opened
  // for each call.
  EXPECT_LE(server.connection_count(), 4u);
}

TEST(FolderSet, OneRequestPerChosenFolder) {
  using Set = FolderSet;
  // No choice and an empty choice mean the same: one entry without a folder, so that a single
  // request still goes out instead of none.
  EXPECT_EQ(folder_set(std::nullopt), (Set{std::nullopt}));
  EXPECT_EQ(folder_set(std::vector<std::uint32_t>{}), (Set{std::nullopt}));
  EXPECT_EQ(folder_set(std::vector<std::uint32_t>{3, 1, 3}), (Set{3u, 1u, 3u}));
}

}  // namespace
}  // namespace vt
