/*
 * Tests the URL parser and form encoder in two ways: against the answers of node's URL class over
 * a shared JSON case list, and against tables written out here. The differential test runs a node
 * script through a pipe, pairs its answers with the cases by index and compares every component,
 * except where a local table overrides node. The other tests fix error messages, accessors, query
 * appending and the handling of ill-formed UTF-8.
 */
#include "net/url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "net/form_urlencoded.h"

namespace vt {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

const std::string kTestDir = std::string(VT_SOURCE_DIR) + "/src/net/tests";

// A stream from popen must be closed with pclose, which also waits for the child process. Its exit
// status is dropped, so a failed run is noticed only through its output.
struct PipeCloser {
  void operator()(FILE* f) const { pclose(f); }
};

// Runs node's URL class over the case list and gives its answers.
nlohmann::json reference_answers(const std::string& cases_file) {
  // The single quotes keep paths with spaces whole when the shell splits the command.
  const std::string command =
      "node '" + kTestDir + "/url_reference.mjs' '" + cases_file + "'";
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  // Becomes a JSON null. Like the discarded value that the parse below gives for empty or broken
  // output, it is not an array, so the caller's one check catches both.
  if (!pipe) return nullptr;
  std::string output;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0) output.append(chunk, n);
  return nlohmann::json::parse(output, nullptr, /*allow_exceptions=*/false);
}

// The JavaScript class reports an empty search both for no query and for a bare "?", while Url
// tells the two apart, so both are folded to an empty string here.
std::string search_of(const Url& url) {
  return url.query() && !url.query()->empty() ? "?" + *url.query() : "";
}
std::string hash_of(const Url& url) {
  return url.fragment() && !url.fragment()->empty() ? "#" + *url.fragment() : "";
}

