#pragma once
// Reads a command's arguments by key from the JSON object the page sent,
// with the registry's type rules: whole numbers only for integers, ranges
// checked, null refused for required keys, absent or null meaning "not given"
// for optional ones. Every failure is thrown as ArgError carrying the whole
// invalid-args text.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vt {

class ArgError : public std::runtime_error {
 public:
  explicit ArgError(const std::string& text) : std::runtime_error(text) {}
};

class Args {
 public:
  // A value that is not an object reads like an empty object.
  static Args from_json(std::string command, nlohmann::json value);
  // The page sent raw bytes: every argument fails with the raw-bytes cause.
  static Args from_bytes(std::string command);

  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint8_t u8(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  float f32(std::string_view key) const;
  double f64(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::vector<float> f32_list(std::string_view key) const;

  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  std::optional<double> opt_f64(std::string_view key) const;
  std::optional<std::vector<std::uint32_t>> opt_u32_list(std::string_view key) const;

  const std::string& command() const { return command_; }

 private:
  Args(std::string command, nlohmann::json value, bool raw)
      : command_(std::move(command)), value_(std::move(value)), raw_(raw) {}
  // The value under the key; nullptr when not given (absent, or null when
  // `optional`). Throws the missing-key or raw-bytes error.
  const nlohmann::json* lookup(std::string_view key, bool optional) const;
  [[noreturn]] void fail(std::string_view key, const std::string& cause) const;

  std::string command_;
  nlohmann::json value_;
  bool raw_ = false;
};

}  // namespace vt
