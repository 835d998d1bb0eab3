#pragma once
// Cover images for the desktop's media controls. The cover address from the
// page carries the account's token in its query, so it is never published:
// the image is fetched here into the art cache and published as a local
// file address instead.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

class HttpClient;

// The art-cache file for a cover address: "<id>_<size>" from its query (the
// same file the `art` scheme uses) when the id is a valid cover id, else a
// name derived from the address without its credential parameters.
std::filesystem::path cover_cache_file(const std::filesystem::path& art_dir, std::string_view url);

// Fetches the address into the file (written under a temporary name and
// renamed into place). False on any failure. Blocking.
bool fetch_cover_into(const HttpClient& http, const std::string& url, const std::filesystem::path& file);

// "file://..." for a local path.
std::string file_address(const std::filesystem::path& path);

}  // namespace vt
