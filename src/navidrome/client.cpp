#include "navidrome/client.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "decode/stream_buf.h"
#include "navidrome/envelope.h"
#include "net/http_client.h"
#include "net/untrusted_text.h"
#include "net/url.h"

namespace vt {

namespace {

std::string prefixed(NdError::Kind kind, const std::string& cause) {
  switch (kind) {
    case NdError::Kind::Network: return "network error: " + cause;
    case NdError::Kind::Server: return "server error: " + cause;
    case NdError::Kind::Unexpected: return "unexpected response: " + cause;
  }
  return cause;
}

constexpr std::string_view kSaltAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSaltLength = 12;

// Twelve letters and digits drawn uniformly from OpenSSL's generator, which
// keeps a DRBG per thread, seeded from the operating system: no lock here.
std::string draw_salt() {
  std::string salt;
  salt.reserve(kSaltLength);
  std::array<unsigned char, 32> pool{};
  while (salt.size() < kSaltLength) {
    if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) {
      // Without a working random source no request can be signed safely.
      std::fputs("fatal: no secure random source\n", stderr);
      std::abort();
    }
    for (unsigned char b : pool) {
      // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
      if (b >= 248) continue;
      salt += kSaltAlphabet[b % kSaltAlphabet.size()];
      if (salt.size() == kSaltLength) break;
    }
  }
  return salt;
}

std::string md5_hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_md5(), nullptr) != 1) {
    std::fputs("fatal: MD5 unavailable\n", stderr);
    std::abort();
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

// One whole line to standard error in a single write, so that lines of
// concurrent downloads never interleave.
void log_line(std::string_view prefix, std::string_view cause) {
  std::string line;
  line.reserve(prefix.size() + cause.size() + 1);
  line.append(prefix).append(cause).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string strip_trailing_slashes(std::string server) {
  while (!server.empty() && server.back() == '/') server.pop_back();
  return server;
}

}  // namespace

// Causes often carry what the server sent; they end up in the front end and
// in log lines, so they are shortened and made printable once, here (the
// base is built first, so the member takes the already cleaned text).
NdError::NdError(Kind kind, std::string cause)
    : std::runtime_error(prefixed(kind, cause = printable_excerpt(cause))),
      kind_(kind),
      cause_(std::move(cause)) {}

NavidromeClient::NavidromeClient(std::string server, std::string username, std::string password)
    : NavidromeClient(std::move(server), std::move(username), std::move(password),
                      HttpClientOptions{}) {}

NavidromeClient::NavidromeClient(std::string server, std::string username, std::string password,
                                 const HttpClientOptions& http_options)
    : http_(std::make_shared<HttpClient>(http_options)),
      base_url_(strip_trailing_slashes(std::move(server))),
      username_(std::move(username)),
      password_(std::move(password)) {}

std::string NavidromeClient::endpoint_url(std::string_view endpoint, const QueryPairs& params) const {
  std::string salt = draw_salt();
  std::string token = subsonic_token(password_, salt);

  std::string text;
  text.reserve(base_url_.size() + 6 + endpoint.size());
  text.append(base_url_).append("/rest/").append(endpoint);
  UrlResult parsed = Url::parse(text);
  if (!parsed) {
    throw NdError::unexpected("invalid server url: " + std::string(parsed.error().message()));
  }

  QueryPairs pairs;
  pairs.reserve(6 + params.size());
  pairs.emplace_back("u", username_);
  pairs.emplace_back("t", std::move(token));
  pairs.emplace_back("s", std::move(salt));
  pairs.emplace_back("v", std::string(kProtocolVersion));
  pairs.emplace_back("c", std::string(kClientName));
  pairs.emplace_back("f", "json");
  pairs.insert(pairs.end(), params.begin(), params.end());
  parsed->append_query_pairs(pairs);
  return parsed->href();
}

nlohmann::json NavidromeClient::call_value(std::string_view endpoint, const QueryPairs& params,
                                           std::string_view reply_key, const KeptMembers* kept) const {
  std::string url = endpoint_url(endpoint, params);
  HttpResponse response;
  try {
    response = http_->get(url);
    check_status(response.head);
  } catch (const HttpError& e) {
    throw NdError::network(e.what());
  }

  return read_envelope(response.body, reply_key, kept);
}

std::string NavidromeClient::cover_url(std::string_view id, std::uint32_t size) const {
  return endpoint_url("getCoverArt", {{"id", std::string(id)}, {"size", std::to_string(size)}});
}

std::vector<std::uint8_t> NavidromeClient::fetch_cover(std::string_view id, std::uint32_t size) const {
  std::string url = cover_url(id, size);
  std::optional<std::string> type;
  std::vector<std::uint8_t> body;
  const auto too_large = [] {
    return NdError::unexpected("cover image larger than " + std::to_string(kMaxCoverBytes >> 20) + " MiB");
  };
  HttpStreamHandler handler{
      [&](const HttpHead& head) {
        check_status(head);
        if (head.content_length && *head.content_length > kMaxCoverBytes) throw too_large();
        type = head.header("content-type");
        return true;
      },
      [&](std::span<const std::uint8_t> piece) {
        if (piece.size() > kMaxCoverBytes - body.size()) throw too_large();
        body.insert(body.end(), piece.begin(), piece.end());
      }};
  try {
    http_->stream(HttpRequest{url, {}}, handler);
  } catch (const HttpError& e) {
    throw NdError::network(e.what());
  }
  if (type && is_envelope_type(*type)) {
    if (auto refusal = refusal_in(*type, body, "an image")) throw std::move(*refusal);
  }
  return body;
}

void NavidromeClient::stream_song_into(std::string_view id, StreamBuf buf,
                                       const std::function<bool()>& keep_going) const {
  std::string url;
  try {
    url = endpoint_url("stream", {{"id", std::string(id)}});
  } catch (const NdError& e) {
    log_line("stream: bad url: ", e.what());
    buf.fail(e.text());
    return;
  }

  std::optional<HttpError> refused;
  // A refusal comes as an envelope with status 200: it is collected, never
  // poured into the buffer as if it were the song.
  std::optional<std::string> envelope_type;
  std::vector<std::uint8_t> envelope;
  HttpStreamHandler handler{
      [&](const HttpHead& head) {
        if (head.status >= 400 && head.status <= 599) {
          refused = HttpError::status_error(head.status, head.reason);
          return false;
        }
        if (auto type = head.header("content-type"); type && is_envelope_type(*type)) {
          envelope_type = std::move(type);
          return true;
        }
        if (head.content_length) {
          if (*head.content_length > buf.max_bytes()) throw HttpError::too_large(buf.max_bytes());
          buf.set_total(*head.content_length);
        }
        return true;
      },
      [&](std::span<const std::uint8_t> piece) {
        if (!envelope_type) {
          if (!buf.push(piece)) throw HttpError::too_large(buf.max_bytes());
        } else if (envelope.size() <= kMaxEnvelope) {
          // One byte beyond the limit tells a refusal from a larger body.
          auto room = std::min(piece.size(), kMaxEnvelope + 1 - envelope.size());
          envelope.insert(envelope.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(room));
        }
      }};
  bool given_up = false;
  if (keep_going) {
    handler.keep_going = [&] {
      given_up = !keep_going();
      return !given_up;
    };
  }
  try {
    http_->stream(HttpRequest{url, {}}, handler);
  } catch (const HttpError& e) {
    log_line(e.kind() == HttpErrorKind::Body ? "stream: download error: " : "stream: request failed: ",
             e.what());
    buf.fail(NdError::network(e.what()).text());
    return;
  }
  // Ended on purpose, not a failure to report; still never a finished song.
  if (given_up) {
    buf.fail("download cancelled");
    return;
  }
  // The buffer carries the reason as the other commands would word it, for
  // the player to show when the song cannot be played.
  if (refused) {
    log_line("stream: request failed: ", refused->what());
    buf.fail(NdError::network(refused->what()).text());
    return;
  }
  if (envelope_type) {
    const std::string reason = envelope_refusal(*envelope_type, envelope, "audio").text();
    log_line("stream: download error: ", reason);
    buf.fail(reason);
    return;
  }
  buf.finish();
}

std::string subsonic_token(std::string_view password, std::string_view salt) {
  std::string salted;
  salted.reserve(password.size() + salt.size());
  salted.append(password).append(salt);
  return md5_hex(salted);
}

FolderSet folder_set(const std::optional<std::vector<std::uint32_t>>& folders) {
  if (!folders || folders->empty()) return FolderSet{std::nullopt};
  FolderSet set;
  set.reserve(folders->size());
  for (auto id : *folders) set.emplace_back(id);
  return set;
}

}  // namespace vt
