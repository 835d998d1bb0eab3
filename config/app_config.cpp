/*
 * Assembles the application's configuration record from literals and two build-time macros, and
 * answers exact-match lookups on it. The first call to app_config() runs make_config(), and later
 * calls return a reference to the same const object. The update address and key pass through
 * update_base() and update_pubkey(), so the record and direct callers see the same text. A build
 * without either macro stops in the preprocessor.
 */
#include "config/app_config.h"

#include <algorithm>

#ifndef VT_UPDATE_BASE
#error "VT_UPDATE_BASE must be set by the build"
#endif
#ifndef VT_UPDATE_PUBKEY
#error "VT_UPDATE_PUBKEY must be set by the build"
#endif

namespace vt {

bool Capability::allows(std::string_view permission) const {
  // Whole names are compared, case included, and an empty list refuses everything.
  return std::find(permissions.begin(), permissions.end(), permission) != permissions.end();
}

bool Capability::applies_to(std::string_view window_label) const {
  return std::find(windows.begin(), windows.end(), window_label) != windows.end();
}

bool Capability::opener_allows_scheme(std::string_view scheme) const {
  return std::find(opener_schemes.begin(), opener_schemes.end(), scheme) != opener_schemes.end();
}

const WindowConfig* AppConfig::window(std::string_view label) const {
  for (const auto& w : windows) {
    // The pointer aims into `windows`, so it lasts only while that vector is unchanged. With
    // duplicate labels the first one wins.
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::string_view update_base() { return VT_UPDATE_BASE; }
std::string_view update_pubkey() { return VT_UPDATE_PUBKEY; }

namespace {

AppConfig make_config() {
  AppConfig c;
  c.product_name = "Vantorin";
  c.version = "0.3.5";
  c.identifier = "dev.quenbrook.vantorin";
  c.description = "Vantorin - a fast, beautiful Navidrome music client";
  c.authors = {"Quenbrook"};
  c.package_name = "vantorin";

  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Vantorin";
  w.width = 1280;
  w.height = 800;
  w.min_width = 960;
  w.min_height = 600;
  c.windows.push_back(w);

  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};

  // The base is joined as it stands: one ending in a slash would give "//dev". The doubled braces
  // are ordinary text here.
  c.updater.endpoints = {std::string(update_base()) +
                         "/dev/{{target}}/{{arch}}/{{current_version}}"};
  c.updater.pubkey = std::string(update_pubkey());

  c.capability.identifier = "default";
  c.capability.windows = {"main"};
  c.capability.remote = false;
  // The shell's built-in actions the front end may call. Everything else of
  // the shell (exiting, resizing, opening other schemes, ...) is refused.
  c.capability.permissions = {
      "app:version",          "app:name",           "app:identifier",
      "window:set-title",     "window:minimize",    "window:toggle-maximize",
      "window:close",         "window:start-dragging",
      "window:internal-toggle-maximize",
      "opener:open-url",      "process:restart",
  };
  c.capability.opener_schemes = {"mailto", "tel", "http", "https"};
  return c;
}

}  // namespace

const AppConfig& app_config() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const AppConfig config = make_config();
  return config;
}

}  // namespace vt
