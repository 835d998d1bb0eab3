/*
 * Drives fetch_lrclib against scripted HTTP replies and checks both the lyrics it returns and the
 * requests it made. The lookup asks the exact address first, then the search, then the second
 * service, and stops at the first usable text. A test fills in the script, calls fetch, and then
 * reads the recorded targets, whose number tells how far the lookup went: one, two or three
 * requests. The last test feeds bytes straight to the reply readers without a server.
 */
#include "lyrics/lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lyrics/service_replies.h"
#include "net/tests/support/test_server.h"

namespace vt {
namespace {

using testing::TestReply;
using testing::TestRequest;
using testing::TestServer;

// Both public services on one loopback server; each path answers from the
// script, anything unscripted with 404.
struct Services {
  // Keys are paths without the query, still percent-encoded. The map stands before the server
  // because members are destroyed in reverse order: the server, whose handler reads the map, goes
  // first.
  std::map<std::string, std::function<TestReply(const TestRequest&)>> script;
  // The handler holds this object's address, so a Services must stay where it was built and not be
  // copied or moved.
  TestServer server{[this](const TestRequest& r) {
    auto it = script.find(r.path());
    return it == script.end() ? TestReply::status_only(404) : it->second(r);
  }};

  // Both services share one address, so the second gets the prefix "/ovh" to keep its paths apart
  // from "/api/...".
  LyricsServices settings() const {
    LyricsServices s{server.url(), server.url() + "/ovh", "Vantorin (https://example.test/vantorin)"};
    s.request_timeout = std::chrono::milliseconds(2000);
    s.connect_timeout = std::chrono::milliseconds(1000);
    return s;
  }
  // Full request targets, query included, in the order the server recorded them.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.target);
    return out;
  }
  std::optional<std::vector<StructuredLyrics>> fetch(const std::string& artist, const std::string& title,
                                                     const std::string& album = "",
                                                     std::optional<std::uint32_t> duration = std::nullopt) {
    return fetch_lrclib(artist, title, album, duration, settings());
  }
};

TestReply json(std::string body, int status = 200) { return TestReply::json(std::move(body), status); }

// "nothing" is not JSON, so a lookup without a result cannot be mistaken for an empty list of
// blocks, which would print as "[]".
std::string text(const std::optional<std::vector<StructuredLyrics>>& blocks) {
  return blocks ? to_json_text(*blocks) : std::string("nothing");
}

TEST(LyricsLookup, ExactLookupAnswersFirst) {
  Services s;
  s.script["/api/get"] = [](const TestRequest&) {
    return json(R"({"id":1,"syncedLyrics":"[00:01.00]one","plainLyrics":"one","instrumental":false})");
  };
  auto found = s.fetch("Les \xC3\x89toiles", "Song & Dance", "", 215);
  // One reply with both texts gives two blocks, the timed one first: "[00:01.00]" becomes 1000 ms,
  // while the plain line has a null start.
  EXPECT_EQ(text(found),
            R"([{"synced":true,"line":[{"start":1000,"value":"one"}]},{"synced":false,"line":[{"start":null,"value":"one"}]}])");
  // The query is form-encoded: a space becomes "+", "&" becomes "%26", and the two UTF-8 bytes of
  // the accented letter are escaped one by one. The empty album is left out altogether.
  ASSERT_EQ(s.targets(), std::vector<std::string>{
                             "/api/get?artist_name=Les+%C3%89toiles&track_name=Song+%26+Dance&duration=215"});
  auto request = s.server.requests().front();
  EXPECT_EQ(request.header("User-Agent").value_or(""), "Vantorin (https://example.test/vantorin)");
}

TEST(LyricsLookup, ExactLookupQueryCarriesAlbumWhenNotEmpty) {
  Services s;
  // Only a truly empty album is dropped: two spaces are still sent, as "++". An empty artist is
  // sent too, and leaves an empty segment in the second service's path.
  s.fetch("", "T", "  ");
  s.fetch("A", "T", "An Album", std::nullopt);
  auto targets = s.targets();
  // Nothing is scripted, so the first fetch goes through all three addresses and index 3 is the
  // first request of the second fetch. The assertion ends the test before a short list is indexed.
  ASSERT_GE(targets.size(), 4u);
  EXPECT_EQ(targets[0], "/api/get?artist_name=&track_name=T&album_name=++");
  EXPECT_EQ(targets[1], "/api/search?track_name=T&artist_name=");
  EXPECT_EQ(targets[2], "/ovh/v1//T");
  EXPECT_EQ(targets[3], "/api/get?artist_name=A&track_name=T&album_name=An+Album");
}

// Each way the exact lookup can give nothing moves on to the search.
TEST(LyricsLookup, ExactLookupMovesOn) {
  const std::vector<std::pair<const char*, TestReply>> cases = {
      {"404", json(R"({"syncedLyrics":"[00:01]x"})", 404)},
      {"both texts null", json(R"({"syncedLyrics":null,"plainLyrics":null})")},
      {"both texts blank", json(R"({"syncedLyrics":" \n","plainLyrics":"\u3000"})")},
      {"no texts", json(R"({"id":5})")},
      {"not JSON", json("<html>busy</html>")},
      {"trailing garbage", json(R"({"plainLyrics":"x"} x)")},
      {"repeated key", json(R"({"plainLyrics":"x","plainLyrics":"y"})")},
      {"text of the wrong kind", json(R"({"plainLyrics":5})")},
      {"an array", json(R"([{"plainLyrics":"x"}])")},
  };
  for (const auto& [name, reply] : cases) {
    Services s;
    // The lambda refers to the entry in the case list, which outlives the server of this round.
    s.script["/api/get"] = [&reply = reply](const TestRequest&) { return reply; };
    s.script["/api/search"] = [](const TestRequest&) { return json(R"([{"plainLyrics":"from search"}])"); };
    EXPECT_EQ(text(s.fetch("A", "T")), R"([{"synced":false,"line":[{"start":null,"value":"from search"}]}])")
        << name;
    // Two requests mean that the search was asked exactly once and the second service not at all.
    EXPECT_EQ(s.targets().size(), 2u) << name;
  }
}

// Lyrics are a few kilobytes: a service that sends more than the limit is
// passed over like one that failed, and nothing of its reply is kept.
TEST(LyricsLookup, AReplyOverTheLimitMovesOn) {
  // White space may follow a JSON value, so the padded replies stay readable and only their size
  // can reject them. The padding alone fills the limit, and the JSON before it goes over.
  const std::string padding(kMaxLyricsReplyBytes, ' ');
  Services s;
  s.script["/api/get"] = [&](const TestRequest&) {
    return json(R"({"plainLyrics":"from the exact lookup"})" + padding);
  };
  s.script["/api/search"] = [&](const TestRequest&) { return json(R"([{"plainLyrics":"from search"}])" + padding); };
  s.script["/ovh/v1/A/T"] = [](const TestRequest&) { return json(R"({"lyrics":"from the second service"})"); };
  EXPECT_EQ(text(s.fetch("A", "T")), R"([{"synced":false,"line":[{"start":null,"value":"from the second service"}]}])");
  EXPECT_EQ(s.targets().size(), 3u);
}

// Text that is not blank but has no time tags counts as an answer: a synced block without lines.
// One request shows that neither the search nor the second service was tried.
TEST(LyricsLookup, UnreadableTimedTextStillEndsTheLookup) {
  Services s;
  s.script["/api/get"] = [](const TestRequest&) { return json(R"({"syncedLyrics":"no tags here","plainLyrics":null})"); };
  EXPECT_EQ(text(s.fetch("A", "T")), R"([{"synced":true,"line":[]}])");
  EXPECT_EQ(s.targets().size(), 1u);
}

// An entry with timed text beats an earlier one with plain text only, and brings its own plain
// text "p" rather than "plain only". Status 500 does not matter here, whereas the exact lookup
// turns down a 404 with good lyrics.
TEST(LyricsLookup, SearchChoosesTheFirstTimedEntryWhateverTheStatus) {
  Services s;
  s.script["/api/search"] = [](const TestRequest&) {
    return json(R"([{"plainLyrics":"plain only"},{"syncedLyrics":"[00:02]timed","plainLyrics":"p"},
                    {"syncedLyrics":"[00:03]later"}])",
                500);
  };
  EXPECT_EQ(text(s.fetch("A", "T")),
            R"([{"synced":true,"line":[{"start":2000,"value":"timed"}]},{"synced":false,"line":[{"start":null,"value":"p"}]}])");
  EXPECT_EQ(s.targets(), (std::vector<std::string>{"/api/get?artist_name=A&track_name=T",
                                                   "/api/search?track_name=T&artist_name=A"}));
}

