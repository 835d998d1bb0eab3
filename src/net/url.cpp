/*
 * Turns URL text into a Url and a Url back into text. Url::parse cleans the input and hands it to
 * a state machine that reads it byte by byte, collecting raw text in a buffer and moving it into
 * the Url once a delimiter shows which part it was. A relative reference takes its missing parts
 * from the base, which is only read. The first failure ends the run and becomes a UrlError inside
 * the UrlResult. The stored parts are already percent-encoded, so href() and path() just join them
 * with their delimiters.
 */
#include "net/url.h"

#include <stdexcept>

#include "net/form_urlencoded.h"
#include "net/url_host.h"

namespace vt {

namespace {

using url_detail::HostResult;

// Lies outside 0 to 255, the range at() gives for real bytes, so even a NUL byte in the input is
// distinct from the end.
constexpr int kEof = -1;

// Takes an int so that kEof can be passed straight in; it is in neither range and gives false.
bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char ascii_lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c); }

// The percent-encode sets, each a superset of the one before it except the
// fragment set, which stands on its own.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// The first test catches DEL and every non-ASCII byte in all sets, so U+00E9 (C3 A9) becomes
// "%C3%A9". '%' is in no set: an escape already in the input, such as "%20", passes through
// instead of turning into "%2520".
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_encode_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_encode_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      // The range '[' to '^' covers '[', '\', ']' and '^'.
      return in_encode_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

