#pragma once
// The error of reading a server reply into a record: one text in the JSON
// record decoder's standard wording ("missing field `id`", "invalid type: ...").
#include <stdexcept>
#include <string>

namespace vt {

class ReadError : public std::runtime_error {
 public:
  explicit ReadError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace vt
