/*
 * Checks text signatures against a public key: both are split into lines, decoded from base64 and
 * cut at fixed offsets. A decoded key is 2 bytes of algorithm, 8 of key id and 32 of key; a
 * signature has the same 10-byte head and then 64 bytes. Two signatures must hold, one over the
 * message or its hash and one over the first signature joined to the trusted comment. A failed
 * check throws, so the comment is returned only when both held.
 */
#include "update/minisign.h"

#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

namespace vt {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
  // sodium_init is safe to call repeatedly and from several threads.
  if (sodium_init() < 0) throw MinisignError("cannot initialise the signature library");
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Four characters give at most three bytes, so the text's own length is room enough.
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium stops at a foreign character without failing, so the comparison
  // with the text's end is what refuses trailing text. The listed white space is skipped, which
  // lets wrapped base64 through.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

MinisignPublicKey key_from_line(std::string_view line) {
  auto raw = base64_decode(line);
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    throw MinisignError("invalid update public key");
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

}  // namespace

MinisignPublicKey MinisignPublicKey::parse(std::string_view text) {
  ensure_sodium();
  // Declared outside the block because `text` may come to view it and is read after the block.
  std::string decoded;
  if (text.find(kUntrusted) == std::string_view::npos) {
    // The configured form is the whole key file in base64; a bare key line
    // also decodes, to 42 bytes.
    auto raw = base64_decode(text);
    if (!raw) throw MinisignError("invalid update public key");
    if (raw->size() == 42) return key_from_line(text);
    decoded.assign(raw->begin(), raw->end());
    text = decoded;
  }
  auto all = lines(text);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].substr(0, kUntrusted.size()) == kUntrusted && i + 1 < all.size()) {
      return key_from_line(all[i + 1]);
    }
  }
  throw MinisignError("invalid update public key");
}

std::string minisign_verify(const MinisignPublicKey& key, std::span<const std::uint8_t> message,
                            std::string_view signature) {
  ensure_sodium();
  auto all = lines(signature);
  if (all.size() < 4 || all[0].substr(0, kUntrusted.size()) != kUntrusted ||
      all[2].substr(0, kTrusted.size()) != kTrusted) {
    throw MinisignError("invalid signature format");
  }
  auto sig = base64_decode(all[1]);
  auto global = base64_decode(all[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    throw MinisignError("invalid signature format");
  }
  // The id only gives a clearer message; the proof lies in the signature checks below.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), key.key_id.size()) != 0) {
    throw MinisignError("the package was signed with another key");
  }
  const std::uint8_t* ed_sig = sig->data() + 10;

  bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  bool plain = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !plain) throw MinisignError("unsupported signature algorithm");
  int verified = -1;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(ed_sig, digest.data(), digest.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(ed_sig, message.data(), message.size(), key.key.data());
  }
  if (verified != 0) throw MinisignError("signature verification failed");

  std::string_view trusted = all[2].substr(kTrusted.size());
  std::vector<std::uint8_t> signed_comment(ed_sig, ed_sig + crypto_sign_BYTES);
  // The comment goes in without its prefix: "trusted comment: v1" adds two bytes to the 64 of the
  // signature.
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    throw MinisignError("signature verification failed: the trusted comment was altered");
  }
  return std::string(trusted);
}

}  // namespace vt
