#pragma once
// The update client: release manifest, version comparison, signed download
// and installation by replacing the installed program.
//
// The update service answers a GET of the endpoint (placeholders filled in)
// with status 204 when there is nothing to offer, or 200 and a manifest:
//
//   {
//     "version": "0.4.0",                      // Semantic Versioning
//     "notes": "What changed",                 // optional
//     "pub_date": "2026-12-01T12:00:00Z",      // optional, RFC 3339
//     "platforms": {
//       "linux-x86_64": {                      // "linux-" + uname machine
//         "url": "https://.../vantorin-0.4.0-linux-x86_64",
//         "signature": "untrusted comment: ...\n..."  // the .minisig file,
//       }                                             // or its base64
//     }
//   }
//
// The package is the program file itself. It is installed only when its
// minisign signature verifies against the configured public key.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vt {

class HttpClient;

// The program file is some tens of megabytes; a package many times that
// size is not one of ours and is not held in memory.
inline constexpr std::uint64_t kMaxUpdatePackageBytes = std::uint64_t{512} << 20;

// A newer release offered by the update service for this platform.
struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Where the package lives and its minisign signature (the .minisig text).
  std::string download_url;
  std::string signature;

  friend bool operator==(const AvailableUpdate&, const AvailableUpdate&) = default;
};

// Any failure of the update client; what() is the text the commands return.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UpdateSettings {
  // The endpoint address; "{{target}}", "{{arch}}" and "{{current_version}}"
  // are filled in, in plain or percent-encoded form.
  std::string endpoint;
  // The minisign public key (the key file's text or its base64).
  std::string pubkey;
  std::string current_version;
  std::string target = "linux";
  // The processor architecture; uname's machine when empty.
  std::string arch;
  // The program file that an installation replaces; the running program
  // when empty.
  std::filesystem::path install_path;
  // Shared connections; a new client when null.
  std::shared_ptr<HttpClient> http;
  // A package larger than this fails to download.
  std::uint64_t max_package_bytes = kMaxUpdatePackageBytes;
};

class UpdateClient {
 public:
  // Throws UpdateError for an unusable key, version or endpoint.
  explicit UpdateClient(UpdateSettings settings);

  // The endpoint with its placeholders filled in.
  std::string request_url() const;
  // A newer release for this platform, or nullopt. Throws UpdateError.
  std::optional<AvailableUpdate> check() const;
  // The package bytes, returned only once their signature verifies.
  // Throws UpdateError.
  std::vector<std::uint8_t> download(const AvailableUpdate& update) const;
  // Replaces the installed program atomically; on any failure the old one
  // stays. Throws UpdateError.
  void install(const AvailableUpdate& update, const std::vector<std::uint8_t>& package) const;

  const UpdateSettings& settings() const { return settings_; }

 private:
  UpdateSettings settings_;
};

// uname's machine ("x86_64").
std::string machine_arch();
// The file of the running program; after an update replaced it, the new
// file at the same path (so a restart starts the new version). Throws
// UpdateError.
std::filesystem::path running_program_path();

}  // namespace vt
