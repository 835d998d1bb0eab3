#pragma once
// Our web extension as the program carries it: embedded in the program file
// (an update replaces that file alone) and written out at start-up to a
// folder named by its hash, so that a program always loads its own
// extension.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace vt {

// The embedded extension's bytes.
std::span<const unsigned char> embedded_web_extension();

// Writes `bytes` as <base>/webext-<hash>/<file name> unless a file with the
// same content is there already; the file appears whole or not at all.
// Returns its folder, or nullopt when it cannot be written (the page then
// does without the extension).
std::optional<std::filesystem::path> install_web_extension(std::span<const unsigned char> bytes,
                                                           const std::filesystem::path& base);

// Where the extension goes: the user's runtime folder, else the cache
// folder, under the application's identifier.
std::filesystem::path web_extension_base(const std::string& identifier);

}  // namespace vt
