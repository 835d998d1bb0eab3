#pragma once
// The bodies of the desktop family's update commands (its other commands
// call the media, presence and keyring folders directly), the three steps
// the page drives: check a release track, download and verify the package,
// install it and restart. Between the steps the found release and the
// verified package wait in AppState.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "core/app_state.h"
#include "update/updater.h"

namespace vt {

class HttpClient;

// What the update commands need of the build: the update service, the
// signing key, the running version and the program file to replace.
struct UpdateConfig {
  std::string base;  // UPDATE_BASE, ".../api/v1/updates"
  std::string pubkey;
  std::string current_version;
  std::filesystem::path install_path;  // the running program when empty
  std::shared_ptr<HttpClient> http;    // a new client when null
  std::uint64_t max_package_bytes = kMaxUpdatePackageBytes;
};

// The compiled-in settings.
UpdateConfig configured_update_config();

// The update client for a track ("dev", "beta" or "stable"). Throws
// UpdateError: "unknown update track", "bad endpoint: ..." or the client's
// own text.
UpdateClient channel_updater(const UpdateConfig& config, const std::string& track);

// The UpdateInfo JSON text ({"version","notes"}) of a newer release, or
// nullopt. Throws UpdateError.
std::optional<std::string> update_check(AppState& state, const UpdateConfig& config,
                                        const std::string& channel);
// Throws UpdateError.
void update_download(AppState& state, const UpdateConfig& config);
// Installs and restarts (never returns) or throws UpdateError.
[[noreturn]] void update_apply(AppHandle& app, AppState& state, const UpdateConfig& config);

}  // namespace vt
