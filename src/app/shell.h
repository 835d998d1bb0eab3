#pragma once
// What start-up, the setup hook and the tray handlers need of the desktop
// shell. src/shell implements it over GTK and WebKitGTK; tests use fakes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/registry.h"
#include "base/app_handle.h"
#include "core/scheme.h"

namespace vt {

// A window of the running shell, found by its label. Each request reports
// whether it succeeded.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual bool show() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

// What happened on the tray icon.
struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState button_state = MouseButtonState::Up;
};

struct TrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // 8-bit RGBA samples, row by row.
  std::vector<std::uint8_t> rgba;
};

struct MenuItemSpec {
  std::string id;
  std::string label;
  bool enabled = true;
};

struct TraySpec {
  std::string id;
  TrayImage image;
  std::string tooltip;
  std::vector<MenuItemSpec> menu;
  // False: a left click goes to on_tray_event; the menu opens on a right
  // click.
  bool menu_on_left_click = false;
  std::function<void(const std::string& item_id)> on_menu_event;
  std::function<void(const TrayEvent&)> on_tray_event;
};

// The running application as the setup hook and the tray handlers see it.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual AppHandle& app() = 0;
  // Null when no window has that label.
  virtual ShellWindow* window(std::string_view label) = 0;
  // The default window icon of the compiled-in context, if it has one.
  virtual std::optional<TrayImage> default_window_icon() const = 0;
  // Creates the tray icon with its menu and keeps it for the life of the
  // process. Throws std::runtime_error with the reason when it cannot.
  virtual void create_tray(TraySpec tray) = 0;
};

// The shell's optional services.
enum class ShellService {
  // Opening web and mail addresses in other applications.
  Opener,
  // The update client; its settings come from the compiled-in configuration.
  Updater,
  // Restarting the program from the page.
  Process,
};

// The hook run once on the event-loop thread after the window `main` exists
// and before any command is served; an error text aborts start-up.
using SetupHook = std::function<std::optional<std::string>(Shell&)>;
// An asynchronous URI-scheme handler: entered on the event-loop thread,
// answers later through the responder.
using UriSchemeHandler = std::function<void(AppHandle&, std::string uri, SchemeResponder)>;
using InvokeHandler = std::function<bool(AppHandle&, Invocation)>;

// The desktop shell before its event loop runs.
class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;
  virtual AppHandle& app() = 0;
  virtual void add_service(ShellService service) = 0;
  virtual void register_async_uri_scheme(std::string scheme, UriSchemeHandler handler) = 0;
  virtual void set_setup(SetupHook hook) = 0;
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  // Gives the page's web extension read access to the engine's published
  // state: `open_reader` makes a new read-only descriptor of it (-1 when
  // there is none). A shell without a web extension ignores it.
  virtual void share_with_page(std::function<int()> open_reader) { (void)open_reader; }
  // Builds the compiled-in application context. Called once, on a thread of
  // its own with a large stack; throws when the context cannot be built.
  virtual void build_context() = 0;
  // Runs the event loop: creates the window `main`, runs the setup hook,
  // then serves events until an exit is requested. Does not return.
  [[noreturn]] virtual void run() = 0;
};

}  // namespace vt
