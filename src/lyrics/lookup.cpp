/*
 * Finds lyrics for a song by asking web services through one HTTP client made for the lookup. Each
 * source has a helper that builds the address, fetches it, reads the reply and converts it to
 * lyrics blocks. Every helper reports failure and absence alike as nullopt, which is what lets
 * fetch_lrclib simply go on to the next one.
 */
#include "lyrics/lookup.h"

#include <memory>
#include <utility>

#include "lyrics/lrc.h"
#include "lyrics/service_replies.h"
#include "lyrics/text_lines.h"
#include "net/http_client.h"
#include "net/url.h"

namespace vt {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A GET of the address; nothing on a transport failure.
std::optional<HttpResponse> get(const HttpClient& http, const std::string& url) {
  try {
    return http.get(url);
  } catch (const HttpError&) {
    return std::nullopt;
  }
}

// The pairs are added to the parsed address, so a base that does not parse gives nullopt before
// any request is made.
std::optional<std::string> with_query(const std::string& base, std::string_view path, const Pairs& pairs) {
  UrlResult parsed = Url::parse(base + std::string(path));
  if (!parsed) return std::nullopt;
  parsed->append_query_pairs(pairs);
  return parsed->href();
}

// Needed because a response with an error status can come back as an ordinary value: 204 passes,
// 304 and 404 do not.
bool success(const HttpResponse& response) {
  return response.head.status >= 200 && response.head.status <= 299;
}

using Blocks = std::optional<std::vector<StructuredLyrics>>;

Blocks exact_lookup(const HttpClient& http, const LyricsServices& services, const std::string& artist,
                    const std::string& title, const std::string& album,
                    std::optional<std::uint32_t> duration) {
  Pairs pairs{{"artist_name", artist}, {"track_name", title}};
  // An empty album or unknown duration is left out of the query. A duration of 0 is still sent,
  // since only nullopt means unknown.
  if (!album.empty()) pairs.emplace_back("album_name", album);
  if (duration) pairs.emplace_back("duration", std::to_string(*duration));
  auto url = with_query(services.lrclib_base, "/api/get", pairs);
  if (!url) return std::nullopt;
  auto response = get(http, *url);
  if (!response || !success(*response)) return std::nullopt;
  auto record = read_lrclib_response(response->body);
  if (!record) return std::nullopt;
  // Gives nullopt when both texts are blank, so a record without lyrics also leads on to the
  // search.
  return to_structured(std::move(*record));
}

Blocks search(const HttpClient& http, const LyricsServices& services, const std::string& artist,
              const std::string& title) {
  auto url = with_query(services.lrclib_base, "/api/search", {{"track_name", title}, {"artist_name", artist}});
  if (!url) return std::nullopt;
  // The service answers its search with a usable list even under an error
  // status, so the status is not looked at.
  auto response = get(http, *url);
  if (!response) return std::nullopt;
  // This takes the place of a status check: a body that is not a readable list ends the search
  // here.
  auto entries = read_lrclib_search(response->body);
  if (!entries) return std::nullopt;
  auto has = [](const std::optional<std::string>& text) { return text && !is_blank(*text); };
  // Points into the entries, so the list must not change until the chosen one is moved out. Timed
  // lyrics win wherever they stand: if the first hit has only plain text and the third has timed
  // text, the third is taken. Plain text is considered only when no hit is timed.
  LrclibResponse* chosen = nullptr;
  for (auto& entry : *entries) {
    if (has(entry.syncedLyrics)) {
      chosen = &entry;
      break;
    }
  }
  if (!chosen) {
    for (auto& entry : *entries) {
      if (has(entry.plainLyrics)) {
        chosen = &entry;
        break;
      }
    }
  }
  if (!chosen) return std::nullopt;
  return to_structured(std::move(*chosen));
}

// "." and ".." survive the path encoding but address another resource once
// the address is parsed (they are dot segments, "%2E" as much as "."), so a
// song so named is not looked up there.
bool dot_segment(const std::string& text) { return text == "." || text == ".."; }

Blocks second_service(const HttpClient& http, const LyricsServices& services, const std::string& artist,
                      const std::string& title) {
  if (dot_segment(artist) || dot_segment(title)) return std::nullopt;
  // Artist and title are encoded separately, so a slash inside a name cannot add a path segment:
  // "A/B" becomes "A%2FB".
  UrlResult parsed = Url::parse(services.fallback_base + "/v1/" + urlencoding(artist) + "/" + urlencoding(title));
  if (!parsed) return std::nullopt;
  auto response = get(http, parsed->href());
  if (!response || !success(*response)) return std::nullopt;
  auto reply = read_fallback_reply(response->body);
  // A readable reply may still lack the lyrics text, which counts as nothing found.
  if (!reply || !reply->lyrics) return std::nullopt;
  return plain_to_structured(std::move(*reply->lyrics));
}

}  // namespace

LyricsServices default_lyrics_services() {
  return LyricsServices{VT_LRCLIB_BASE, VT_LYRICS_FALLBACK_BASE,
                        std::string("Vantorin (") + VT_PROJECT_URL + ")"};
}

std::string urlencoding(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, bytes above 0x7F would be negative and the shift below would index
    // before the table. As unsigned, 0xC3 splits into 12 and 3 and is written "%C3".
    auto b = static_cast<unsigned char>(ch);
    bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                b == '.' || b == '_' || b == '~';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out;
}

std::optional<std::vector<StructuredLyrics>> fetch_lrclib(const std::string& artist,
                                                          const std::string& title,
                                                          const std::string& album,
                                                          std::optional<std::uint32_t> duration,
                                                          const LyricsServices& services) {
  std::unique_ptr<HttpClient> http;
  try {
    HttpClientOptions options;
    options.user_agent = services.user_agent;
    options.total_timeout = services.request_timeout;
    options.connect_timeout = services.connect_timeout;
    options.max_reply_bytes = kMaxLyricsReplyBytes;
    // Any standard exception while setting up the client means no lyrics, which keeps the lookup
    // from throwing here.
    http = std::make_unique<HttpClient>(std::move(options));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The time limits apply to each request, so three slow sources at the default 10 seconds can
  // take about 30 in all. Album and duration narrow only this first lookup; the later ones go by
  // artist and title.
  if (auto found = exact_lookup(*http, services, artist, title, album, duration)) return found;
  if (auto found = search(*http, services, artist, title)) return found;
  return second_service(*http, services, artist, title);
}

}  // namespace vt