// Cases (as their compact JSON) where node's URL class departs from the URL
// Standard and the web-platform-tests' expectations: the standard's answer,
// an href or "failure".
const std::map<std::string, std::string> kReferenceIsWrong = {
    // A label that begins with a digit in a right-to-left domain breaks the
    // bidi rule, which the standard's domain-to-ASCII checks; node skips it.
    {"\"http://1\u0627.com\"", "failure"},
    // A base with an opaque path takes nothing but a fragment; node resolves
    // other references against it as if its path were hierarchical.
    {R"(["=x","foo:bar"])", "failure"},
    {R"(["///x","foo:bar"])", "failure"},
    // ".." at the end of a path leaves an empty last segment, "/", in every
    // scheme; node drops it for non-special schemes.
    {R"("foo://h/..")", "foo://h/"},
    {R"(["..","foo://h/a"])", "foo://h/"},
};

// Every case of url_cases.json must come out as the JavaScript engine's URL
// class gives it, components included.
TEST(UrlDifferential, AgreesWithTheJavaScriptUrlClass) {
  const std::string cases_file = kTestDir + "/url_cases.json";
  std::ifstream in(cases_file);
  ASSERT_TRUE(in) << cases_file;
  const nlohmann::json cases = nlohmann::json::parse(in);
  const nlohmann::json answers = reference_answers(cases_file);
  ASSERT_TRUE(answers.is_array()) << "node did not answer (is /usr/bin/node installed?)";
  ASSERT_EQ(answers.size(), cases.size());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A case is either a plain string or an [input, base] pair.
    const std::string input = cases[i].is_array() ? cases[i][0].get<std::string>()
                                                  : cases[i].get<std::string>();
    std::optional<Url> base;
    if (cases[i].is_array()) {
      auto parsed_base = Url::parse(cases[i][1].get<std::string>());
      ASSERT_TRUE(parsed_base) << "base of case " << i;
      base = *parsed_base;
    }
    SCOPED_TRACE("case " + std::to_string(i) + ": " + nlohmann::json(cases[i]).dump());
    const UrlResult ours = Url::parse(input, base ? &*base : nullptr);
    // The lookup key is the case's compact dump, which leaves non-ASCII characters as UTF-8. Keys
    // in the table must match it byte for byte, without spaces after commas.
    if (auto fix = kReferenceIsWrong.find(nlohmann::json(cases[i]).dump()); fix != kReferenceIsWrong.end()) {
      if (fix->second == "failure") {
        // The streamed message is evaluated only when the expectation fails, that is, when a URL
        // exists, so reading href() here is valid.
        EXPECT_FALSE(ours) << "parsed as " << ours->href();
      } else {
        ASSERT_TRUE(ours) << ours.error().message();
        EXPECT_EQ(ours->href(), fix->second);
      }
      // For overridden cases only the href or the failure is compared; node's components would
      // describe its own differing answer.
      continue;
    }
    const nlohmann::json& want = answers[i];
    if (want.contains("failure")) {
      EXPECT_FALSE(ours) << "parsed as " << ours->href();
      continue;
    }
    if (!ours) {
      // Not fatal, so the remaining cases still run, but the components below cannot be read from
      // a failed result.
      ADD_FAILURE() << "failed with \"" << ours.error().message() << "\", want "
                    << want["href"].get<std::string>();
      continue;
    }
    EXPECT_EQ(ours->href(), want["href"].get<std::string>());
    // The JavaScript protocol includes the colon, and scheme() does not.
    EXPECT_EQ(ours->scheme() + ":", want["protocol"].get<std::string>());
    EXPECT_EQ(ours->username(), want["username"].get<std::string>());
    EXPECT_EQ(ours->password(), want["password"].get<std::string>());
    EXPECT_EQ(ours->host(), want["hostname"].get<std::string>());
    // An absent port, which includes a scheme's default port, is an empty string on the JavaScript
    // side.
    EXPECT_EQ(ours->port() ? std::to_string(*ours->port()) : "", want["port"].get<std::string>());
    EXPECT_EQ(ours->path(), want["pathname"].get<std::string>());
    EXPECT_EQ(search_of(*ours), want["search"].get<std::string>());
    EXPECT_EQ(hash_of(*ours), want["hash"].get<std::string>());
    // A serialised URL reads back as itself.
    auto again = Url::parse(ours->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), ours->href());
  }
}

TEST(UrlErrors, ServerAddressesGiveTheParserMessages) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"", "relative URL without a base"},
      {"   ", "relative URL without a base"},
      {"192.168.1.10:4533", "relative URL without a base"},
      {"4533", "relative URL without a base"},
      {"/rest/ping", "relative URL without a base"},
      {"//music.example.com", "relative URL without a base"},
      {"http://", "empty host"},
      {"https:///", "empty host"},
      {"http://:4533", "empty host"},
      {"http://user@/", "empty host"},
      {"http://user:pass@:4533/", "empty host"},
      {"http://host:abc", "invalid port number"},
      {"http://host:65536/", "invalid port number"},
      {"http://host:4533:", "invalid port number"},
      {"http://host:99999999999999999999999", "invalid port number"},
      {"foo://host:x/", "invalid port number"},
      {"http://1.2.3.256", "invalid IPv4 address"},
      {"http://1.2.3.4.5", "invalid IPv4 address"},
      {"http://0x100000000", "invalid IPv4 address"},
      {"http://example.09", "invalid IPv4 address"},
      {"http://[::1", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://[::1.2.3]/", "invalid IPv6 address"},
      {"http://[]/", "invalid IPv6 address"},
      {"http://a b/", "invalid domain character"},
      {"http://music%20box/", "invalid domain character"},
      {"http://a<b/", "invalid domain character"},
      {"http://a%00b/", "invalid domain character"},
      {"foo://a b/", "invalid domain character"},
      {"http://xn--a.com/", "invalid international domain name"},
      {"http://\xC2\xAD/", "invalid international domain name"},
      {"http://1\xD8\xA7.com/", "invalid international domain name"},
  };
  for (const auto& [input, message] : table) {
    const UrlResult result = Url::parse(input);
    // Fatal, because the next line reads the error, which only a failed result has.
    ASSERT_FALSE(result) << input << " parsed as " << result->href();
    EXPECT_EQ(result.error().message(), message) << input;
  }
  // "localhost:4533" parses, with "localhost" as its scheme and "4533" as an opaque path. Such a
  // path has no segments to resolve "rest/ping" against.
  const Url opaque_base = Url::parse("localhost:4533").value();
  const UrlResult relative = Url::parse("rest/ping", &opaque_base);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message(), "relative URL with a cannot-be-a-base base");
}

TEST(Url, HostNameAndPortWithoutSchemeReadAsSchemeAndOpaquePath) {
  const Url url = Url::parse("localhost:4533").value();
  EXPECT_EQ(url.scheme(), "localhost");
  EXPECT_TRUE(url.has_opaque_path());
  EXPECT_EQ(url.path(), "4533");
  EXPECT_FALSE(url.has_host());
  EXPECT_EQ(url.host(), "");
  EXPECT_EQ(url.port(), std::nullopt);
  EXPECT_FALSE(url.is_special());

  Url endpoint = Url::parse("localhost:4533/rest/ping").value();
  // Even an opaque path takes a query, so appending succeeds and still yields no host.
  endpoint.append_query_pairs(Pairs{{"u", "alice"}, {"f", "json"}});
  EXPECT_EQ(endpoint.href(), "localhost:4533/rest/ping?u=alice&f=json");
  EXPECT_FALSE(endpoint.has_host());
}

