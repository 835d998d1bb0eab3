/*
 * Turns a cover id into an image file to serve. An id is first resolved to a catalog image, then
 * the answer is a placeholder, the original file or a scaled copy. Scaled copies are made by
 * ffmpeg on first demand and kept in the cache directory, with a mutex guarding the check and the
 * creation. Catalog data is only read here, and playlists are looked up in the store.
 */
#include "covers.h"

#include <algorithm>
#include <cmath>

#include "process.h"

namespace vt::testserver {

namespace fs = std::filesystem;

Covers::Covers(const Catalog& catalog, Store& store, fs::path cache_dir)
    : catalog_(catalog), store_(store), cache_dir_(std::move(cache_dir)) {}

// There are three outcomes: an image position, a known item without a cover (empty result, found
// true), and an unknown id (found false). Artists have no picture of their own, so they give an
// empty result with artist set, which selects their placeholder.
std::optional<std::size_t> Covers::resolve(const std::string& raw, bool& found, bool& artist) {
  found = true;
  artist = false;
  // Cover ids may carry a cache-busting "_<hash>" suffix.
  std::string id = raw.substr(0, raw.find('_'));
  auto album_cover = [&](const Album& a) { return a.cover; };
  auto prefixed = [&](const char* prefix) {
    // The substr(3) relies on each prefix being three characters long: "al-x1_abc" has lost its
    // suffix by now and gives the key "x1".
    return id.rfind(prefix, 0) == 0 ? std::optional<std::string>(id.substr(3)) : std::nullopt;
  };
  if (auto key = prefixed("al-")) {
    if (const Album* a = catalog_.album(*key)) return album_cover(*a);
  } else if (auto key2 = prefixed("mf-")) {
    if (const Song* s = catalog_.song(*key2)) return album_cover(catalog_.albums[s->album]);
  } else if (auto key3 = prefixed("ar-")) {
    if (catalog_.artist(*key3) != nullptr) {
      artist = true;
      return std::nullopt;
    }
  } else if (auto key4 = prefixed("pl-")) {
    if (auto pl = store_.playlist(*key4)) {
      for (const auto& sid : pl->songs) {
        if (const Song* s = catalog_.song(sid)) {
          // A playlist shows the cover of its first song whose album has one. Songs missing from
          // the catalog are passed over.
          if (auto cover = album_cover(catalog_.albums[s->album])) return cover;
        }
      }
      return std::nullopt;
    }
  } else if (auto key5 = prefixed("dc-")) {
    // The part from the colon on is cut off, leaving the album id.
    if (const Album* a = catalog_.album(key5->substr(0, key5->find(':')))) return album_cover(*a);
  } else {
    // Bare ids are tried as album, song, then artist. Generated ids such as "sal-000001" end up
    // here, since none of the prefixes matches at their start.
    if (const Album* a = catalog_.album(id)) return album_cover(*a);
    if (const Song* s = catalog_.song(id)) return album_cover(catalog_.albums[s->album]);
    if (catalog_.artist(id) != nullptr) {
      artist = true;
      return std::nullopt;
    }
  }
  found = false;
  return std::nullopt;
}

CoverImage Covers::get(const std::string& id, int size, bool square) {
  bool found = true;
  bool artist = false;
  std::optional<std::size_t> image;
  // An empty id skips the lookup and so gets the album placeholder.
  if (!id.empty()) image = resolve(id, found, artist);
  if (!found) return {};
  if (!image) {
    auto ph = artist ? catalog_.artist_placeholder : catalog_.album_placeholder;
    if (!ph) return {};
    const Image& img = catalog_.images[*ph];
    return {CoverImage::Kind::Placeholder, img.path, img.content_type};
  }
  const Image& img = catalog_.images[*image];
  // The original is served when no size is asked for or it already fits. A square request with a
  // size goes on regardless, because it may need padding.
  if (size <= 0 || (!square && std::max(img.width, img.height) <= size)) {
    return {CoverImage::Kind::Image, img.path, img.content_type};
  }
  return resized(*image, size, square);
}

CoverImage Covers::resized(std::size_t index, int size, bool square) {
  const Image& img = catalog_.images[index];
  // Square output needs transparent padding, which JPEG cannot hold.
  bool png = square || img.content_type == "image/png";
  // Image 7 at 300 square is "7_300_sq.png". Using the image position lets an album and its songs
  // share one cached file.
  std::string name = std::to_string(index) + "_" + std::to_string(size) + (square ? "_sq" : "") +
                     (png ? ".png" : ".jpg");
  fs::path target = cache_dir_ / name;
  CoverImage out{CoverImage::Kind::Image, target, png ? "image/png" : "image/jpeg"};
  // Held while ffmpeg runs, so two requests for the same cover cannot write one temporary file.
  // Other resizes wait as well.
  std::lock_guard lock(mutex_);
  if (fs::exists(target)) return out;
  fs::create_directories(cache_dir_);

  // Fit inside size x size keeping the aspect ratio; never enlarge.
  double scale = std::min(1.0, static_cast<double>(size) / std::max(img.width, img.height));
  // 1200x800 at size 300 has scale 0.25 and becomes 300x200. The lower bound keeps a very thin
  // image from rounding to zero: 2000x1 would otherwise get height 0.
  int w = std::max(1, static_cast<int>(std::lround(img.width * scale)));
  int h = std::max(1, static_cast<int>(std::lround(img.height * scale)));
  std::string filter = "scale=" + std::to_string(w) + ":" + std::to_string(h);
  if (square) {
    // Centres the picture on a transparent square: 300x200 gets 50 rows above and below.
    filter += ",format=rgba,pad=" + std::to_string(size) + ":" + std::to_string(size) +
              ":(ow-iw)/2:(oh-ih)/2:color=black@0";
  }
  // Written under another name and renamed when complete, so an existing target is a finished one.
  // The extension stays last because ffmpeg picks the output format from it.
  fs::path tmp = cache_dir_ / (name + ".tmp" + (png ? ".png" : ".jpg"));
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                                   img.path.string(), "-vf", filter, "-frames:v", "1"};
  if (!png) argv.insert(argv.end(), {"-q:v", "4", "-pix_fmt", "yuvj420p"});
  argv.push_back(tmp.string());
  if (run_process(argv) != 0) {
    // Nothing stays in the cache after a failure, so the next request tries again.
    fs::remove(tmp);
    // Serving the original is better than failing the request.
    return {CoverImage::Kind::Image, img.path, img.content_type};
  }
  fs::rename(tmp, target);
  return out;
}

}  // namespace vt::testserver
