#pragma once
// The connection to one Navidrome server: base address, credentials and one
// HTTP connection pool shared by every copy. Copies are cheap and may be used
// from many threads at once. Every request is signed with a fresh salted
// token; the password itself never leaves the process.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "navidrome/read_error.h"
#include "navidrome/trimmed_parse.h"

namespace vt {

class HttpClient;
struct HttpClientOptions;
class StreamBuf;

// The server client's error. what() is the whole text the commands return.
class NdError : public std::runtime_error {
 public:
  enum class Kind { Network, Server, Unexpected };

  NdError(Kind kind, std::string cause);
  static NdError network(std::string cause) { return {Kind::Network, std::move(cause)}; }
  static NdError server(std::string cause) { return {Kind::Server, std::move(cause)}; }
  static NdError unexpected(std::string cause) { return {Kind::Unexpected, std::move(cause)}; }

  Kind kind() const { return kind_; }
  // The text after the kind's prefix.
  const std::string& cause() const { return cause_; }
  // "network error: ", "server error: " or "unexpected response: " + cause.
  std::string text() const { return what(); }

 private:
  Kind kind_;
  std::string cause_;
};

// Query pairs in sending order; keys and values are plain text, encoded when
// the address is built.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

class NavidromeClient {
 public:
  static constexpr std::string_view kProtocolVersion = "1.16.1";
  static constexpr std::string_view kClientName = "Vantorin";
  // Far above any cover a server scales down for a window, yet a bound on
  // what one image on screen can cost.
  static constexpr std::size_t kMaxCoverBytes = std::size_t{32} << 20;

  // Creates a fresh connection pool; trailing "/" of `server` are removed.
  // Sends nothing and cannot fail.
  NavidromeClient(std::string server, std::string username, std::string password);
  // The same with explicit HTTP settings (tests trust their own CA this way).
  NavidromeClient(std::string server, std::string username, std::string password,
                  const HttpClientOptions& http_options);

  // The absolute, signed request address of a Subsonic method. Throws
  // NdError (Unexpected, "invalid server url: ...") when it does not parse.
  std::string endpoint_url(std::string_view endpoint, const QueryPairs& params) const;

  // Sends one request and reads the envelope member `reply_key` (the whole
  // envelope when empty) into T: nlohmann::json, or any type with
  // `static T deserialize(nlohmann::json&&)` throwing ReadError.
  // Throws NdError.
  // A type with `static KeptMembers kept_members()` (its path below the
  // member) names the few members its records read from large objects; the
  // rest of them are not kept while the reply is parsed.
  template <typename T>
  T call(std::string_view endpoint, const QueryPairs& params, std::string_view reply_key) const {
    nlohmann::json member;
    if constexpr (requires { T::kept_members(); }) {
      static const KeptMembers kept = T::kept_members();
      member = call_value(endpoint, params, reply_key, &kept);
    } else {
      member = call_value(endpoint, params, reply_key);
    }
    if constexpr (std::is_same_v<T, nlohmann::json>) {
      return member;
    } else {
      try {
        return T::deserialize(std::move(member));
      } catch (const ReadError& e) {
        throw NdError::unexpected(e.what());
      }
    }
  }
  // `call` without decoding: the envelope member (or the whole envelope).
  nlohmann::json call_value(std::string_view endpoint, const QueryPairs& params, std::string_view reply_key,
                            const KeptMembers* kept = nullptr) const;

  // The signed getCoverArt address; sends nothing. Throws NdError.
  std::string cover_url(std::string_view id, std::uint32_t size) const;

  // Streams the song into `buf` (total, pieces, finish or fail). Never
  // throws; failures are written to standard error and mark `buf` failed.
  // A reply of JSON or XML type is the server's refusal, not the song: it
  // fails `buf` with nothing pushed ("stream: download error: " and the
  // server's message). `keep_going`, when set, is asked as the song
  // arrives: once it says no, the transfer ends and `buf` fails quietly.
  void stream_song_into(std::string_view id, StreamBuf buf, const std::function<bool()>& keep_going = {}) const;

  // The getCoverArt body as it is, unless it is a subsonic-response
  // envelope (of a JSON or XML content type): then the server's refusal.
  // A body larger than kMaxCoverBytes is Unexpected. Throws NdError.
  std::vector<std::uint8_t> fetch_cover(std::string_view id, std::uint32_t size) const;

  const std::string& base_url() const { return base_url_; }
  const std::string& username() const { return username_; }
  // The shared pool, for callers that need to send their own requests
  // through the same connections.
  const std::shared_ptr<HttpClient>& http() const { return http_; }

 private:
  std::shared_ptr<HttpClient> http_;
  std::string base_url_;
  std::string username_;
  std::string password_;
};

// The salted token of Subsonic authentication: lower-case hexadecimal MD5 of
// the password's UTF-8 bytes followed directly by the salt.
std::string subsonic_token(std::string_view password, std::string_view salt);

// The per-request music-folder restrictions: one absent entry (no
// restriction) for no or an empty choice, else one entry per id in order.
using FolderSet = std::vector<std::optional<std::uint32_t>>;
FolderSet folder_set(const std::optional<std::vector<std::uint32_t>>& folders);

}  // namespace vt
