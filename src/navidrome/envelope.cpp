/*
 * Opens the subsonic-response wrapper around server replies and turns refusals into NdError.
 * read_envelope serves the JSON calls: it parses the body, requires status "ok" and hands back the
 * named member or the whole envelope, throwing otherwise. refusal_in and envelope_refusal serve
 * downloads, where an envelope may arrive in place of an image or a song; they return the error
 * instead of throwing it. JSON passes through open_envelope on both paths, XML through
 * xml_refusal. No state is kept between calls.
 */
#include "navidrome/envelope.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include "navidrome/trimmed_parse.h"
#include "net/http_client.h"

namespace vt {

namespace {

bool starts_with_bom(const std::vector<std::uint8_t>& body) {
  return body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 0x7F can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
  // The size test must come first: with a shorter text the subtraction would wrap and substr would
  // throw.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The media type without parameters, in lower case.
std::string media_type(std::string_view content_type) {
  // Without a ';' find gives npos and the whole text is kept. " Text/XML ; charset=utf-8" ends up
  // as "text/xml".
  content_type = content_type.substr(0, content_type.find(';'));
  while (!content_type.empty() && (content_type.back() == ' ' || content_type.back() == '\t')) {
    content_type.remove_suffix(1);
  }
  while (!content_type.empty() && (content_type.front() == ' ' || content_type.front() == '\t')) {
    content_type.remove_prefix(1);
  }
  return lower(content_type);
}

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

struct XmlParserFree {
  void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};

const xmlChar* xml_text(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, xml_text(name)) == 0;
}

// Absent gives nullopt, present but empty gives an empty string. xmlGetProp returns an allocated
// copy, which has to be released with xmlFree.
std::optional<std::string> attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, xml_text(name));
  if (value == nullptr) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

// Ends the parse at a document type declaration, keeping the root name it
// declares. Its entities are never looked at, let alone expanded: a few KB
// of them can stand for gigabytes of text, and no refusal needs one.
void stop_at_doctype(void* user, const xmlChar* name, const xmlChar*, const xmlChar*) {
  auto* parser = static_cast<xmlParserCtxt*>(user);
  // _private holds the address of the caller's optional, set by xml_refusal before parsing starts.
  auto* declared = static_cast<std::optional<std::string>*>(parser->_private);
  *declared = name != nullptr ? reinterpret_cast<const char*>(name) : "";
  xmlStopParser(parser);
}

// Returns nullopt when the body is no envelope, so the caller may go on treating it as media, and
// otherwise the error to report.
std::optional<NdError> xml_refusal(const std::vector<std::uint8_t>& body, std::string_view expected) {
  std::unique_ptr<xmlParserCtxt, XmlParserFree> parser(
      xmlCreateMemoryParserCtxt(reinterpret_cast<const char*>(body.data()), static_cast<int>(body.size())));
  if (!parser) return std::nullopt;
  // No network, no external entities, no messages on the terminal.
  xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  std::optional<std::string> doctype;
  parser->_private = &doctype;
  parser->sax->internalSubset = &stop_at_doctype;
  xmlParseDocument(parser.get());
  // xmlFreeParserCtxt does not free the tree, so it is taken out of the context and given its own
  // owner.
  std::unique_ptr<xmlDoc, XmlDocFree> doc(std::exchange(parser->myDoc, nullptr));
  // Tested before well-formedness and the root, because the parse was stopped before reaching the
  // root element. An SVG image with its own doctype returns nullopt here and stays an image.
  if (doctype) {
    if (*doctype != "subsonic-response") return std::nullopt;
    return NdError::unexpected("document type declaration in a subsonic-response envelope");
  }
  if (!parser->wellFormed) return std::nullopt;
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (root == nullptr || !named(root, "subsonic-response")) return std::nullopt;
  auto status = attribute(root, "status");
  if (!status) return NdError::unexpected("missing subsonic-response envelope");
  if (*status == "ok") {
    return NdError::unexpected("subsonic-response envelope instead of " + std::string(expected));
  }
  // Text between elements also appears among the children, and named skips it. The first error
  // element that has a message wins.
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (!named(child, "error")) continue;
    if (auto message = attribute(child, "message")) return NdError::server(std::move(*message));
  }
  return NdError::server("unknown server error");
}

