#pragma once
// The `subsonic-response` envelope around every reply, and how a refusal
// looks where the server should have sent audio or an image: Navidrome
// answers a refused `stream` or `getCoverArt` with status 200 and an error
// envelope in JSON or XML.
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "navidrome/client.h"
#include "navidrome/trimmed_parse.h"

namespace vt {

// Parses a reply body and checks its envelope; gives the member `reply_key`
// (the whole envelope when empty). Throws NdError: Network for a body that
// is not one JSON value, Unexpected for a missing envelope or member,
// Server with the server's message when the status is not "ok".
// With `kept`, the objects at `kept->path` below the member hold only the
// members `kept->keys` (for replies whose records read a few of many).
nlohmann::json read_envelope(const std::vector<std::uint8_t>& body, std::string_view reply_key,
                             const KeptMembers* kept = nullptr);

// True when the Content-Type names JSON or XML: such a reply carries an
// envelope, never audio or an image.
bool is_envelope_type(std::string_view content_type);

// The error an envelope body stands for, where `expected` ("audio", "an
// image") was wanted: the server's refusal (Server), or Unexpected when
// the body holds no failed envelope.
NdError envelope_refusal(std::string_view content_type, const std::vector<std::uint8_t>& body,
                         std::string_view expected);

}  // namespace vt
