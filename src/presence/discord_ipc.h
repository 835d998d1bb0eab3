#pragma once
// A client of the local Discord client's IPC socket ("discord-ipc-N").
// Frames in both directions: opcode (u32 LE), payload length (u32 LE),
// payload (compact JSON, UTF-8).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vt {

enum class DiscordOp : std::uint32_t { Handshake = 0, Frame = 1, Close = 2, Ping = 3, Pong = 4 };

std::vector<std::uint8_t> encode_frame(std::uint32_t opcode, std::string_view payload);

// Where the socket may lie, in the order tried: for each of $XDG_RUNTIME_DIR,
// $TMPDIR, $TMP, $TEMP and /tmp (unset or empty ones skipped, repeats
// dropped) the folder itself, then the Flatpak and Snap sub-folders, each
// with discord-ipc-0 to discord-ipc-9.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
std::vector<std::filesystem::path> discord_socket_candidates(const EnvLookup& env);
std::vector<std::filesystem::path> discord_socket_candidates();

// How long each step (connecting, the handshake, each later frame) may
// take in all before the attempt counts as failed.
inline constexpr std::chrono::milliseconds kDiscordTimeout{3000};

class DiscordConnection {
 public:
  // Connects to the first candidate that is a socket owned by the user
  // running the program (others are skipped: anyone may create sockets in
  // /tmp), checks that the peer runs as that user too, sends the handshake
  // with the application id and reads one frame whose payload must be
  // JSON, each step within `timeout` in all. Nullopt on any failure (nothing
  // stays open).
  static std::optional<DiscordConnection> connect(
      const std::string& app_id, const std::vector<std::filesystem::path>& candidates,
      std::chrono::milliseconds timeout = kDiscordTimeout);

  DiscordConnection(DiscordConnection&&) noexcept;
  DiscordConnection& operator=(DiscordConnection&&) noexcept;
  ~DiscordConnection();

  // SET_ACTIVITY with the activity (null clears it). No reply is awaited.
  // False when the request could not be sent; the connection is then
  // unusable.
  bool set_activity(const nlohmann::ordered_json& activity);

 private:
  DiscordConnection(int fd, std::chrono::milliseconds step_limit);
  bool write_frame(std::uint32_t opcode, std::string_view payload);
  // Reads whatever Discord sent unasked without waiting: answers pings and
  // notices a closed connection. False when the connection is gone.
  bool drain_incoming();

  int fd_ = -1;
  std::chrono::milliseconds step_limit_;
  std::vector<std::uint8_t> pending_;
};

// A random (version 4) UUID in hyphenated lower-case text.
std::string random_uuid_v4();

}  // namespace vt
