#pragma once
// URLs as browsers read them (the WHATWG URL Standard's basic parser and
// serialiser): special schemes with hosts, ports and dot-segment paths,
// IPv4/IPv6 and international domain names, and other schemes with opaque
// paths.
//
//   vt::UrlResult parsed = vt::Url::parse("https://music.example.com/nd/rest/ping");
//   if (!parsed) return fail(parsed.error().message());  // e.g. "empty host"
//   vt::Url url = std::move(parsed).value();
//   url.append_query_pairs(pairs);  // vector<pair<string, string>>, form-encoded
//   std::string address = url.href();
//
// Relative references resolve against a base: Url::parse("../x", &base).
// Parsing never throws; only UrlResult::value() on a failure does.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vt {

class UrlResult;

enum class UrlErrorKind {
  RelativeUrlWithoutBase,
  RelativeUrlWithOpaqueBase,
  EmptyHost,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  InvalidInternationalDomainName,
};

struct UrlError {
  UrlErrorKind kind;
  // The fixed English text of the failure, e.g. "invalid port number".
  std::string_view message() const;
  friend bool operator==(const UrlError&, const UrlError&) = default;
};

class Url {
 public:
  // Parses `input` (UTF-8; invalid sequences read as U+FFFD) on its own or,
  // when `base` is given, as a reference relative to it.
  static UrlResult parse(std::string_view input, const Url* base = nullptr);

  // The whole URL in its serialised form.
  std::string href() const;

  // Lower-case scheme without the ":" ("https", "localhost").
  const std::string& scheme() const { return scheme_; }
  // http, https, ws, wss, ftp or file.
  bool is_special() const;
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // Whether the URL names a host at all ("localhost:4533" does not; file
  // URLs have one, possibly empty).
  bool has_host() const { return host_.has_value(); }
  // The serialised host (IPv6 in brackets), empty when there is none.
  std::string host() const { return host_.value_or(std::string()); }
  // The explicit port; none when absent or equal to the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The explicit port, else the scheme's default port if it has one.
  std::optional<std::uint16_t> port_or_default() const;
  // The serialised path: "/a/b" for hierarchical URLs, the text after the
  // scheme for opaque ones ("4533" for "localhost:4533").
  std::string path() const;
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // The query without its "?", none when the URL has no "?".
  const std::optional<std::string>& query() const { return query_; }
  // The fragment without its "#", none when the URL has no "#".
  const std::optional<std::string>& fragment() const { return fragment_; }

  // Appends pairs to the query in order, each "key=value" encoded as
  // application/x-www-form-urlencoded and joined by "&" (also to a query the
  // URL already has). Nothing is sorted, merged or re-encoded.
  void append_query_pairs(std::span<const std::pair<std::string, std::string>> pairs);

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;          // hierarchical path segments
  std::optional<std::string> opaque_path_;  // set instead of path_ for opaque URLs
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// A parsed Url or the reason it did not parse.
class UrlResult {
 public:
  UrlResult(Url url) : value_(std::move(url)) {}  // NOLINT: implicit by design
  UrlResult(UrlError error) : value_(error) {}    // NOLINT: implicit by design

  bool has_value() const { return std::holds_alternative<Url>(value_); }
  explicit operator bool() const { return has_value(); }

  // Throws std::logic_error on a failure.
  const Url& value() const&;
  Url& value() &;
  Url&& value() &&;
  const Url& operator*() const& { return value(); }
  Url& operator*() & { return value(); }
  const Url* operator->() const { return &value(); }
  Url* operator->() { return &value(); }

  // Only valid on a failure.
  const UrlError& error() const { return std::get<UrlError>(value_); }

 private:
  std::variant<Url, UrlError> value_;
};

}  // namespace vt
