#pragma once
// Sends part of a file as a response body the way a server on a real network
// would: at a fixed rate, with or without a Content-Length, so that players
// can be tried and measured while a song is still arriving.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace httplib {
struct Response;
}  // namespace httplib

namespace vt::testserver {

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
  // Song ids whose streams are cut, each after so many bytes of its body:
  // the connection is closed short of the length announced, as by a server
  // or a network that fails mid-song.
  std::map<std::string, std::size_t> cut;
  // The bytes after which this body stalls (from `stalled`), or is cut
  // (from `cut`); none: never.
  std::optional<std::size_t> stall_after;
  std::optional<std::size_t> cut_after;
};

// Answers with `count` bytes of `path` starting at `begin`.
void send_file_body(httplib::Response& res, const std::filesystem::path& path, std::size_t begin,
                    std::size_t count, const std::string& content_type, const BodyPacing& pacing);

}  // namespace vt::testserver
