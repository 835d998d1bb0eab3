/*
 * Answers image requests for covers in two stages on the task pool. The first stage parses the
 * address and rejects bad ids; the second, on a blocking task, tries the disk cache, then the
 * signed-in client, and stores what it fetched. Each outcome becomes a status: 200 for an image,
 * 400 for a bad id, 503 when signed out or when no task can start, 404 when the fetch fails.
 */
#include "art/art.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "art/art_cache.h"
#include "core/app_state.h"
#include "navidrome/client.h"
#include "net/task_pool.h"

namespace vt {

namespace {

// "size=" followed by an optional "+" and decimal digits only, within u32.
std::uint32_t size_from_query(std::string_view query) {
  constexpr std::string_view kKey = "size=";
  // The key must open the query: "width=64&size=64" gives the default size, and "size=64&x=1" does
  // too, because the "&" fails the digit check below.
  if (query.size() < kKey.size() || query.substr(0, kKey.size()) != kKey) {
    return art_cache::kDefaultSize;
  }
  std::string_view digits = query.substr(kKey.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return art_cache::kDefaultSize;
  for (char c : digits) {
    if (c < '0' || c > '9') return art_cache::kDefaultSize;
  }
  std::uint32_t value = 0;
  // The loop has left digits only, so what can still fail here is the range: 4294967296 is one too
  // large and gives the default.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return art_cache::kDefaultSize;
  return value;
}

// Error texts are meant to be free of request addresses already; this makes
// sure no query (which would carry the token) reaches the log even so.
std::string without_queries(std::string text) {
  std::size_t from = 0;
  while ((from = text.find("://", from)) != std::string::npos) {
    std::size_t end = text.find_first_of(" \t\r\n\"'<>)", from);
    if (end == std::string::npos) end = text.size();
    std::size_t question = text.find('?', from);
    if (question != std::string::npos && question < end) text.erase(question, end - question);
    from += 3;
  }
  return text;
}

void serve_from_cache_or_server(AppHandle& app, const ArtRequest& request,
                                const SchemeResponder& responder) {
  std::optional<std::filesystem::path> path;
  if (auto folder = art_cache::dir(app)) path = art_cache::file_path(*folder, request.id, request.size);
  // The cache comes before the client lookup, so fresh covers are still served while signed out.
  if (auto cached = path ? art_cache::read_fresh(*path) : std::nullopt) {
    responder(art_response(200, std::move(*cached)));
    return;
  }

  std::optional<NavidromeClient> current;
  if (auto state = app.try_state<AppState>()) current = state->current_client.get();
  if (!current) {
    responder(art_response(503, {}));
    return;
  }

  std::vector<std::uint8_t> image;
  try {
    image = current->fetch_cover(request.id, request.size);
  } catch (const std::exception& e) {
    std::string line = "art: fetch failed for " + request.id + ": " + without_queries(e.what()) + "\n";
    std::fputs(line.c_str(), stderr);
    responder(art_response(404, {}));
    return;
  }
  // Must precede the answer, which moves the image away. Failed fetches have returned by now, so
  // they are never stored.
  if (path) cache_files::write_atomically(*path, image);
  responder(art_response(200, std::move(image)));
}

}  // namespace

ArtRequest parse_art_address(std::string_view uri) {
  // The fragment goes first, as it may follow the query: "a?size=5#x" must leave "size=5", not
  // "size=5#x".
  if (auto hash = uri.find('#'); hash != std::string_view::npos) uri = uri.substr(0, hash);
  std::optional<std::string_view> query;
  if (auto question = uri.find('?'); question != std::string_view::npos) {
    query = uri.substr(question + 1);
    uri = uri.substr(0, question);
  }
  std::string_view path;
  if (auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    // Drops the host: "localhost/al-42" leaves "/al-42", and a host alone leaves an empty path and
    // so an empty id.
    std::string_view rest = uri.substr(scheme_end + 3);
    auto slash = rest.find('/');
    path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  } else if (auto colon = uri.find(':'); colon != std::string_view::npos) {
    path = uri.substr(colon + 1);
  } else {
    path = uri;
  }
  if (path.empty()) path = "/";
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);

  ArtRequest request;
  request.id = std::string(path);
  request.size = query ? size_from_query(*query) : art_cache::kDefaultSize;
  return request;
}

SchemeResponse art_response(std::uint16_t status, std::vector<std::uint8_t> body) {
  SchemeResponse response;
  response.status = status;
  bool png = !body.empty() && body.front() == 0x89;
  response.headers = {{"content-type", png ? "image/png" : "image/jpeg"},
                      {"cache-control", "public, max-age=86400"}};
  response.body = std::move(body);
  return response;
}

void handle_art_request(AppHandle& app, std::string uri, SchemeResponder responder, TaskPool& pool) {
  // The application and the pool are captured by reference and must outlive the request.
  pool.spawn([&app, &pool, uri = std::move(uri), responder = std::move(responder)]() mutable {
    ArtRequest request = parse_art_address(uri);
    // Nothing touches the disk or the network with an id the cache cannot
    // name safely.
    if (!art_cache::valid_id(request.id)) {
      responder(art_response(400, {}));
      return;
    }
    // Shared with the task, so that the request is still answered when the
    // task cannot start.
    auto shared = std::make_shared<SchemeResponder>(std::move(responder));
    try {
      pool.spawn_blocking([&app, request = std::move(request), shared] {
        // Every request is answered exactly once, whatever goes wrong.
        bool answered = false;
        // The flag is set before the responder runs, so a responder that throws is not called a
        // second time by the handler below.
        SchemeResponder once = [&](SchemeResponse response) {
          answered = true;
          (*shared)(std::move(response));
        };
        try {
          serve_from_cache_or_server(app, request, once);
        } catch (...) {
          if (!answered) (*shared)(art_response(404, {}));
        }
      });
    } catch (const std::exception&) {
      // No thread to do the work now: the page may ask again later.
      (*shared)(art_response(503, {}));
    }
  });
}

}  // namespace vt
