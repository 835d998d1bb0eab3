#pragma once
// The declarative record reader and writer. A record type describes itself
// once, as a table of fields (JSON key and member), and this header derives
// from the member's C++ type how the field is read, whether it is required,
// and how it is written:
//
//   std::string                 text, required
//   std::optional<std::string>  text, optional (null = absent)
//   std::optional<uintN/int32>  integer, optional (null = absent)
//   std::uint32_t               integer, required
//   bool                        boolean, false when missing
//   std::vector<Record>         list, empty when missing
//
// Reading follows the JSON record decoder's rules so that the first fault
// met is the one reported: object members in byte order of their keys
// (nlohmann's object is a sorted map; a repeated key kept its later value),
// the array form as the fields in declaration order, unknown keys skipped.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "navidrome/json_text.h"
#include "navidrome/read_error.h"

namespace vt::record_io {

using Json = nlohmann::json;

[[noreturn]] inline void invalid_type(const std::string& found, std::string_view expected) {
  throw ReadError("invalid type: " + found + ", expected " + std::string(expected));
}
[[noreturn]] inline void invalid_type_of(const Json& found, std::string_view expected) {
  invalid_type(describe_found(found), expected);
}

template <typename T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
}

template <typename T>
T read_int(const Json& value) {
  constexpr auto name = int_name<T>();
  auto out_of_range = [&](const std::string& number) -> T {
    throw ReadError("invalid value: integer `" + number + "`, expected " + std::string(name));
  };
  switch (value.type()) {
    case Json::value_t::number_unsigned: {
      auto n = value.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return out_of_range(std::to_string(n));
      return static_cast<T>(n);
    }
    case Json::value_t::number_integer: {
      auto n = value.get<std::int64_t>();
      bool fits = std::is_signed_v<T>
                      ? (n >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                         n <= static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                      : (n >= 0 && static_cast<std::uint64_t>(n) <=
                                       static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
      if (!fits) return out_of_range(std::to_string(n));
      return static_cast<T>(n);
    }
    default:
      invalid_type_of(value, name);
  }
}

inline std::string take_string(Json&& value) {
  if (!value.is_string()) invalid_type_of(value, "a string");
  return std::move(value.get_ref<std::string&>());
}

// How one C++ member type is read and written.
template <typename T>
struct FieldType;

template <>
struct FieldType<std::string> {
  static constexpr bool required = true;
  static void read(std::string& out, Json&& value) { out = take_string(std::move(value)); }
  static void write(const std::string& value, std::string& out) { write_json_string(out, value); }
};

template <>
struct FieldType<std::optional<std::string>> {
  static constexpr bool required = false;
  static void read(std::optional<std::string>& out, Json&& value) {
    if (value.is_null()) {
      out.reset();
    } else {
      out = take_string(std::move(value));
    }
  }
  static void write(const std::optional<std::string>& value, std::string& out) {
    if (value) {
      write_json_string(out, *value);
    } else {
      out += "null";
    }
  }
};

template <typename I>
void write_int(I value, std::string& out) {
  if constexpr (std::is_signed_v<I>) {
    write_json_int(out, value);
  } else {
    write_json_uint(out, value);
  }
}

template <typename I>
  requires std::is_integral_v<I>
struct FieldType<std::optional<I>> {
  static constexpr bool required = false;
  static void read(std::optional<I>& out, Json&& value) {
    if (value.is_null()) {
      out.reset();
    } else {
      out = read_int<I>(value);
    }
  }
  static void write(const std::optional<I>& value, std::string& out) {
    if (value) {
      write_int(*value, out);
    } else {
      out += "null";
    }
  }
};

template <>
struct FieldType<std::uint32_t> {
  static constexpr bool required = true;
  static void read(std::uint32_t& out, Json&& value) { out = read_int<std::uint32_t>(value); }
  static void write(std::uint32_t value, std::string& out) { write_json_uint(out, value); }
};

template <>
struct FieldType<bool> {
  static constexpr bool required = false;
  static void read(bool& out, Json&& value) {
    if (!value.is_boolean()) invalid_type_of(value, "a boolean");
    out = value.get<bool>();
  }
  static void write(bool value, std::string& out) { out += value ? "true" : "false"; }
};

// Reads a JSON array element by element; the first failing element ends it.
template <typename E>
std::vector<E> read_list(Json&& value) {
  if (!value.is_array()) invalid_type_of(value, "a sequence");
  auto& items = value.get_ref<Json::array_t&>();
  std::vector<E> out;
  out.reserve(items.size());
  for (auto& item : items) out.push_back(E::deserialize(std::move(item)));
  return out;
}

template <typename E>
void write_list(const std::vector<E>& items, std::string& out) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    item.serialize(out);
  }
  out += ']';
}

