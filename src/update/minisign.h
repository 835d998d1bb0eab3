#pragma once
// Verification of minisign signatures (Ed25519), both the plain ("Ed") and
// the pre-hashed ("ED", BLAKE2b-512 of the file) algorithms, including the
// global signature over the trusted comment.
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vt {

class MinisignError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // Accepts the public-key file's text, its base64 encoding (as configured)
  // or the bare key line. Throws MinisignError.
  static MinisignPublicKey parse(std::string_view text);
};

// Throws MinisignError unless `signature` (the .minisig file's text) is a
// valid signature of `message` by `key`, trusted comment included. Returns
// the trusted comment.
std::string minisign_verify(const MinisignPublicKey& key, std::span<const std::uint8_t> message,
                            std::string_view signature);

}  // namespace vt