// The byte must arrive as unsigned char: a negative char would make c >> 4 index outside kHex. A
// space (0x20) is written as "%20".
void percent_encode_append(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_encode_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

// "file" is special but has no default port, so it gives none here, as unknown schemes do.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Exactly two characters, with '|' accepted for ':'. The path state rewrites "C|" to "C:", the one
// form the normalized check below accepts.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// The letter must be the whole text or end at a delimiter: "C:" and "C:/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}
// The path buffer keeps escapes as they were typed, so an encoded dot has to be recognised here
// too, in either case ("%2e" or "%2E").
bool is_single_dot_segment(std::string_view s) { return s == "." || ascii_lowercase(s) == "%2e"; }
bool is_double_dot_segment(std::string_view s) {
  const std::string lower = ascii_lowercase(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Leading and trailing C0 controls and spaces go, and so do tabs and
// newlines anywhere, as when a URL is pasted from wrapped text.
std::string preprocess(std::string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  // Runs after the removal, so a multi-byte character that a line break had split is whole again
  // before its bytes are checked.
  return url_detail::to_valid_utf8(out);
}

}  // namespace

// The basic URL parser's state machine, without state overrides.
class UrlParser {
 public:
  // Owns the input, which remaining() and from_pointer() view, but only borrows the base, which
  // must outlive run(). A null base means there is none.
  UrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  // Each step handles the character at pointer_, then the loop moves on by one. A state that does
  // --pointer_ therefore hands the same character, or the end, to the next state. The machine
  // stops after a step that leaves the pointer at the end.
  UrlResult run() {
    // A step may move the pointer back, even from the end, so the end is
    // checked after each step rather than before.
    while (true) {
      if (auto failure = step(at(pointer_))) return UrlError{*failure};
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
      ++pointer_;
    }
    // Moves the result out, so a parser is good for one run.
    return std::move(url_);
  }

 private:
  enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
    RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
    Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
  };

  // The cast to unsigned char matters: byte 0xFF in a signed char would be -1 and look like kEof.
  int at(std::ptrdiff_t i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= input_.size()) return kEof;
    return static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]);
  }
  // The text after the current character, for looking ahead. At the end, pointer_ + 1 is past the
  // size, and the check keeps substr from throwing.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next <= input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    const auto here = static_cast<std::size_t>(pointer_);
    return here <= input_.size() ? std::string_view(input_).substr(here) : std::string_view();
  }
  // Reads the scheme of the URL being built, so a state must have set url_.scheme_ before it
  // relies on this.
  bool special() const { return is_special_scheme(url_.scheme_); }

  void shorten_path() {
    if (url_.scheme_ == "file" && url_.path_.size() == 1 &&
        is_normalized_windows_drive_letter(url_.path_[0])) {
      return;
    }
    if (!url_.path_.empty()) url_.path_.pop_back();
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  // Parses what buffer_ holds as a host. The buffer is emptied only on success; on failure the run
  // ends anyway. Callers pass opaque as true for schemes that are not special.
  std::optional<UrlErrorKind> parse_host_into_url(bool opaque) {
    HostResult host = url_detail::parse_host(buffer_, opaque);
    if (auto* error = std::get_if<UrlErrorKind>(&host)) return *error;
    url_.host_ = std::move(std::get<std::string>(host));
    buffer_.clear();
    return std::nullopt;
  }

  // One step of the machine for code unit `c` (kEof past the end). Gives
  // the failure, if any.
  std::optional<UrlErrorKind> step(int c) {
    switch (state_) {
      case State::SchemeStart:
        // Empty input also takes the else branch: the pointer goes to -1, the loop brings it back
        // to 0, and NoScheme sees the end.
        if (is_ascii_alpha(c)) {
          buffer_ += ascii_lower(c);
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --pointer_;
        }
        return std::nullopt;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += ascii_lower(c);
        } else if (c == ':') {
          url_.scheme_ = std::move(buffer_);
          // A moved-from string has an unspecified value, so it is cleared before the next state
          // collects into it.
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state_ = State::File;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::PathOrAuthority;
            // Skips the slash just seen, so PathOrAuthority looks at the character after it: a
            // second '/' starts an authority, anything else the path.
            ++pointer_;
          } else {
            url_.opaque_path_ = std::string();
            state_ = State::OpaquePath;
          }
        } else {
          buffer_.clear();
          state_ = State::NoScheme;
          // No ':' ended the scheme, so the text is read again from the start as a relative
          // reference. The loop adds one, which makes the pointer 0.
          pointer_ = -1;
        }
        return std::nullopt;

      case State::NoScheme:
        if (base_ == nullptr) return UrlErrorKind::RelativeUrlWithoutBase;
        // With an opaque base there is no path to resolve against, so only a reference that starts
        // with '#' is accepted; it keeps everything of the base but the fragment.
        if (base_->opaque_path_ && c != '#') return UrlErrorKind::RelativeUrlWithOpaqueBase;
        if (base_->opaque_path_) {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state_ = State::Relative;
          --pointer_;
        } else {
          state_ = State::File;
          --pointer_;
        }
        return std::nullopt;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::Relative;
          --pointer_;
        }
        return std::nullopt;

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return std::nullopt;

      case State::Relative:
        // Must come before the test below, because special() looks at this scheme to decide
        // whether '\' counts as a slash.
        url_.scheme_ = base_->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state_ = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          // What the reference starts with decides how much of the base survives. '?' keeps the
          // path, '#' keeps path and query, and an empty reference keeps both and drops just the
          // fragment. Otherwise the last segment goes: "c" against "/a/b" gives "/a/c".
          if (c == '?') {
            url_.query_ = std::string();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state_ = State::Path;
            --pointer_;
          }
        }
        return std::nullopt;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
        } else {
          copy_authority_from_base();
          state_ = State::Path;
          --pointer_;
        }
        return std::nullopt;

      case State::SpecialAuthoritySlashes:
        // The two slashes are optional for special schemes. Whether they are there or not, the
        // next state skips further slashes of both kinds until the authority begins.
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        return std::nullopt;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --pointer_;
        }
        return std::nullopt;

      case State::Authority:
        if (c == '@') {
          // An earlier '@' turned out to belong to the credentials, so it is put back in encoded
          // form: "a@b@h" gives the username "a%40b" and the host "h". The '%' survives the
          // encoding below.
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char ch : buffer_) {
            // Just the first ':' separates name from password; later ones are encoded into the
            // password, so "a:b:c@h" gives "a" and "b%3Ac".
            if (ch == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            std::string& target = password_token_seen_ ? url_.password_ : url_.username_;
            percent_encode_append(target, static_cast<unsigned char>(ch), EncodeSet::Userinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return UrlErrorKind::EmptyHost;
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          buffer_ += static_cast<char>(c);
        }
        return std::nullopt;

      case State::Host:
        // Inside brackets ':' is part of an IPv6 address, so "[::1]:80" splits at the last colon.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return UrlErrorKind::EmptyHost;
          if (auto failure = parse_host_into_url(!special())) return failure;
          state_ = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer_;
          if (special() && buffer_.empty()) return UrlErrorKind::EmptyHost;
          if (auto failure = parse_host_into_url(!special())) return failure;
          state_ = State::PathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        return std::nullopt;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer_ += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // A ':' with no digits after it is accepted and leaves the port unset.
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char digit : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              // Checking after each digit also keeps the sum from overflowing: it is at most 65535
              // * 10 + 9 before the test. Leading zeros do no harm, so "0080" is 80.
              if (port > 65535) return UrlErrorKind::InvalidPort;
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url_.scheme_) == value) {
              url_.port_.reset();
            } else {
              url_.port_ = value;
            }
            buffer_.clear();
          }
          state_ = State::PathStart;
          --pointer_;
        } else {
          return UrlErrorKind::InvalidPort;
        }
        return std::nullopt;

      case State::File:
        url_.scheme_ = "file";
        // Set even when the input names no host, so that href() writes the "//" of a file URL.
        url_.host_ = std::string();
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // A reference with its own drive letter replaces the base path entirely; otherwise
            // just the last segment makes way.
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state_ = State::Path;
            --pointer_;
          }
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return std::nullopt;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0])) {
              url_.path_.push_back(base_->path_[0]);
            }
          }
          state_ = State::Path;
          --pointer_;
        }
        return std::nullopt;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // A drive letter, not a host: the path state takes the buffer.
            state_ = State::Path;
          } else if (buffer_.empty()) {
            url_.host_ = std::string();
            state_ = State::PathStart;
          } else {
            if (auto failure = parse_host_into_url(!special())) return failure;
            // For file URLs "localhost" means this machine and is stored as the empty host, so
            // both spellings compare equal.
            if (url_.host_ == "localhost") url_.host_ = std::string();
            state_ = State::PathStart;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        return std::nullopt;

      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          url_.query_ = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != '/') --pointer_;
        }
        return std::nullopt;

      case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot_segment(buffer_)) {
            shorten_path();
            // A dot segment at the end of the path names a directory, so an empty segment is added
            // for the trailing slash: "/a/b/.." gives "/a/". When a slash follows, the next
            // segment provides that by itself.
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot_segment(buffer_) && !slash) {
            url_.path_.emplace_back();
          } else if (!is_single_dot_segment(buffer_)) {
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
              // Done only for the first segment of a file path, so that shorten_path() and later
              // uses as a base recognise the drive.
              buffer_[1] = ':';
            }
            url_.path_.push_back(buffer_);
          }
          buffer_.clear();
          if (c == '?') {
            url_.query_ = std::string();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state_ = State::Fragment;
          }
        } else {
          // Encoding while collecting does not disturb the dot and drive checks above, since '.',
          // '%', ':' and '|' are not in the Path set.
          percent_encode_append(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        return std::nullopt;

      case State::OpaquePath:
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        } else if (c != kEof) {
          // Spaces and quotes stay as they are here, because the C0Control set leaves printable
          // ASCII alone.
          percent_encode_append(*url_.opaque_path_, static_cast<unsigned char>(c),
                                EncodeSet::C0Control);
        }
        return std::nullopt;

      case State::Query:
        if (c == '#' || c == kEof) {
          // The buffer holds the raw query until its end is reached. States that lead here set
          // query_ to an empty string first, so the dereference is valid and a bare "?" is kept as
          // an empty query.
          const EncodeSet set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          for (char ch : buffer_) percent_encode_append(*url_.query_, static_cast<unsigned char>(ch), set);
          buffer_.clear();
          if (c == '#') {
            url_.fragment_ = std::string();
            state_ = State::Fragment;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        return std::nullopt;

      case State::Fragment:
        // A further '#' is ordinary text here, and nothing but the end of the input leaves this
        // state.
        if (c != kEof) {
          percent_encode_append(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
        }
        return std::nullopt;
    }
    return std::nullopt;
  }

  std::string input_;
  // May be null. The relative states dereference it without a check, as they are entered only when
  // there is a base.
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  // Text collected for the current part. It is normally empty on a change of state; the first
  // scheme letter and a drive letter read by FileHost are carried over on purpose.
  std::string buffer_;
  // Signed, because stepping back from the first character makes it -1 until the loop adds one.
  std::ptrdiff_t pointer_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

// The views refer to string literals, so they stay valid after the UrlError is gone.
std::string_view UrlError::message() const {
  switch (kind) {
    case UrlErrorKind::RelativeUrlWithoutBase: return "relative URL without a base";
    case UrlErrorKind::RelativeUrlWithOpaqueBase: return "relative URL with a cannot-be-a-base base";
    case UrlErrorKind::EmptyHost: return "empty host";
    case UrlErrorKind::InvalidPort: return "invalid port number";
    case UrlErrorKind::InvalidIpv4Address: return "invalid IPv4 address";
    case UrlErrorKind::InvalidIpv6Address: return "invalid IPv6 address";
    case UrlErrorKind::InvalidDomainCharacter: return "invalid domain character";
    case UrlErrorKind::InvalidInternationalDomainName: return "invalid international domain name";
  }
  return "invalid URL";
}

UrlResult Url::parse(std::string_view input, const Url* base) {
  return UrlParser(preprocess(input), base).run();
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::optional<std::uint16_t> Url::port_or_default() const {
  return port_ ? port_ : default_port(scheme_);
}

// Each segment brings its own leading slash: {"a", ""} gives "/a/", and no segments give an empty
// string.
std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const std::string& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      // With a password but no username this yields ":password@".
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += *host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "//" at the start of the path from reading back as an authority.
    out += "/.";
  }
  // After the "/." above, the segments {"", "b"} of scheme "a" come out as "a:/.//b"; parsing that
  // drops the "." and gives the same segments again.
  out += path();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

void Url::append_query_pairs(std::span<const std::pair<std::string, std::string>> pairs) {
  // Returns before a query is created, so that adding nothing does not put a "?" on the URL.
  if (pairs.empty()) return;
  std::string& query = query_ ? *query_ : query_.emplace();
  for (const auto& [name, value] : pairs) {
    // Tests the text rather than the presence of a query, so a URL ending in a bare "?" gets no
    // leading '&'.
    if (!query.empty()) query += '&';
    form_urlencode_append(query, name);
    query += '=';
    form_urlencode_append(query, value);
  }
}

const Url& UrlResult::value() const& {
  if (!has_value()) throw std::logic_error(std::string(error().message()));
  return std::get<Url>(value_);
}
Url& UrlResult::value() & {
  if (!has_value()) throw std::logic_error(std::string(error().message()));
  return std::get<Url>(value_);
}
// Called on a temporary or moved result. The reference points into this UrlResult, so the Url must
// be moved out before the result is destroyed.
Url&& UrlResult::value() && {
  if (!has_value()) throw std::logic_error(std::string(error().message()));
  return std::get<Url>(std::move(value_));
}

}  // namespace vt
