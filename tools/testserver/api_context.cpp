/*
 * Turns a reply envelope held as JSON into XML text by walking it recursively from the root
 * element. Each object is read twice, because attributes must be complete before the tag closes
 * and children can be written.
 */
#include "api_context.h"

namespace vt::testserver {

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

namespace {

// Strings are returned without the quotes dump() would add; numbers and null use their JSON
// spelling.
std::string scalar_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return v.dump();
}

// The XML form of a reply: scalars become attributes, objects and arrays of
// objects become child elements, a "value" member becomes the text.
void to_xml(std::string& out, const std::string& name, const Json& obj, const char* extra) {
  out += "<" + name + extra;
  bool has_children = false;
  std::string text;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const Json& v = it.value();
    if (v.is_object() || v.is_array()) {
      // An empty object or array does not by itself keep the element open, so without other
      // content it closes itself.
      has_children = has_children || !v.empty();
    } else if (it.key() == "value") {
      text = scalar_text(v);
    } else {
      out += " " + it.key() + "=\"" + xml_escape(scalar_text(v)) + "\"";
    }
  }
  if (!has_children && text.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  out += xml_escape(text);
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const Json& v = it.value();
    if (v.is_object()) {
      to_xml(out, it.key(), v, "");
    } else if (v.is_array()) {
      for (const auto& e : v) {
        if (e.is_object()) {
          to_xml(out, it.key(), e, "");
        } else {
          // Scalars in an array become repeated elements: "x" holding "a" and "b" gives
          // <x>a</x><x>b</x>.
          out += "<" + it.key() + ">" + xml_escape(scalar_text(e)) + "</" + it.key() + ">";
        }
      }
    }
  }
  out += "</" + name + ">";
}

}  // namespace

std::string xml_document(const Json& envelope) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  to_xml(out, "subsonic-response", envelope, " xmlns=\"http://subsonic.org/restapi\"");
  return out;
}

}  // namespace vt::testserver
