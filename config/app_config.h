#pragma once
// The compiled-in application configuration: identity, the window `main`,
// the capability of the page, the update client's settings and the default
// window icon. Read-only; nothing in it changes while the program runs.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/semver.h"

namespace vt {

struct WindowConfig {
  std::string label;
  // The page inside the compiled-in assets.
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  // No upper limit when unset.
  std::optional<int> max_width;
  std::optional<int> max_height;
  bool create_at_startup = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  // The page extends under the title bar and draws its own; the system's
  // title text is not drawn.
  bool title_bar_overlay = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool shadow = true;
  bool file_drop = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  bool centered = false;
};

struct UpdaterConfig {
  // Address templates; {{target}}, {{arch}} and {{current_version}} are
  // filled in by the update client.
  std::vector<std::string> endpoints;
  // The base64 text of a minisign public-key file.
  std::string pubkey;
};

// The built-in shell actions the page of the matching windows may use, and
// where the URL opener may go.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  bool remote = false;
  std::vector<std::string> permissions;
  std::vector<std::string> opener_schemes;

  bool allows(std::string_view permission) const;
  bool applies_to(std::string_view window_label) const;
  bool opener_allows_scheme(std::string_view scheme) const;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::vector<std::string> authors;
  std::string package_name;
  std::vector<WindowConfig> windows;
  // None: no content security policy is set for the page.
  std::optional<std::string> csp;
  std::vector<std::string> bundle_icons;
  UpdaterConfig updater;
  Capability capability;

  const WindowConfig* window(std::string_view label) const;
};

// The compiled-in record.
const AppConfig& app_config();

// The update service's base address, a build setting.
std::string_view update_base();
// The update signing public key, a build setting.
std::string_view update_pubkey();

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // 8-bit RGBA samples, row by row.
  std::span<const std::uint8_t> rgba;
};

// The default window icon, 32 x 32 RGBA.
Icon default_window_icon();

}  // namespace vt
