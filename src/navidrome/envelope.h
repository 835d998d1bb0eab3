#pragma once
// The `subsonic-response` envelope around every reply, and how a refusal
// looks where the server should have sent audio or an image: Navidrome
// answers a refused `stream` or `getCoverArt` with status 200 and an error
// envelope in JSON or XML.
#include <cstddef>
#include <cstdint>
#include <optional>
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

// The most of a body of envelope type that is read for a refusal.
inline constexpr std::size_t kMaxEnvelope = 64 * 1024;

// The error a body of envelope type stands for, where `expected` ("audio",
// "an image") was wanted: the server's refusal (Server), or Unexpected for
// an "ok" envelope or one with a document type declaration. Nullopt when
// the body is no subsonic-response envelope at all (an SVG image, say) or
// larger than kMaxEnvelope.
std::optional<NdError> refusal_in(std::string_view content_type, const std::vector<std::uint8_t>& body,
                                  std::string_view expected);

// The same where nothing but an envelope may come: a body that is none is
// Unexpected too.
NdError envelope_refusal(std::string_view content_type, const std::vector<std::uint8_t>& body,
                         std::string_view expected);

}  // namespace vt