// With no timed text in any entry, the first entry whose plain text is not blank is used. Blank
// timed text counts as missing.
TEST(LyricsLookup, SearchFallsBackToPlainEntries) {
  Services s;
  s.script["/api/search"] = [](const TestRequest&) {
    return json(R"([{"syncedLyrics":"  ","plainLyrics":""},{"plainLyrics":"second"}])");
  };
  EXPECT_EQ(text(s.fetch("A", "T")), R"([{"synced":false,"line":[{"start":null,"value":"second"}]}])");
}

// The search array is read as a whole: one entry with a number for its text discards the good
// entry before it too.
TEST(LyricsLookup, SearchWithoutTextMovesToTheSecondService) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty array", "[]"},
      {"blank entries", R"([{"syncedLyrics":" ","plainLyrics":"\n"},{"id":3}])"},
      {"one unreadable entry", R"([{"plainLyrics":"x"},{"plainLyrics":7}])"},
      {"an object", R"({"plainLyrics":"x"})"},
  };
  for (const auto& [name, body] : cases) {
    Services s;
    s.script["/api/search"] = [&body = body](const TestRequest&) { return json(body); };
    // The slash in the artist arrives as "%2F", so the name stays one path segment. The "\r\n" in
    // the lyrics is a single line end and gives two lines.
    s.script["/ovh/v1/Up%2FDown/A.B.C."] = [](const TestRequest&) { return json(R"({"lyrics":"la\r\nla"})"); };
    EXPECT_EQ(text(s.fetch("Up/Down", "A.B.C.")),
              R"([{"synced":false,"line":[{"start":null,"value":"la"},{"start":null,"value":"la"}]}])")
        << name;
  }
}

