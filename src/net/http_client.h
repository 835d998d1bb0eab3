#pragma once
// A small HTTP GET client over libcurl. One HttpClient owns one connection
// pool (connections, DNS answers and TLS sessions shared between all its
// requests) and may be used from any number of threads at once.
//
// Defaults: a request that receives no byte for 30 s fails (a slow but moving
// transfer is never cut), the Accept header "*/*", no User-Agent unless one
// is set, at most 10 redirects, the system's proxy variables and trust store.
//
// Failure descriptions are fixed texts and never carry the request address:
// the query of a server request holds credentials.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt {

// What a reply read whole may hold unless its caller says otherwise: far
// above any library listing, yet a bound on what a server that keeps
// sending can make the program hold.
inline constexpr std::uint64_t kMaxReplyBytes = std::uint64_t{256} << 20;

struct HttpClientOptions {
  // Sent as User-Agent when set; otherwise no User-Agent header at all.
  std::optional<std::string> user_agent;
  // A PEM file of certificates trusted in addition to the system store.
  std::optional<std::string> ca_file;
  // Redirects followed in a row before "error following redirect".
  long max_redirects = 10;
  // Any request, whole-body or streamed, that receives no byte for this
  // long fails, while connecting, waiting for the head or reading the body
  // alike; zero means never. A hung server thus ends in an error instead
  // of a request that never answers.
  std::chrono::seconds stream_stall_timeout{30};
  // A whole transfer (connecting, head and body) that takes longer than
  // this fails; zero means never.
  std::chrono::milliseconds total_timeout{0};
  // Connecting that takes longer than this fails; zero means curl's default.
  std::chrono::milliseconds connect_timeout{0};
  // A reply read whole by `get` that would hold more than this fails
  // ("reply too large"), unless the request sets a limit of its own.
  std::uint64_t max_reply_bytes = kMaxReplyBytes;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The head of the final response (after redirects).
struct HttpHead {
  long status = 0;
  // The reason phrase as the server sent it (empty for HTTP/2).
  std::string reason;
  std::optional<std::uint64_t> content_length;
  // Header lines in arrival order, names as sent.
  HttpHeaders headers;

  // The first header of that name (compared ignoring ASCII case).
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  HttpHead head;
  std::vector<std::uint8_t> body;
};

enum class HttpErrorKind {
  Builder,   // the address cannot be requested (no host, not http/https)
  Request,   // connecting, TLS, sending, or receiving the response head
  Redirect,  // a redirect loop or too many redirects
  Status,    // status 400 to 599 (only from check_status)
  Body,      // reading the body failed
  Decode,    // the body is not what the caller can decode
};

class HttpError : public std::runtime_error {
 public:
  HttpError(HttpErrorKind kind, const std::string& description, long status = 0)
      : std::runtime_error(description), kind_(kind), status_(status) {}

  // The fixed description of a kind ("error sending request", ...); Status
  // has its own form, see status_error.
  static HttpError of(HttpErrorKind kind);
  // "HTTP status client error (404 Not Found)" or the server-error form;
  // the server's reason phrase is used when it differs from the standard one.
  static HttpError status_error(long status, std::string_view server_reason);
  // "reply too large (over 256 MiB)": a body that would pass its limit.
  static HttpError too_large(std::uint64_t limit);

  HttpErrorKind kind() const { return kind_; }
  // The HTTP status of a Status error, else 0.
  long status() const { return status_; }

 private:
  HttpErrorKind kind_;
  long status_;
};

// "256 MiB", "64 KiB", "1000 bytes": a size in the largest unit that
// states it exactly.
std::string byte_size_text(std::uint64_t bytes);

// Throws the Status error for a status from 400 to 599.
void check_status(const HttpHead& head);

// The standard reason phrase of a status, or empty when there is none.
std::string_view standard_reason(long status);

struct HttpRequest {
  std::string url;
  // Extra request headers.
  HttpHeaders headers;
  // This request's own limit for a reply read whole (see HttpClientOptions).
  std::optional<std::uint64_t> max_reply_bytes = std::nullopt;
};

// Receives a streamed response. on_head sees the final head once, before
// any body piece; returning false ends the transfer quietly (no error).
// keep_going, when set, is asked as the transfer goes, about once a second
// even while nothing arrives; returning false ends it quietly too.
struct HttpStreamHandler {
  std::function<bool(const HttpHead&)> on_head;
  std::function<void(std::span<const std::uint8_t>)> on_data;
  std::function<bool()> keep_going = {};
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Whole response of any status. Throws HttpError (Builder, Request,
  // Redirect, Body; a stall is Request before the head, Body after it; a
  // body over the reply limit is Body, "reply too large", and is dropped).
  HttpResponse get(const HttpRequest& request) const;
  HttpResponse get(const std::string& url) const { return get(HttpRequest{url, {}}); }

  // Streams the response body piece by piece as it arrives. Throws
  // HttpError: Builder, Request or Redirect before the head, Body after it
  // (including a stall longer than the stall time-out).
  void stream(const HttpRequest& request, const HttpStreamHandler& handler) const;

  const HttpClientOptions& options() const { return options_; }

 private:
  struct Pool;
  HttpClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace vt
