#include "navidrome/envelope.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

#include "net/http_client.h"

namespace vt {

namespace {

bool starts_with_bom(const std::vector<std::uint8_t>& body) {
  return body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The media type without parameters, in lower case.
std::string media_type(std::string_view content_type) {
  content_type = content_type.substr(0, content_type.find(';'));
  while (!content_type.empty() && (content_type.back() == ' ' || content_type.back() == '\t')) {
    content_type.remove_suffix(1);
  }
  while (!content_type.empty() && (content_type.front() == ' ' || content_type.front() == '\t')) {
    content_type.remove_prefix(1);
  }
  return lower(content_type);
}

void append_utf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// An XML attribute value with its entity and character references resolved.
std::string xml_unescape(std::string_view raw) {
  std::string out;
  while (!raw.empty()) {
    auto amp = raw.find('&');
    out.append(raw.substr(0, amp));
    if (amp == std::string_view::npos) break;
    raw.remove_prefix(amp);
    auto semi = raw.find(';');
    if (semi == std::string_view::npos) {
      out.append(raw);
      break;
    }
    std::string_view name = raw.substr(1, semi - 1);
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() > 1 && name.front() == '#') {
      std::string digits(name.substr(1));
      int base = 10;
      if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
        digits.erase(0, 1);
        base = 16;
      }
      char* end = nullptr;
      unsigned long code = std::strtoul(digits.c_str(), &end, base);
      if (digits.empty() || *end != '\0' || code > 0x10FFFF) out.append(raw.substr(0, semi + 1));
      else append_utf8(out, code);
    } else {
      out.append(raw.substr(0, semi + 1));
    }
    raw.remove_prefix(semi + 1);
  }
  return out;
}

// The value of `attribute` on the first element named `element`; nullopt
// when either is missing. Enough XML for the envelope, which is one element
// with attributes and an optional empty child.
std::optional<std::string> xml_attribute(std::string_view xml, std::string_view element,
                                         std::string_view attribute) {
  std::string open = "<" + std::string(element);
  std::size_t at = 0;
  while ((at = xml.find(open, at)) != std::string_view::npos) {
    std::size_t after = at + open.size();
    if (after < xml.size() && (xml[after] == ' ' || xml[after] == '\t' || xml[after] == '\r' ||
                               xml[after] == '\n' || xml[after] == '/' || xml[after] == '>')) {
      break;
    }
    at = after;
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view tag = xml.substr(at + open.size());
  tag = tag.substr(0, tag.find('>'));
  std::size_t pos = 0;
  while (pos < tag.size()) {
    while (pos < tag.size() && (tag[pos] == ' ' || tag[pos] == '\t' || tag[pos] == '\r' || tag[pos] == '\n')) ++pos;
    auto eq = tag.find('=', pos);
    if (eq == std::string_view::npos) break;
    std::string_view name = tag.substr(pos, eq - pos);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    auto quote_at = tag.find_first_of("\"'", eq);
    if (quote_at == std::string_view::npos) break;
    auto close = tag.find(tag[quote_at], quote_at + 1);
    if (close == std::string_view::npos) break;
    if (name == attribute) return xml_unescape(tag.substr(quote_at + 1, close - quote_at - 1));
    pos = close + 1;
  }
  return std::nullopt;
}

NdError xml_refusal(const std::vector<std::uint8_t>& body, std::string_view expected) {
  std::string_view xml(reinterpret_cast<const char*>(body.data()), body.size());
  auto status = xml_attribute(xml, "subsonic-response", "status");
  if (!status) return NdError::unexpected("missing subsonic-response envelope");
  if (*status == "ok") {
    return NdError::unexpected("subsonic-response envelope instead of " + std::string(expected));
  }
  return NdError::server(xml_attribute(xml, "error", "message").value_or("unknown server error"));
}

}  // namespace

nlohmann::json read_envelope(const std::vector<std::uint8_t>& body, std::string_view reply_key) {
  nlohmann::json doc = starts_with_bom(body)
                           ? nlohmann::json(nlohmann::json::value_t::discarded)
                           : nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded()) throw NdError::network(HttpError::of(HttpErrorKind::Decode).what());

  if (!doc.is_object()) throw NdError::unexpected("missing subsonic-response envelope");
  auto& top = doc.get_ref<nlohmann::json::object_t&>();
  auto found = top.find("subsonic-response");
  if (found == top.end()) throw NdError::unexpected("missing subsonic-response envelope");
  nlohmann::json envelope = std::move(found->second);

  const nlohmann::json* status = nullptr;
  if (envelope.is_object()) {
    if (auto it = envelope.find("status"); it != envelope.end()) status = &*it;
  }
  if (!status || !status->is_string() || status->get_ref<const std::string&>() != "ok") {
    std::string message = "unknown server error";
    if (envelope.is_object()) {
      if (auto err = envelope.find("error"); err != envelope.end() && err->is_object()) {
        if (auto msg = err->find("message"); msg != err->end() && msg->is_string()) {
          message = msg->get<std::string>();
        }
      }
    }
    throw NdError::server(std::move(message));
  }

  if (reply_key.empty()) return envelope;
  auto& members = envelope.get_ref<nlohmann::json::object_t&>();
  auto member = members.find(std::string(reply_key));
  if (member == members.end()) throw NdError::unexpected("missing field " + std::string(reply_key));
  return std::move(member->second);
}

bool is_envelope_type(std::string_view content_type) {
  std::string type = media_type(content_type);
  return type == "application/json" || type == "text/json" || type == "application/xml" ||
         type == "text/xml" || ends_with(type, "+json") || ends_with(type, "+xml");
}

NdError envelope_refusal(std::string_view content_type, const std::vector<std::uint8_t>& body,
                         std::string_view expected) {
  std::string type = media_type(content_type);
  if (type.find("xml") != std::string::npos) return xml_refusal(body, expected);
  try {
    read_envelope(body, "");
  } catch (const NdError& e) {
    return e;
  }
  return NdError::unexpected("subsonic-response envelope instead of " + std::string(expected));
}

}  // namespace vt
