/*
 * Turns the raw text of a page's script message into a checked call, carries out the shell's own
 * actions, and encodes results for the way back. A message passes the token check in
 * read_page_call first. For a built-in name, run_builtin then derives the permission, asks the
 * window's capability, and only after that acts on the BuiltinTarget. Refusals travel as text or
 * error results, and the functions share no state beyond what they are handed.
 */
#include "shell/ipc.h"

#include <glib.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "core/command.h"

namespace vt {

namespace {

// The returned pointer refers into `args`, so it is good only while that JSON value lives
// unchanged. Null covers a missing key, a non-string value and arguments that are not an object,
// since a raw payload or an odd page can send any of these.
const std::string* text_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

bool is_app_page_uri(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() &&
         uri[kAppOrigin.size()] == '/';
}

std::variant<PageCall, std::string> read_page_call(std::string_view message, std::string_view token) {
  static constexpr std::string_view kRefused =
      "IPC call refused: only the application's own page may call";
  // With exceptions off, bad JSON yields a discarded value, which is not an object and so gets the
  // same refusal as a wrong token.
  auto parsed = nlohmann::json::parse(message.begin(), message.end(), nullptr, false);
  if (!parsed.is_object()) return std::string(kRefused);
  auto t = parsed.find("t");
  // An empty expected token refuses every call; otherwise a message with an empty "t" would match
  // it.
  if (token.empty() || t == parsed.end() || !t->is_string() ||
      t->get_ref<const std::string&>() != token) {
    return std::string(kRefused);
  }
  auto c = parsed.find("c");
  if (c == parsed.end() || !c->is_string() || c->get_ref<const std::string&>().empty()) {
    return std::string("malformed IPC call");
  }
  // Moving the name out leaves the "c" entry in place, so the lookups below still work. A call
  // with neither "r" nor "a" keeps this empty object as its payload.
  PageCall call{std::move(c->get_ref<std::string&>()), nlohmann::json::object()};
  // Raw bytes win when a message holds both "r" and "a".
  if (auto r = parsed.find("r"); r != parsed.end()) {
    if (!r->is_string()) return std::string("malformed IPC call");
    const std::string& text = r->get_ref<const std::string&>();
    gsize length = 0;
    guchar* decoded = g_base64_decode(text.c_str(), &length);
    // The vector takes a copy because the decoded buffer belongs to GLib and has to go back
    // through g_free.
    call.payload = std::vector<std::uint8_t>(decoded, decoded + length);
    g_free(decoded);
  } else if (auto a = parsed.find("a"); a != parsed.end()) {
    call.payload = std::move(*a);
  }
  return call;
}

std::string page_reply_text(const CommandResult& result) {
  if (result.kind() == CommandResult::Kind::Bytes) {
    const auto& data = result.data();
    gchar* encoded = g_base64_encode(data.data(), data.size());
    std::string out = "b";
    out += encoded;
    g_free(encoded);
    return out;
  }
  return "j" + result.text();
}

std::string new_call_token() {
  std::array<std::uint8_t, 16> bytes{};
  // getrandom blocks only before the kernel's pool is first seeded.
  std::size_t filled = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop continues from
  // `filled` until all 16 are in. Any other error throws rather than leave zero bytes in the
  // token.
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random source for the IPC token");
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte becomes two digits, high half first: 0x3f gives "3f", so the token has 32
  // characters.
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::optional<std::string> url_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && (i == 0 || !other)) return std::nullopt;
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return scheme;
}

std::optional<std::string> builtin_permission(std::string_view name) {
  if (!name.starts_with(kBuiltinPrefix)) return std::nullopt;
  name.remove_prefix(kBuiltinPrefix.size());
  auto slash = name.find('/');
  // Both halves must be non-empty, so "__window/" and "__/close" are not actions. Only the first
  // slash separates: "__a/b/c" becomes "a:b/c".
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == name.size()) {
    return std::nullopt;
  }
  return std::string(name.substr(0, slash)) + ":" + std::string(name.substr(slash + 1));
}

std::string permission_denied(std::string_view permission) {
  return "permission denied: " + std::string(permission) + " is not allowed for this window";
}

void run_builtin(const BuiltinScope& scope, BuiltinTarget& target, const std::string& name,
                 const nlohmann::json& args, Responder responder) {
  auto permission = builtin_permission(name);
  if (!permission) {
    responder(CommandResult::error(command_not_found(name)));
    return;
  }
  const AppConfig& config = *scope.config;
  const Capability& cap = config.capability;
  // This check stands ahead of the dispatch, so a well-formed name the window lacks is answered as
  // denied even if no such action exists. `scope.config` must be set before the call.
  if (!cap.applies_to(scope.window_label) || !cap.allows(*permission)) {
    responder(CommandResult::error(permission_denied(*permission)));
    return;
  }
  const std::string& p = *permission;
  auto null = [&] { responder(CommandResult::null()); };
  if (p == "app:version") {
    responder(CommandResult::json(config.version));
  } else if (p == "app:name") {
    responder(CommandResult::json(config.product_name));
  } else if (p == "app:identifier") {
    responder(CommandResult::json(config.identifier));
  } else if (p == "window:set-title") {
    const std::string* title = text_arg(args, "title");
    if (title == nullptr) {
      responder(CommandResult::error("invalid args `title` for command `" + name +
                                     "`: expected a string"));
      return;
    }
    target.set_title(*title);
    null();
  } else if (p == "window:minimize") {
    target.minimize();
    null();
  } else if (p == "window:toggle-maximize" || p == "window:internal-toggle-maximize") {
    target.toggle_maximize();
    null();
  } else if (p == "window:close") {
    target.close();
    null();
  } else if (p == "window:start-dragging") {
    target.start_dragging();
    // With its service flag off, an action falls through to the last branch and is answered as an
    // unknown command, even when the capability allows it.
    null();
  } else if (p == "opener:open-url" && scope.opener_service) {
    const std::string* url = text_arg(args, "url");
    if (url == nullptr) {
      responder(CommandResult::error("invalid args `url` for command `" + name +
                                     "`: expected a string"));
      return;
    }
    auto scheme = url_scheme(*url);
    // Holding the permission is not enough; the address's scheme must be allowed too. It arrives
    // lower-cased, so "HTTPS:" and "https:" are judged alike.
    if (!scheme || !cap.opener_allows_scheme(*scheme)) {
      responder(CommandResult::error("permission denied: opening `" + *url +
                                     "` is not allowed (allowed schemes: mailto, tel, http, https)"));
      return;
    }
    // The target takes over the responder, since the answer depends on how the launch goes;
    // nothing here may use it afterwards.
    target.open_url(*url, std::move(responder));
  } else if (p == "process:restart" && scope.process_service) {
    target.restart();
  } else {
    responder(CommandResult::error(command_not_found(name)));
  }
}

}  // namespace vt
