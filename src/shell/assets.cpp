/*
 * Finds a requested path in a table of Brotli-compressed assets and returns the unpacked body with
 * its MIME type. load_asset cuts off the query and fragment, looks for an exact match, unpacks the
 * entry anew on each request and takes the type from the path's extension. Nothing is cached, and
 * an unknown path and an entry that fails to unpack both give nullopt.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace vt {

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
  }};
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last path segment is searched, so "/v1.2/app" has no extension, while "/app.min.JS"
  // yields ".js" after lower-casing.
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [suffix, type] : kTypes) {
      if (ext == suffix) return type;
    }
  }
  return "application/octet-stream";
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data,
                                                           std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::size_t out_size = size;
  auto result = BrotliDecoderDecompress(data.size(), data.data(), &out_size, out.data());
  // The given size must be exact: a longer result does not fit the buffer and fails, and a shorter
  // one is caught by the comparison.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != size) return std::nullopt;
  return out;
}

std::optional<ServedAsset> load_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : assets) {
    if (asset.path != path) continue;
    auto body = brotli_decompress(asset.brotli, asset.size);
    if (!body) return std::nullopt;
    return ServedAsset{std::string(mime_type_for(path)), std::move(*body)};
  }
  return std::nullopt;
}

}  // namespace vt
