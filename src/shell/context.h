#pragma once
// The compiled-in application context: the configuration record with its
// version parsed, the embedded web assets and the default window icon.
#include <optional>
#include <span>

#include "config/app_config.h"
#include "config/semver.h"
#include "shell/embedded_assets.h"

namespace vt {

struct AppContext {
  const AppConfig* config = nullptr;
  SemVer version;
  std::span<const EmbeddedAsset> assets;
  std::optional<Icon> default_window_icon;
};

// Builds the context; throws std::runtime_error when the version is not a
// Semantic Versioning version.
AppContext inner();
AppContext inner_from(const AppConfig& config, std::span<const EmbeddedAsset> assets,
                      std::optional<Icon> icon);

}  // namespace vt
