/*
 * Performs blocking HTTP GET requests with libcurl and turns their outcomes into HttpError. get()
 * and stream() both wrap an HttpStreamHandler in a Transfer and pass it to Pool::run, which
 * borrows an easy handle, sets it up and performs the request. During the transfer curl calls
 * on_header, on_write and on_progress, which feed the Transfer; it finds the final response's head
 * and calls the handler. Afterwards run gives the handle back and decides from the Transfer's
 * flags and curl's result code whether to return or throw.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "net/url.h"
#include "net/untrusted_text.h"

namespace vt {

namespace {

// Header names compare without regard to case. The casts matter because tolower is undefined for
// negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Line ends are stripped only at the back, where curl's header lines carry them.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void global_init() {
  // Clients may be constructed on several threads at once; the flag lets one of them initialise
  // curl while the others wait.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Only web addresses with a host can be requested; everything else is
// refused before a connection is tried.
bool requestable(const std::string& url) {
  UrlResult parsed = Url::parse(url);
  if (!parsed) return false;
  const auto& scheme = parsed->scheme();
  return (scheme == "http" || scheme == "https") && parsed->has_host() && !parsed->host().empty();
}

// Statuses whose head is held back when a Location came with it. 304 is not among them, so its
// head reaches the handler.
bool is_redirect_status(long status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// One transfer's progress as the callbacks see it.
struct Transfer {
  // Borrowed, not owned: it must be set before run, which dereferences it, and stay alive until
  // run returns.
  const HttpStreamHandler* handler = nullptr;
  // Matches CURLOPT_FOLLOWLOCATION, which run switches on.
  bool follow = true;
  HttpHead head;
  bool location = false;
  // Set once the final response's head has gone to the handler. Header lines after that are
  // ignored, and run uses it to tell a failed body from a failed request.
  bool head_final = false;
  // The handler asked to end the transfer; run then returns normally instead of throwing.
  bool stopped = false;
  // Stall watch (a zero limit: none): the time of the last byte received.
  std::chrono::steady_clock::duration stall_limit{0};
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  bool stalled = false;
  // An exception must not pass through curl's C code, so the callbacks store it here and run
  // rethrows it once curl has returned.
  std::exception_ptr error;

  void start_response(std::string_view line) {
    // curl reports the headers of interim responses and redirects as well, so each status line
    // discards what the one before it left.
    head = HttpHead{};
    location = false;
    // "HTTP/1.1 200 OK" or "HTTP/2 200"
    auto space = line.find(' ');
    if (space == std::string_view::npos) return;
    auto rest = line.substr(space + 1);
    auto code_end = rest.find(' ');
    auto code = rest.substr(0, code_end);
    long status = 0;
    // If the code is not a number, status stays 0.
    std::from_chars(code.data(), code.data() + code.size(), status);
    head.status = status;
    // "HTTP/2 200" has no second space, so its reason stays empty.
    if (code_end != std::string_view::npos) head.reason = std::string(trim(rest.substr(code_end + 1)));
  }

  // Returns false when the transfer must stop.
  bool finish_head() {
    if (head_final) return true;
    // Set before the call, so a handler that refuses or throws is not asked a second time.
    head_final = true;
    try {
      if (handler->on_head && !handler->on_head(head)) {
        stopped = true;
        return false;
      }
    } catch (...) {
      error = std::current_exception();
      return false;
    }
    return true;
  }

  bool header_line(std::string_view raw) {
    last_byte = std::chrono::steady_clock::now();
    if (head_final) return true;  // trailers
    if (raw.substr(0, 5) == "HTTP/") {
      start_response(trim(raw));
      return true;
    }
    auto line = trim(raw);
    // A blank line ends a head. After a 1xx the real response is still to come, and after a
    // redirect with a Location curl goes on to the next address, so neither head is shown to the
    // handler here.
    if (line.empty()) {
      if (head.status / 100 == 1) return true;
      if (follow && location && is_redirect_status(head.status)) return true;
      return finish_head();
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    std::string name(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    if (iequals(name, "content-length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The whole value must be a number that fits: "12, 12" leaves content_length unset, though
      // the header is still listed below.
      if (ec == std::errc() && end == value.data() + value.size()) head.content_length = n;
    } else if (iequals(name, "location")) {
      location = true;
    }
    // Repeated headers are all kept, in the order they arrived.
    head.headers.emplace_back(std::move(name), std::move(value));
    return true;
  }

  // Returns false when the transfer must stop: nothing has arrived for the
  // stall limit, or the handler wants no more.
  bool progress() {
    if (stall_limit.count() > 0 && std::chrono::steady_clock::now() - last_byte >= stall_limit) {
      stalled = true;
      // curl reports this stop as an abort by the callback, so stalled is what lets run call it a
      // timeout.
      return false;
    }
    if (!handler->keep_going) return true;
    try {
      if (handler->keep_going()) return true;
      stopped = true;
    } catch (...) {
      error = std::current_exception();
    }
    return false;
  }

  bool data(const std::uint8_t* bytes, std::size_t len) {
    last_byte = std::chrono::steady_clock::now();
    // Delivers a head that was held back, so the handler sees the head before the first piece of
    // body.
    if (!finish_head()) return false;
    try {
      if (handler->on_data) handler->on_data({bytes, len});
    } catch (...) {
      error = std::current_exception();
      return false;
    }
    return true;
  }
};

extern "C" std::size_t on_header(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * count;
  // curl takes a count other than len as a failure and ends the transfer.
  return t->header_line(std::string_view(buffer, len)) ? len : 0;
}

extern "C" int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero result aborts the transfer. curl makes this call about once a second even when no
  // data moves, so a stall is noticed somewhat after its limit.
  return static_cast<Transfer*>(user)->progress() ? 0 : 1;
}

extern "C" std::size_t on_write(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * count;
  return t->data(reinterpret_cast<const std::uint8_t*>(buffer), len) ? len : 0;
}

}  // namespace

// The connection pool: idle easy handles, each keeping its own live
// connections, taken last-in-first-out so that consecutive requests reuse
// the connection just used; concurrent requests each get a handle (and so a
// connection) of their own. curl's shared connection cache is not made for
// concurrent threads, so only DNS answers and TLS sessions are shared
// between handles, under one lock per kind of data.
struct HttpClient::Pool {
  struct ShareDeleter {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
  };
  // Declared before idle and so destroyed after it, since handles in the pool are attached to this
  // share.
  std::unique_ptr<CURLSH, ShareDeleter> share;
  // One mutex for each kind of data curl may ask to lock, indexed by curl_lock_data.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  std::mutex idle_mutex;
  std::vector<Easy> idle;
  // Handles given back beyond this number are destroyed, and their connections close with them.
  static constexpr std::size_t kMaxIdle = 32;

  // The access mode is ignored: readers take the mutex exclusively too.
  static void lock_data(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock_data(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
  }

  Pool() : share(curl_share_init()) {
    if (!share) std::abort();
    curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Pool::lock_data);
    curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Pool::unlock_data);
    // curl keeps this address for the lock callbacks, so a Pool must stay where it was built;
    // HttpClient holds it by pointer.
    curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Pool() {
    // Easy handles must leave the share before it is cleaned up.
    idle.clear();
  }

  Easy take() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        Easy easy = std::move(idle.back());
        idle.pop_back();
        return easy;
      }
    }
    // Creating a handle happens outside the lock, so it does not hold up other threads.
    Easy easy(curl_easy_init());
    if (!easy) throw std::bad_alloc();
    return easy;
  }
  void give_back(Easy easy) {
    // The reset drops the options, including pointers into the finished Transfer, but keeps live
    // connections, which is the point of pooling.
    curl_easy_reset(easy.get());
    std::lock_guard lock(idle_mutex);
    if (idle.size() < kMaxIdle) idle.push_back(std::move(easy));
  }

  void run(const HttpClientOptions& options, const HttpRequest& request, Transfer& transfer);
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  // curl must be initialised before Pool's constructor creates the share.
  global_init();
  pool_ = std::make_unique<Pool>();
}

// Defaulted here because Pool is a complete type at this point, which deleting it requires.
HttpClient::~HttpClient() = default;

HttpResponse HttpClient::get(const HttpRequest& request) const {
  // A limit on the request takes precedence over the client's.
  const std::uint64_t limit = request.max_reply_bytes.value_or(options_.max_reply_bytes);
  HttpResponse response;
  HttpStreamHandler handler{
      [&response, limit](const HttpHead& head) {
        // A declared length over the limit is refused before the body is read. The throw is caught
        // in finish_head and rethrown by run.
        if (head.content_length && *head.content_length > limit) throw HttpError::too_large(limit);
        response.head = head;
        // Space is reserved up front only for declared lengths up to 64 MiB; a larger body grows
        // as bytes arrive, so a header alone cannot cause a huge allocation.
        if (head.content_length && *head.content_length <= (64u << 20)) {
          response.body.reserve(static_cast<std::size_t>(*head.content_length));
        }
        return true;
      },
      [&response, limit](std::span<const std::uint8_t> piece) {
        // Covers replies with no declared length. The body never exceeds the limit, so the
        // subtraction cannot wrap: with limit 10 and 8 bytes held, a piece of 3 is over the 2
        // left.
        if (piece.size() > limit - response.body.size()) throw HttpError::too_large(limit);
        response.body.insert(response.body.end(), piece.begin(), piece.end());
      }};
  Transfer transfer;
  transfer.handler = &handler;
  pool_->run(options_, request, transfer);
  return response;
}

// Blocks until the transfer ends, with the handler called on this thread. HTTP error statuses are
// not thrown here; check_status does that for a caller who wants it.
void HttpClient::stream(const HttpRequest& request, const HttpStreamHandler& handler) const {
  Transfer transfer;
  transfer.handler = &handler;
  pool_->run(options_, request, transfer);
}

void HttpClient::Pool::run(const HttpClientOptions& options, const HttpRequest& request,
                           Transfer& transfer) {
  // Checked before a handle is taken, so a refused address leaves the pool untouched.
  if (!requestable(request.url)) throw HttpError::of(HttpErrorKind::Builder);

  Easy easy = take();
  CURL* h = easy.get();
  Slist headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    // On failure the old list is intact and still owned by headers, which frees it.
    if (!grown) throw std::bad_alloc();
    // grown contains the old nodes, so ownership is released first; a plain reset would free the
    // list just extended.
    static_cast<void>(headers.release());
    headers.reset(grown);
  }

  curl_easy_setopt(h, CURLOPT_SHARE, share.get());
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // Keeps curl from using signals for its timeouts, which does not work in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect to another scheme ends in CURLE_UNSUPPORTED_PROTOCOL, which is turned into a
  // Redirect error below.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  // Without this a proxy's reply to CONNECT would reach on_header and its 200 would be taken for
  // the server's final head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  if (options.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent->c_str());
  if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
  // Zero leaves curl's default in force, which is no limit on the whole transfer.
  if (options.total_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  }
  if (options.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // A stall is measured from the last byte that arrived (the head's bytes
  // count too), which curl's low-speed check, an average over several
  // seconds, cannot do exactly. Waiting for the connection and the head is
  // watched the same way, so a server that accepts and never answers fails.
  // The handler's keep_going is asked from the same callback.
  if (options.stream_stall_timeout.count() > 0 || transfer.handler->keep_going) {
    // May be zero when only keep_going is set; progress() then skips the stall check.
    transfer.stall_limit = options.stream_stall_timeout;
    transfer.last_byte = std::chrono::steady_clock::now();
    // curl's progress callback is off by default, and 0 switches it on.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  CURLcode rc = curl_easy_perform(h);
  long redirects = 0;
  // Read before give_back, which resets the handle and may let another thread take it.
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  // curl does not copy the header list, which is freed when this function returns, so the handle
  // must let go of it.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  give_back(std::move(easy));

  // Comes before any look at rc: a callback that failed shows up there only as a generic abort or
  // write error, while the stored exception holds the cause.
  if (transfer.error) std::rethrow_exception(transfer.error);
  if (transfer.stopped) return;
  if (rc == CURLE_OK) {
    // Reports a head that was held back as a redirect but had no further response or body after
    // it.
    if (!transfer.finish_head()) {
      if (transfer.error) std::rethrow_exception(transfer.error);
    }
    return;
  }
  if (rc == CURLE_TOO_MANY_REDIRECTS) throw HttpError::of(HttpErrorKind::Redirect);
  if (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT) {
    // With a redirect already counted the bad address came from a server; otherwise it was the
    // caller's own.
    throw HttpError::of(redirects > 0 ? HttpErrorKind::Redirect : HttpErrorKind::Builder);
  }
  HttpError failure = HttpError::of(transfer.head_final ? HttpErrorKind::Body : HttpErrorKind::Request);
  // A server that stopped answering is told apart from one that refused:
  // the user can wait for the one and must check the address of the other.
  if (rc == CURLE_OPERATION_TIMEDOUT || transfer.stalled) {
    // The kind is kept and only the text grows, as in "error sending request: operation timed
    // out".
    throw HttpError(failure.kind(), std::string(failure.what()) + ": operation timed out");
  }
  throw failure;
}

// Ignores case in the name and returns the first match when a header is repeated.
std::optional<std::string> HttpHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

HttpError HttpError::of(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::Builder: return {kind, "builder error"};
    case HttpErrorKind::Request: return {kind, "error sending request"};
    case HttpErrorKind::Redirect: return {kind, "error following redirect"};
    case HttpErrorKind::Status: return {kind, "HTTP status error"};
    case HttpErrorKind::Body: return {kind, "request or response body error"};
    case HttpErrorKind::Decode: return {kind, "error decoding response body"};
  }
  // Reached only by a value that is none of the listed kinds.
  return {kind, "error"};
}

HttpError HttpError::status_error(long status, std::string_view server_reason) {
  std::string text = status < 500 ? "HTTP status client error (" : "HTTP status server error (";
  text += std::to_string(status);
  std::string_view reason = standard_reason(status);
  // The server's wording wins when it has any and it differs. Status 401 with "Unauthorized" gives
  // "HTTP status client error (401 Unauthorized)"; a status with no known reason and none sent
  // gives just the number.
  if (!server_reason.empty() && server_reason != reason) reason = server_reason;
  if (!reason.empty()) {
    text += ' ';
    text += printable_excerpt(reason);
  }
  text += ')';
  return {HttpErrorKind::Status, text, status};
}

HttpError HttpError::too_large(std::uint64_t limit) {
  // Counts as a Body error, with the limit in readable form: 67108864 gives "reply too large (over
  // 64 MiB)".
  return {HttpErrorKind::Body, "reply too large (over " + byte_size_text(limit) + ")"};
}

std::string byte_size_text(std::uint64_t bytes) {
  constexpr std::array<std::pair<std::uint64_t, const char*>, 3> kUnits = {
      {{std::uint64_t{1} << 30, " GiB"}, {std::uint64_t{1} << 20, " MiB"}, {std::uint64_t{1} << 10, " KiB"}}};
  // Goes from the largest unit down and takes the first that divides evenly, so nothing is
  // rounded: 2048 is "2 KiB", 1536 stays "1536 bytes", and 0 is "0 bytes".
  for (const auto& [unit, name] : kUnits) {
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + name;
  }
  return std::to_string(bytes) + " bytes";
}

void check_status(const HttpHead& head) {
  // Other statuses pass, including a redirect that was not followed and the 0 of an unreadable
  // status line.
  if (head.status >= 400 && head.status <= 599) throw HttpError::status_error(head.status, head.reason);
}

// Returns views of string literals, which stay valid for the whole run. Codes not listed, such as
// 306 or 499, give an empty view, and status_error then leaves the reason out.
std::string_view standard_reason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace vt