TEST(Url, AccessorsOfAServerAddress) {
  // Scheme and host come out in lower case, while the path keeps its case.
  const Url url = Url::parse("HTTPS://Music.Example.COM:8443/Navidrome/rest/ping?x=1#top").value();
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_TRUE(url.is_special());
  EXPECT_TRUE(url.has_host());
  EXPECT_EQ(url.host(), "music.example.com");
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.port_or_default(), 8443);
  EXPECT_EQ(url.path(), "/Navidrome/rest/ping");
  EXPECT_EQ(url.query(), "x=1");
  EXPECT_EQ(url.fragment(), "top");

  // 80 is the default for http, so it is dropped: port() is empty and the href lacks it, but
  // port_or_default() still gives 80.
  const Url plain = Url::parse("http://[::1]:80").value();
  EXPECT_EQ(plain.host(), "[::1]");
  EXPECT_EQ(plain.port(), std::nullopt);
  EXPECT_EQ(plain.port_or_default(), 80);
  EXPECT_EQ(plain.path(), "/");
  EXPECT_EQ(plain.query(), std::nullopt);
  EXPECT_EQ(plain.href(), "http://[::1]/");

  // A scheme that is not special has no default port to fall back on.
  EXPECT_EQ(Url::parse("foo://h/").value().port_or_default(), std::nullopt);
  // A bare "?" gives a present but empty query, unlike the nullopt above.
  EXPECT_EQ(Url::parse("http://h/?").value().query(), "");
}

// The rows cover the joining rules: "&" comes only after a non-empty query, a bare "?" is reused,
// the fragment stays last, and an empty list adds not even a "?". A pair of empty strings still
// adds "=".
TEST(Url, AppendQueryPairsEncodesAsAForm) {
  struct Case {
    std::string base;
    Pairs pairs;
    std::string href;
  };
  const std::vector<Case> cases = {
      {"https://m.example.com/nd/rest/ping", {{"u", "al ice"}, {"t", "abc"}},
       "https://m.example.com/nd/rest/ping?u=al+ice&t=abc"},
      {"http://h/rest/x", {{"u", "J\xC3\xA9r\xC3\xB4me"}, {"q", "a&b=c+d%e/f?g#h"}},
       "http://h/rest/x?u=J%C3%A9r%C3%B4me&q=a%26b%3Dc%2Bd%25e%2Ff%3Fg%23h"},
      {"http://h/x", {{"k", "*-._~!'()"}}, "http://h/x?k=*-._%7E%21%27%28%29"},
      {"http://h/x?a=1", {{"b", "2"}}, "http://h/x?a=1&b=2"},
      {"http://h/x?", {{"b", "2"}}, "http://h/x?b=2"},
      {"http://h/x#frag", {{"b", "2"}}, "http://h/x?b=2#frag"},
      {"http://h/x", {{"a", "1"}, {"a", "2"}, {"", ""}}, "http://h/x?a=1&a=2&="},
      {"http://h/x", {}, "http://h/x"},
  };
  for (const Case& c : cases) {
    Url url = Url::parse(c.base).value();
    url.append_query_pairs(c.pairs);
    EXPECT_EQ(url.href(), c.href) << c.base;
    // The result is itself a URL that reads back unchanged.
    EXPECT_EQ(Url::parse(url.href()).value().href(), c.href);
  }
}

// A space becomes "+", so a literal plus has to be written %2B to stay distinct. Bytes outside the
// unescaped set are encoded one by one, which turns a three-byte character into three escapes.
TEST(FormUrlencoded, SerialisesNamesValuesAndPairs) {
  EXPECT_EQ(form_urlencode(""), "");
  EXPECT_EQ(form_urlencode("a b"), "a+b");
  EXPECT_EQ(form_urlencode("azAZ09*-._"), "azAZ09*-._");
  EXPECT_EQ(form_urlencode("+ %"), "%2B+%25");
  EXPECT_EQ(form_urlencode("\xE6\x97\xA5"), "%E6%97%A5");
  // The explicit length keeps the leading NUL, at which a plain C string would end.
  EXPECT_EQ(form_urlencode(std::string("\0\x7F", 2)), "%00%7F");
  EXPECT_EQ(form_urlencode_pairs(Pairs{{"u", "a b"}, {"c", "Vantorin"}}), "u=a+b&c=Vantorin");
  EXPECT_EQ(form_urlencode_pairs(Pairs{}), "");
}

TEST(Url, IllFormedUtf8ReadsAsReplacementCharacters) {
  // 0xFF can never occur in UTF-8, so it becomes U+FFFD, written as %EF%BF%BD. The literal is
  // split because the hex escape would otherwise take in the following "b".
  EXPECT_EQ(Url::parse("http://h/a\xFF" "b").value().href(), "http://h/a%EF%BF%BDb");
  // A truncated sequence before an ASCII character: one replacement, and
  // the character survives.
  EXPECT_EQ(Url::parse("http://h/?\xE6\x97" "x").value().href(), "http://h/?%EF%BF%BDx");
  // Two replacements, not one: 0xC0 can never start a sequence, which leaves 0x80 as a stray
  // continuation byte.
  EXPECT_EQ(Url::parse("x:\xC0\x80").value().href(), "x:%EF%BF%BD%EF%BF%BD");
  // In a host it is not a valid domain name.
  EXPECT_FALSE(Url::parse("http://a\xFF.com/"));
}

// The tests above call value() directly on addresses that should parse; this exception is what
// makes them fail there if one does not.
TEST(Url, ValueOfAFailureThrows) {
  const UrlResult result = Url::parse("http://");
  EXPECT_THROW(static_cast<void>(result.value()), std::logic_error);
}

}  // namespace
}  // namespace vt
