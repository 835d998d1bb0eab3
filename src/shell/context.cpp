/*
 * Parses the configured version first and throws if that fails, so a context always carries a
 * parsed version.
 */
#include "shell/context.h"

#include <stdexcept>
#include <string>

namespace vt {

AppContext inner_from(const AppConfig& config, std::span<const EmbeddedAsset> assets,
                      std::optional<Icon> icon) {
  auto version = SemVer::parse(config.version);
  if (!version) {
    throw std::runtime_error("invalid version `" + config.version +
                             "`: not a Semantic Versioning version");
  }
  // Only the address of config and a view of the assets are stored, so both must outlive the
  // context.
  return AppContext{&config, std::move(*version), assets, icon};
}

AppContext inner() { return inner_from(app_config(), embedded_assets(), default_window_icon()); }

}  // namespace vt