// Path segments are encoded differently from the queries above: a space becomes "%20", not "+",
// and a real plus sign becomes "%2B".
TEST(LyricsLookup, SecondServicePathEncoding) {
  EXPECT_EQ(urlencoding("Les \xC3\x89toiles"), "Les%20%C3%89toiles");
  EXPECT_EQ(urlencoding("Up/Down"), "Up%2FDown");
  EXPECT_EQ(urlencoding("a-b.c_d~e+f"), "a-b.c_d~e%2Bf");
  EXPECT_EQ(urlencoding(""), "");
  Services s;
  // Left bare, "?" would start a query and "#" a fragment, and the title would be cut off after
  // "x".
  s.fetch("Les \xC3\x89toiles", "x?y#z");
  ASSERT_EQ(s.targets().size(), 3u);
  EXPECT_EQ(s.targets()[2], "/ovh/v1/Les%20%C3%89toiles/x%3Fy%23z");
}

TEST(LyricsLookup, DotSegmentNamesAreNotLookedUpOnTheSecondService) {
  Services s;
  // Where the dot segments would lead.
  s.script["/ovh/T"] = [](const TestRequest&) { return json(R"({"lyrics":"another resource"})"); };
  s.script["/ovh/v1/A/"] = [](const TestRequest&) { return json(R"({"lyrics":"another resource"})"); };
  // Resolved as a path, "/ovh/v1/../T" is "/ovh/T" and "/ovh/v1/A/." is "/ovh/v1/A/", so a request
  // for either name would find the scripted wrong answer.
  EXPECT_FALSE(s.fetch("..", "T"));
  EXPECT_FALSE(s.fetch("A", "."));
  // Two requests for each fetch, the exact lookup and the search.
  EXPECT_EQ(s.targets().size(), 4u);
  // Longer runs of dots are ordinary names.
  s.script["/ovh/v1/A/..."] = [](const TestRequest&) { return json(R"({"lyrics":"dots"})"); };
  EXPECT_TRUE(s.fetch("A", "..."));
}