template <typename E>
struct FieldType<std::vector<E>> {
  static constexpr bool required = false;
  static void read(std::vector<E>& out, Json&& value) { out = read_list<E>(std::move(value)); }
  static void write(const std::vector<E>& value, std::string& out) { write_list(value, out); }
};

template <typename R>
struct FieldDef {
  std::string_view key;
  bool required;
  void (*read)(R&, Json&&);
  void (*write)(const R&, std::string&);
};

// One field of record R bound to member M under JSON key `key`.
// Read-only types (the reply wrappers) have no writer; their fields get none.
template <typename T>
constexpr bool writable = true;
template <typename E>
constexpr bool writable<std::vector<E>> = requires(const E& e, std::string& s) { e.serialize(s); };

template <typename R, auto M>
constexpr FieldDef<R> field(std::string_view key) {
  using T = std::remove_cvref_t<decltype(std::declval<R&>().*M)>;
  void (*write)(const R&, std::string&) = nullptr;
  if constexpr (writable<T>) {
    write = [](const R& record, std::string& out) { FieldType<T>::write(record.*M, out); };
  }
  return FieldDef<R>{
      key, FieldType<T>::required,
      [](R& record, Json&& value) { FieldType<T>::read(record.*M, std::move(value)); }, write};
}

template <typename R, std::size_t N>
struct RecordDef {
  std::string_view description;        // "struct Song"
  std::string_view array_description;  // "struct Song with 16 elements"
  std::array<FieldDef<R>, N> fields;
};

// Object form into an existing record: members in key order, unknown keys
// skipped, then the first missing required field in declaration order.
template <typename R, std::size_t N>
void read_members(const RecordDef<R, N>& def, R& record, Json::object_t& members) {
  std::array<bool, N> seen{};
  for (auto& [key, value] : members) {
    for (std::size_t i = 0; i < N; ++i) {
      if (def.fields[i].key == key) {
        def.fields[i].read(record, std::move(value));
        seen[i] = true;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (def.fields[i].required && !seen[i]) {
      throw ReadError("missing field `" + std::string(def.fields[i].key) + "`");
    }
  }
}

// Array form: the elements are the fields in declaration order.
template <typename R, std::size_t N>
void read_elements(const RecordDef<R, N>& def, R& record, Json::array_t& items) {
  for (std::size_t i = 0; i < N; ++i) {
    if (i < items.size()) {
      def.fields[i].read(record, std::move(items[i]));
    } else if (def.fields[i].required) {
      throw ReadError("invalid length " + std::to_string(i) + ", expected " +
                      std::string(def.array_description));
    }
  }
  if (items.size() > N) {
    throw ReadError("invalid length " + std::to_string(items.size()) +
                    ", expected fewer elements in array");
  }
}

template <typename R, std::size_t N>
R read_record(const RecordDef<R, N>& def, Json&& value) {
  R record{};
  if (value.is_object()) {
    read_members(def, record, value.get_ref<Json::object_t&>());
  } else if (value.is_array()) {
    read_elements(def, record, value.get_ref<Json::array_t&>());
  } else {
    invalid_type_of(value, def.description);
  }
  return record;
}

// Writes `"key":value` for every field, comma-separated, no braces.
template <typename R, std::size_t N>
void write_fields(const RecordDef<R, N>& def, const R& record, std::string& out) {
  bool first = true;
  for (const auto& f : def.fields) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += f.key;
    out += "\":";
    f.write(record, out);
  }
}

template <typename R, std::size_t N>
void write_record(const RecordDef<R, N>& def, const R& record, std::string& out) {
  out += '{';
  write_fields(def, record, out);
  out += '}';
}

// A record that embeds another's keys at its own level plus one list: the
// list is read first, whatever the key order, then the embedded record from
// the remaining members. Only the object form exists.
template <typename D, typename E, std::size_t N, typename L>
D read_composite(const RecordDef<E, N>& embedded, std::string_view description,
                 std::string_view list_key, std::vector<L> D::*list, Json&& value) {
  if (!value.is_object()) invalid_type_of(value, description);
  auto& members = value.get_ref<Json::object_t&>();
  D record{};
  if (auto it = members.find(std::string(list_key)); it != members.end()) {
    record.*list = read_list<L>(std::move(it->second));
    members.erase(it);
  }
  read_members(embedded, static_cast<E&>(record), members);
  return record;
}

template <typename D, typename E, std::size_t N, typename L>
void write_composite(const RecordDef<E, N>& embedded, std::string_view list_key,
                     const std::vector<L> D::*list, const D& record, std::string& out) {
  out += '{';
  write_fields(embedded, static_cast<const E&>(record), out);
  out += ",\"";
  out += list_key;
  out += "\":";
  write_list(record.*list, out);
  out += '}';
}

}  // namespace vt::record_io
