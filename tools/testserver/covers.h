#pragma once
// Cover art: maps a cover-art id to an image of the library and makes the
// resized copies that `size` asks for (kept on disk, made once each).
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "catalog.h"
#include "store.h"

namespace vt::testserver {

struct CoverImage {
  enum class Kind { NotFound, Image, Placeholder };
  Kind kind = Kind::NotFound;
  std::filesystem::path file;
  std::string content_type;
};

class Covers {
 public:
  Covers(const Catalog& catalog, Store& store, std::filesystem::path cache_dir);

  // `size` <= 0 means the original; `square` pads to size x size.
  CoverImage get(const std::string& id, int size, bool square);

 private:
  std::optional<std::size_t> resolve(const std::string& id, bool& found, bool& artist);
  CoverImage resized(std::size_t image, int size, bool square);

  const Catalog& catalog_;
  Store& store_;
  std::filesystem::path cache_dir_;
  std::mutex mutex_;
};

}  // namespace vt::testserver
