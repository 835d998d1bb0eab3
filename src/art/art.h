#pragma once
// The `art` URI scheme: cover images for the page, served from a disk cache
// and fetched from the music server on a miss. The page only ever names a
// cover id and a size; the server's address and credentials stay here.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "core/scheme.h"
#include "net/task_pool.h"

namespace vt {

// Starts the work on the task pool and returns at once; the responder is
// called exactly once, later, from a pool thread.
void handle_art_request(AppHandle& app, std::string uri, SchemeResponder responder,
                        TaskPool& pool = TaskPool::global());

// The pieces of a request address that the scheme reads.
struct ArtRequest {
  std::string id;  // the path without its leading "/", not decoded
  std::uint32_t size = 300;
};
ArtRequest parse_art_address(std::string_view uri);

// The answer with its content type and cache header.
SchemeResponse art_response(std::uint16_t status, std::vector<std::uint8_t> body);

}  // namespace vt