// Discarded when the body is not one JSON value (a byte-order mark included).
nlohmann::json parse_body(const std::vector<std::uint8_t>& body, const KeptMembers* kept) {
  // The JSON library would skip a leading byte-order mark by itself, so it has to be caught before
  // parsing.
  if (starts_with_bom(body)) return nlohmann::json(nlohmann::json::value_t::discarded);
  if (kept != nullptr) return parse_trimmed(body, *kept);
  return nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
}

// The envelope's checks on a parsed body.
nlohmann::json open_envelope(nlohmann::json doc, std::string_view reply_key) {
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
  // A missing or non-string status, or an envelope that is not an object, counts as a refusal too:
  // {"subsonic-response": 5} gives "unknown server error".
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
  // get_ref throws on any other type, but only an object can have passed the status check.
  auto& members = envelope.get_ref<nlohmann::json::object_t&>();
  auto member = members.find(std::string(reply_key));
  if (member == members.end()) throw NdError::unexpected("missing field " + std::string(reply_key));
  // The member is a reference into the envelope, not a local, so without the move it would be
  // copied.
  return std::move(member->second);
}

}  // namespace

nlohmann::json read_envelope(const std::vector<std::uint8_t>& body, std::string_view reply_key,
                             const KeptMembers* kept) {
  if (kept == nullptr) return open_envelope(parse_body(body, nullptr), reply_key);
  // The kept path starts below the reply member, while parsing starts at the root. For reply_key
  // "album" and path {"song"} the full path is subsonic-response, album, song.
  KeptMembers from_root{{std::string("subsonic-response"), std::string(reply_key)}, kept->keys};
  from_root.path.insert(from_root.path.end(), kept->path.begin(), kept->path.end());
  return open_envelope(parse_body(body, &from_root), reply_key);
}

// The suffix tests also accept types such as image/svg+xml, so a match only means the body is
// worth examining; refusal_in decides.
bool is_envelope_type(std::string_view content_type) {
  std::string type = media_type(content_type);
  return type == "application/json" || type == "text/json" || type == "application/xml" ||
         type == "text/xml" || ends_with(type, "+json") || ends_with(type, "+xml");
}

std::optional<NdError> refusal_in(std::string_view content_type, const std::vector<std::uint8_t>& body,
                                  std::string_view expected) {
  // A refusal is a few hundred bytes: anything larger is not read as one.
  if (body.size() > kMaxEnvelope) return std::nullopt;
  if (media_type(content_type).find("xml") != std::string::npos) return xml_refusal(body, expected);
  nlohmann::json doc = parse_body(body, nullptr);
  if (!doc.is_object() || !doc.contains("subsonic-response")) return std::nullopt;
  try {
    // The empty key asks for the whole envelope, so only a status other than "ok" throws here.
    // Falling through means a successful envelope where media was expected, which is still an
    // error.
    open_envelope(std::move(doc), "");
  } catch (const NdError& e) {
    return e;
  }
  return NdError::unexpected("subsonic-response envelope instead of " + std::string(expected));
}

// For callers that already know the body is not the media: there is always an error to return. A
// body over kMaxEnvelope, which stream_song_into marks by keeping one extra byte, gets the
// "missing" text.
NdError envelope_refusal(std::string_view content_type, const std::vector<std::uint8_t>& body,
                         std::string_view expected) {
  if (auto refusal = refusal_in(content_type, body, expected)) return *refusal;
  return NdError::unexpected("missing subsonic-response envelope");
}

}  // namespace vt