// The second service is the last resort, so each failure here ends the whole lookup without a
// result after three requests.
TEST(LyricsLookup, SecondServiceFailuresGiveNothing) {
  const std::vector<std::pair<const char*, TestReply>> cases = {
      {"404", json(R"({"lyrics":"x"})", 404)},
      {"no lyrics", json(R"({"error":"No lyrics found"})")},
      {"null lyrics", json(R"({"lyrics":null})")},
      {"blank lyrics", json(R"({"lyrics":" \r\n "})")},
      {"garbage", json("lyrics!")},
  };
  for (const auto& [name, reply] : cases) {
    Services s;
    s.script["/ovh/v1/A/T"] = [&reply = reply](const TestRequest&) { return reply; };
    EXPECT_FALSE(s.fetch("A", "T")) << name;
    EXPECT_EQ(s.targets().size(), 3u) << name;
  }
}

TEST(LyricsLookup, StalledServiceIsAbandonedWithinItsBound) {
  Services s;
  s.script["/api/get"] = [](const TestRequest&) {
    TestReply r = json(R"({"plainLyrics":"too late"})");
    r.stall_before_head = true;
    r.stall = std::chrono::milliseconds(5000);
    return r;
  };
  s.script["/api/search"] = [](const TestRequest&) { return json(R"([{"plainLyrics":"in time"}])"); };
  // The fetch helper uses the standard settings, so this test changes a copy and calls
  // fetch_lrclib itself.
  auto settings = s.settings();
  settings.request_timeout = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  auto found = fetch_lrclib("A", "T", "", std::nullopt, settings);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(text(found), R"([{"synced":false,"line":[{"start":null,"value":"in time"}]}])");
  // The bound lies well above the 300 ms timeout, to allow for a slow machine, and well below the
  // 5000 ms stall, so waiting the stall out would fail.
  EXPECT_LT(took, std::chrono::milliseconds(3000));
}

TEST(LyricsLookup, UnreachableServicesGiveNothing) {
  std::string dead;
  {
    // The server lives only for this block. Its address is kept to have one where nothing answers
    // any more.
    TestServer closed([](const TestRequest&) { return TestReply::status_only(500); });
    dead = closed.url();
  }
  LyricsServices settings{dead, dead, "Vantorin (x)"};
  EXPECT_FALSE(fetch_lrclib("A", "T", "", 1, settings));
  // Addresses that cannot be parsed must also end as no result, not as an exception out of the
  // lookup.
  LyricsServices unparsable{"not a url", "::", "Vantorin (x)"};
  EXPECT_FALSE(fetch_lrclib("A", "T", "", 1, unparsable));
}

TEST(LyricsReplies, ReadingRules) {
  // The span only borrows the characters. That holds here because the string literals passed in
  // last as long as the program.
  auto bytes = [](std::string_view s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  // The inner "plainLyrics" holds a number but sits under an unknown key, so it is skipped and
  // neither clashes with the outer one nor makes the reply unreadable.
  auto r = read_lrclib_response(bytes(R"( {"syncedLyrics":null,"plainLyrics":"x","extra":{"plainLyrics":1}} )"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->syncedLyrics);
  EXPECT_EQ(r->plainLyrics.value_or(""), "x");
  // Repeats of unknown keys are harmless; of known keys, fatal.
  EXPECT_TRUE(read_lrclib_response(bytes(R"({"id":1,"id":2})")));
  // The repeat is fatal even though its second value is null.
  EXPECT_FALSE(read_lrclib_response(bytes(R"({"syncedLyrics":"a","syncedLyrics":null})")));
  EXPECT_FALSE(read_lrclib_search(bytes(R"([{"plainLyrics":"a"},{"plainLyrics":"a","plainLyrics":"b"}])")));
  // A byte-order mark is not white space, so the reply does not begin with a JSON value.
  EXPECT_FALSE(read_lrclib_response(bytes("\xEF\xBB\xBF{}")));
  EXPECT_FALSE(read_fallback_reply(bytes(R"({"lyrics":["x"]})")));
  EXPECT_FALSE(read_fallback_reply(bytes("")));
}

}  // namespace
}  // namespace vt
