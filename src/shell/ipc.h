#pragma once
// The page-to-native bridge's rules that do not need GTK: which requests
// count as the application's own, how a call's name is carried, and the
// shell's built-in actions with their permission check.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "app/registry.h"
#include "config/app_config.h"

namespace vt {

inline constexpr std::string_view kAppOrigin = "app://localhost";
// The script-message channel the page's calls travel on.
inline constexpr const char* kIpcChannel = "ipc";
// Names of the shell's own actions start with this, e.g. "__window/minimize".
inline constexpr std::string_view kBuiltinPrefix = "__";

// True for addresses of the application's own pages (app://localhost/...).
bool is_app_page_uri(std::string_view uri);

// A call from the page as its script message carries it: the JSON text
// {"t": token, "c": name, "a": args} or, for raw bytes, {"t", "c", "r":
// base64}. The token is a secret that only the bridge script of the top
// frame knows, so a frame or script that reaches the channel without it is
// refused.
struct PageCall {
  std::string name;
  std::variant<nlohmann::json, std::vector<std::uint8_t>> payload;
};

// The call, or the refusal text for a message that is not one of the
// bridge's calls.
std::variant<PageCall, std::string> read_page_call(std::string_view message, std::string_view token);

// A reply as the bridge script decodes it: "j" and the JSON text, or "b" and
// the raw bytes in base64 (script-message replies cannot carry binary data).
std::string page_reply_text(const CommandResult& result);

// A fresh random token for one run of the program.
std::string new_call_token();

// The scheme of an absolute URL, lower-cased; nullopt when it has none.
std::optional<std::string> url_scheme(std::string_view url);

// The permission an action name needs: "__window/set-title" needs
// "window:set-title"; nullopt for names that are not built-in actions.
std::optional<std::string> builtin_permission(std::string_view name);

std::string permission_denied(std::string_view permission);

// What the built-in actions act on; the shell implements it over GTK.
class BuiltinTarget {
 public:
  virtual ~BuiltinTarget() = default;
  virtual void set_title(const std::string& title) = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void close() = 0;
  virtual void start_dragging() = 0;
  // Opens the address with the desktop's default handler; answers null or
  // the launcher's error text.
  virtual void open_url(const std::string& url, Responder responder) = 0;
  virtual void restart() = 0;
};

struct BuiltinScope {
  const AppConfig* config = nullptr;
  // The label of the window whose page made the call.
  std::string window_label;
  bool opener_service = false;
  bool process_service = false;
};

// Runs a built-in action by name after checking the capability; answers
// exactly once through the responder (a permission error when refused).
void run_builtin(const BuiltinScope& scope, BuiltinTarget& target, const std::string& name,
                 const nlohmann::json& args, Responder responder);

}  // namespace vt
