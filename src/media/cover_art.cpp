/*
 * Turns a cover address into a cache file name, downloads the image into such a file, and writes a
 * local path as a file address. The name depends on the cover and not on the credentials in the
 * query, so the same cover asked for with another token maps to the same file. A download is
 * gathered in memory under a size bound and reaches the disk only once it is complete.
 */
#include "media/cover_art.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <utility>

#include <glib.h>

#include "art/art_cache.h"
#include "net/form_urlencoded.h"
#include "net/http_client.h"

namespace vt {

namespace {

// The art scheme's bound on one cover: far above any cover a server scales
// down, yet a bound on what one song's artwork can cost.
constexpr std::size_t kMaxCoverBytes = std::size_t{32} << 20;

// Expects a decoded key, so an escaped spelling such as "%75" for "u" is caught as well.
bool is_credential_key(const std::string& key) {
  return key == "u" || key == "t" || key == "s" || key == "p";
}

}  // namespace

std::filesystem::path cover_cache_file(const std::filesystem::path& art_dir, std::string_view url) {
  // The fragment goes first, so that a "?" or "&" inside it is not read as part of the query.
  std::string_view rest = url.substr(0, url.find('#'));
  std::string_view base = rest;
  std::string_view query;
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    base = rest.substr(0, question);
    query = rest.substr(question + 1);
  }

  std::optional<std::string> id;
  std::optional<std::uint32_t> size;
  std::string stable = std::string(base) + "?";  // the address minus credentials
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    std::string key = form_urldecode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_urldecode(pair.substr(eq + 1));
    // The first id wins; later repeats are ignored.
    if (key == "id" && !id) id = value;
    if (key == "size" && !size) {
      std::uint32_t parsed = 0;
      // The whole value must be a number that fits 32 bits: "300" is taken, "300px" is not. A
      // rejected value leaves the size unset, so a later valid one can still fill it.
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
      if (ec == std::errc() && end == value.data() + value.size() && !value.empty()) size = parsed;
    }
    // The pair is added in its original spelling: the query "u=joe&id=x&size=300" leaves
    // "id=x&size=300&" after the "?".
    if (!is_credential_key(key)) {
      stable += pair;
      stable += '&';
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }

  // The id becomes part of a file name, so it is used only after this check; any other id falls
  // through to the digest.
  if (id && art_cache::valid_id(*id)) {
    return art_cache::file_path(art_dir, *id, size.value_or(art_cache::kDefaultSize));
  }
  // No underscore: can never equal an "<id>_<size>" name.
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, stable.c_str(),
                                                static_cast<gssize>(stable.size()));
  // The digest is a string allocated by GLib, so it is copied here before it is freed.
  std::string name = std::string("cover-") + digest;
  g_free(digest);
  return art_dir / name;
}

bool fetch_cover_into(const HttpClient& http, const std::string& url, const std::filesystem::path& file) {
  std::vector<std::uint8_t> body;
  HttpStreamHandler handler{[](const HttpHead& head) {
                              check_status(head);
                              // Turns down a cover by its announced length before any of it is
                              // stored. The length may be absent, so the pieces are counted below
                              // as well.
                              if (head.content_length && *head.content_length > kMaxCoverBytes) {
                                throw std::length_error("cover too large");
                              }
                              return true;
                            },
                            [&body](std::span<const std::uint8_t> piece) {
                              // The body never exceeds the bound, so the subtraction cannot wrap.
                              // With 33554000 of the 33554432 bytes stored, a piece of 432 still
                              // fits and one of 433 throws.
                              if (piece.size() > kMaxCoverBytes - body.size()) {
                                throw std::length_error("cover too large");
                              }
                              body.insert(body.end(), piece.begin(), piece.end());
                            }};
  try {
    http.stream(HttpRequest{url, {}}, handler);
  } catch (const std::exception&) {
    // The file has not been touched yet, so a transfer that broke off leaves an earlier copy as it
    // was.
    return false;
  }
  if (body.empty()) return false;  // nothing a desktop could show
  return cache_files::write_atomically(file, body);
}

std::string file_address(const std::filesystem::path& path) {
  // GLib escapes characters that a URI cannot hold, such as a space as "%20", and returns null for
  // a path that is not absolute.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return "file://" + path.string();
  std::string out(uri);
  g_free(uri);
  return out;
}

}  // namespace vt
