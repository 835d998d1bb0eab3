// Feeds arbitrary bytes to the URL parser. The input is split at its first
// NUL byte into a URL and, if present, a base to resolve it against. Besides
// crashes and sanitizer reports, it checks that a parsed URL's serialisation
// parses back to itself, also after appending form-encoded query pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/url.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void check_round_trip(const vt::Url& url) {
  const std::string href = url.href();
  const vt::UrlResult again = vt::Url::parse(href);
  require(again.has_value());
  require(again->href() == href);
  require(again->scheme() == url.scheme());
  require(again->host() == url.host());
  require(again->port() == url.port());
  require(again->path() == url.path());
  require(again->query() == url.query());
  require(again->fragment() == url.fragment());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = bytes.find('\0');
  const std::string_view input = bytes.substr(0, nul);

  std::optional<vt::Url> base;
  if (nul != std::string_view::npos) {
    vt::UrlResult parsed_base = vt::Url::parse(bytes.substr(nul + 1));
    if (parsed_base) base = std::move(parsed_base).value();
  }

  vt::UrlResult result = vt::Url::parse(input, base ? &*base : nullptr);
  if (!result) {
    require(!result.error().message().empty());
    return 0;
  }
  vt::Url url = std::move(result).value();
  check_round_trip(url);

  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"u", std::string(input.substr(0, 16))}, {"f", "json"}};
  url.append_query_pairs(pairs);
  check_round_trip(url);
  return 0;
}
