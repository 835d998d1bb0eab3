#pragma once
// Sends part of a file as a response body the way a server on a real network
// would: at a fixed rate, with or without a Content-Length, so that players
// can be tried and measured while a song is still arriving.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace httplib {
struct Response;
}  // namespace httplib

namespace vt::testserver {

// Where a body stops: after `after` bytes nothing more comes for `hold`, and
// then the connection is closed before the body's end.
struct BodyStop {
  std::size_t after = 0;
  std::chrono::milliseconds hold{0};
};

// How long a stalled body holds its connection open.
inline constexpr std::chrono::minutes kStallHold{10};

struct BodyPacing {
  // Bytes per second, in KiB; 0 = as fast as the connection takes them.
  int throttle_kib = 0;
  // No Content-Length: the body goes out in chunks and ends with the last one.
  bool chunked = false;
  // A pause after every 16 KiB, on top of any throttle.
  int delay_ms = 0;
  // Song ids whose streams stall, each after so many bytes of its body: the
  // rest never comes and the connection stays open, as from a server that
  // hangs mid-song.
  std::map<std::string, std::size_t> stalled;
  // Song ids whose streams are cut mid-song: they stop where their
  // `BodyStop` says, and the connection is closed short of the length
  // announced, as by a server or a network that fails while sending.
  std::map<std::string, BodyStop> cut;
  // Where this body stops (from `stalled` or `cut`); none: never.
  std::optional<BodyStop> stop;
};

// Answers with `count` bytes of `path` starting at `begin`.
void send_file_body(httplib::Response& res, const std::filesystem::path& path, std::size_t begin,
                    std::size_t count, const std::string& content_type, const BodyPacing& pacing);

}  // namespace vt::testserver
