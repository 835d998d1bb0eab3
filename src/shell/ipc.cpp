#include "shell/ipc.h"

#include <utility>

#include "lib/command.h"

namespace vt {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]);
    int lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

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

std::optional<std::string> ipc_command_from_path(std::string_view path) {
  if (!path.starts_with(kIpcPrefix)) return std::nullopt;
  path.remove_prefix(kIpcPrefix.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) return std::nullopt;
  return percent_decode(path);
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
    null();
  } else if (p == "opener:open-url" && scope.opener_service) {
    const std::string* url = text_arg(args, "url");
    if (url == nullptr) {
      responder(CommandResult::error("invalid args `url` for command `" + name +
                                     "`: expected a string"));
      return;
    }
    auto scheme = url_scheme(*url);
    if (!scheme || !cap.opener_allows_scheme(*scheme)) {
      responder(CommandResult::error("permission denied: opening `" + *url +
                                     "` is not allowed (allowed schemes: mailto, tel, http, https)"));
      return;
    }
    target.open_url(*url, std::move(responder));
  } else if (p == "process:restart" && scope.process_service) {
    target.restart();
  } else {
    responder(CommandResult::error(command_not_found(name)));
  }
}

}  // namespace vt
