#pragma once
// Serving the compiled-in web assets: lookup by request path, Brotli
// decompression and the content type.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_assets.h"

namespace vt {

struct ServedAsset {
  std::string mime_type;
  std::vector<std::uint8_t> body;
};

// The content type for a file name, by its extension.
std::string_view mime_type_for(std::string_view path);

// The asset for the path of an app:// address ("/" is the entry page; query
// and fragment are ignored). Nullopt when there is no such file or it cannot
// be decompressed.
std::optional<ServedAsset> load_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// Brotli-decompresses data whose decompressed length is known.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data,
                                                           std::size_t size);

}  // namespace vt
