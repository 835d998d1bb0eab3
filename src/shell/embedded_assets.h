#pragma once
// The compiled-in web assets: each file of the front end's build, Brotli
// compressed, looked up by its path. The table is generated at build time
// (ui/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vt {

struct EmbeddedAsset {
  // "/index.html", "/assets/index-<hash>.js", ...
  std::string_view path;
  std::span<const std::uint8_t> brotli;
  // The length once decompressed.
  std::size_t size;
};

std::span<const EmbeddedAsset> embedded_assets();

}  // namespace vt
