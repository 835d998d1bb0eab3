#pragma once
// Makes the demo library's real media files (audio in every format the
// player must handle, cover images, placeholders) under a media root, once:
// later starts, and other processes sharing the same root, reuse them.
#include <filesystem>

#include "text.h"

namespace vt::testserver {

// Generates what is missing and returns the manifest (probed properties of
// every audio file and image, keyed by path relative to the media root).
// Safe to call from several processes at once on the same root.
// Throws std::runtime_error when a tool fails.
Json ensure_media(const std::filesystem::path& media_root);

// Names of the two placeholder images under the media root.
inline constexpr const char* kAlbumPlaceholder = "placeholders/album-placeholder.webp";
inline constexpr const char* kArtistPlaceholder = "placeholders/artist-placeholder.webp";

}  // namespace vt::testserver
