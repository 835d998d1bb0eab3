#include "shell/gtk_shell.h"

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "app/tray.h"
#include "shell/assets.h"
#include "shell/bridge_script.h"
#include "shell/context.h"
#include "shell/ipc.h"
#include "shell/later_starts.h"
#include "shell/tray_sni.h"
#include "shell/web_extension.h"
#include "shell/window_drag.h"
#include "shell/window_frame.h"
#include "update/updater.h"
#include "webext/gl_drivers.h"
#include "webext/protocol.h"

namespace vt {

namespace {

[[noreturn]] void fatal(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // The dedicated threads and the task pool are never stopped: the process
  // ends directly, as after "Quit".
  _exit(code);
}

// Runs `fn` on the main (GTK) thread: at once when called there, otherwise
// as soon as the main loop gets to it.
void on_main_thread(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A responder that answers once, from any thread: `answer` runs on the main
// thread with the first result.
Responder answer_once(std::function<void(const CommandResult&)> answer) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto shared = std::make_shared<std::function<void(const CommandResult&)>>(std::move(answer));
  return [answered, shared](CommandResult result) {
    if (answered->exchange(true)) return;
    on_main_thread([shared, result = std::move(result)] { (*shared)(result); });
  };
}

// A user message's text parameter; GVariant strings must be UTF-8.
GVariant* text_parameter(const std::string& text) {
  return g_variant_new_take_string(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
}

struct RequestRef {
  void operator()(WebKitURISchemeRequest* r) const { g_object_unref(r); }
};
using RequestPtr = std::shared_ptr<WebKitURISchemeRequest>;

RequestPtr keep_request(WebKitURISchemeRequest* request) {
  return RequestPtr(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), RequestRef());
}

// Finishes a scheme request; main thread only.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    std::vector<std::uint8_t> body) {
  auto* vec = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      vec->data(), vec->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      vec);
  gsize length = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    soup_message_headers_replace(soup_headers, "Content-Type", content_type.c_str());
  }
  for (const auto& [name, value] : headers) {
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) continue;
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
  finish_request(request, status, "text/plain; charset=utf-8", {},
                 std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Benchmark tooling: with VANTORIN_IPC_TRACE set to a file, every IPC request
// appends "<CLOCK_MONOTONIC ns> <name>" to it on arrival, so round trips can
// be timed natively (the page's clock is too coarse).
void trace_ipc(const std::string& name) {
  static FILE* trace = [] {
    const char* path = std::getenv("VANTORIN_IPC_TRACE");
    return path != nullptr && *path != '\0' ? std::fopen(path, "a") : nullptr;
  }();
  if (trace == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(trace, "%lld %s\n",
               static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, name.c_str());
  std::fflush(trace);
}

// True when OpenGL can run on a GPU: the kernel offers a render node and
// Mesa is not told to stay in software.
bool has_gpu_rendering() {
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (software != nullptr && *software != '\0' && std::strcmp(software, "0") != 0) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// The refresh rate of the primary (or first) monitor in whole hertz; 0 when
// the display does not say.
int display_refresh_hz() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return 0;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return 0;
  return (gdk_monitor_get_refresh_rate(monitor) + 500) / 1000;
}

std::string json_for_script(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The application handle over the running GTK shell.
class GtkAppHandle final : public AppHandle {
 public:
  explicit GtkAppHandle(GtkShell::State& state) : state_(state) {}
  void emit(const std::string& event, const nlohmann::json& payload) override;
  std::optional<std::filesystem::path> cache_dir() const override;
  [[noreturn]] void exit(int code) override { end_process(code); }
  [[noreturn]] void restart() override;

 private:
  GtkShell::State& state_;
};

class MainWindow final : public ShellWindow, public BuiltinTarget {
 public:
  explicit MainWindow(GtkShell::State& state) : state_(state) {}
  // ShellWindow
  bool show() override;
  bool unminimize() override;
  bool set_focus() override;
  // BuiltinTarget
  void set_title(const std::string& title) override;
  void minimize() override;
  void toggle_maximize() override;
  void close() override;
  void start_dragging() override;
  void open_url(const std::string& url, Responder responder) override;
  void restart() override;

 private:
  GtkShell::State& state_;
};

struct GtkShell::State final : public Shell {
  std::vector<std::string> argv;
  ShellOptions options;
  std::optional<DataFolderClaim> data_folder_claim;
  std::optional<AnsweringLaterStarts> answering_later_starts;
  GtkAppHandle app_handle{*this};
  MainWindow main_window{*this};
  std::set<ShellService> services;
  std::map<std::string, UriSchemeHandler> schemes;
  SetupHook setup;
  InvokeHandler invoke;
  std::function<int()> open_page_memory;
  std::optional<AppContext> context;

  WebKitWebContext* web_context = nullptr;
  GtkWindow* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  // The last button press on the page, for moving the window from it.
  GdkEvent* last_press = nullptr;
  PendingMoveDrag move_drag;
  // A close request is on its way through the page's unload handlers.
  bool closing = false;
  std::unique_ptr<StatusNotifierItem> tray;

  // Shell
  AppHandle& app() override { return app_handle; }
  ShellWindow* window_by_label(std::string_view label) {
    return label == "main" && gtk_window != nullptr ? &main_window : nullptr;
  }
  ShellWindow* window(std::string_view label) override { return window_by_label(label); }
  std::optional<TrayImage> default_window_icon() const override {
    if (!context || !context->default_window_icon) return std::nullopt;
    const Icon& icon = *context->default_window_icon;
    return TrayImage{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
  }
  void create_tray(TraySpec item) override { tray = StatusNotifierItem::create(std::move(item)); }

  void create_web_context();
  void create_main_window();
  void serve_app(WebKitURISchemeRequest* request);
  // `text` is the bridge's message, null when the message was not a text.
  void serve_call(const char* text, Responder responder);
  void serve_script_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void serve_user_message(WebKitUserMessage* message);
  void run_page_script(const std::string& script);
  bool show_for_later_start(const std::string& startup_id);
  void load_web_extension();
  bool showing_app_page() const;

  // Where the extension was written out; none when it could not be.
  std::optional<std::filesystem::path> web_extension_dir;
  // OpenGL can run on a GPU here; decided once, before the toolkit starts.
  bool gpu_rendering = false;

  // The secret of this run that the bridge script sends with every call.
  std::string call_token = new_call_token();
};

// ---------------------------------------------------------------------------
// Application handle

void GtkAppHandle::emit(const std::string& event, const nlohmann::json& payload) {
  std::string script = "window.__VANTORIN__&&window.__VANTORIN__.__emit(" +
                       json_for_script(event) + "," + json_for_script(payload) + ")";
  GtkShell::State* state = &state_;
  on_main_thread([state, script = std::move(script)] { state->run_page_script(script); });
}

std::optional<std::filesystem::path> GtkAppHandle::cache_dir() const {
  const char* base = g_get_user_cache_dir();
  if (base == nullptr || *base == '\0') return std::nullopt;
  return std::filesystem::path(base) / app_config().identifier;
}

void GtkAppHandle::restart() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<char*> args;
  for (auto& a : state_.argv) args.push_back(a.data());
  args.push_back(nullptr);
  // Not /proc/self/exe: after an installed update that still names the old,
  // replaced file. Start the program file now at the installed path.
  std::string program = "/proc/self/exe";
  try {
    program = running_program_path().string();
  } catch (const std::exception&) {
  }
  execv(program.c_str(), args.data());
  fatal(std::string("failed to restart: ") + std::strerror(errno));
}

// ---------------------------------------------------------------------------
// The window `main`

bool MainWindow::show() {
  if (state_.gtk_window == nullptr) return false;
  gtk_widget_show(GTK_WIDGET(state_.gtk_window));
  return true;
}

bool MainWindow::unminimize() {
  if (state_.gtk_window == nullptr) return false;
  gtk_window_deiconify(state_.gtk_window);
  return true;
}

bool MainWindow::set_focus() {
  if (state_.gtk_window == nullptr) return false;
  gtk_window_present_with_time(state_.gtk_window, gtk_get_current_event_time());
  return true;
}

void MainWindow::set_title(const std::string& title) {
  if (state_.gtk_window != nullptr) gtk_window_set_title(state_.gtk_window, title.c_str());
}

void MainWindow::minimize() {
  if (state_.gtk_window != nullptr) gtk_window_iconify(state_.gtk_window);
}

void MainWindow::toggle_maximize() {
  if (state_.gtk_window == nullptr) return;
  if (gtk_window_is_maximized(state_.gtk_window)) {
    gtk_window_unmaximize(state_.gtk_window);
  } else {
    gtk_window_maximize(state_.gtk_window);
  }
}

void MainWindow::close() {
  if (state_.gtk_window != nullptr) gtk_window_close(state_.gtk_window);
}

void MainWindow::start_dragging() {
  if (state_.gtk_window == nullptr || state_.last_press == nullptr) return;
  state_.move_drag.arm(state_.last_press->button);
}

void MainWindow::open_url(const std::string& url, Responder responder) {
  auto* boxed = new Responder(std::move(responder));
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Responder> reply(static_cast<Responder*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*reply)(CommandResult::null());
        } else {
          std::string text = error != nullptr ? error->message : "failed to open the address";
          if (error != nullptr) g_error_free(error);
          (*reply)(CommandResult::error(text));
        }
      },
      boxed);
}

void MainWindow::restart() { state_.app_handle.restart(); }

// ---------------------------------------------------------------------------
// Schemes and the bridge

bool GtkShell::State::showing_app_page() const {
  if (view == nullptr) return false;
  const char* page = webkit_web_view_get_uri(view);
  return page != nullptr && is_app_page_uri(page);
}

void GtkShell::State::serve_app(WebKitURISchemeRequest* request) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  auto asset = load_asset(context->assets, path);
  if (!asset) {
    finish_text(request, 404, "not found");
    return;
  }
  finish_request(request, 200, asset->mime_type, {}, std::move(asset->body));
}

// Without our web extension the page's calls come as script messages.
void GtkShell::State::serve_script_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto kept = std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply),
                                                        webkit_script_message_reply_unref);
  auto js = std::shared_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))),
                                        g_object_unref);
  Responder responder = answer_once([kept, js](const CommandResult& result) {
    if (result.is_error()) {
      webkit_script_message_reply_return_error_message(kept.get(), result.text().c_str());
      return;
    }
    std::string text = page_reply_text(result);
    // JSON text and base64 hold no NUL character.
    JSCValue* value = jsc_value_new_string(js.get(), text.c_str());
    webkit_script_message_reply_return_value(kept.get(), value);
    g_object_unref(value);
  });
  gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  serve_call(text, std::move(responder));
  g_free(text);
}

// With it they come as user messages from the view's page.
void GtkShell::State::serve_user_message(WebKitUserMessage* message) {
  auto kept = std::shared_ptr<WebKitUserMessage>(WEBKIT_USER_MESSAGE(g_object_ref(message)), g_object_unref);
  Responder responder = answer_once([kept](const CommandResult& result) {
    const bool failed = result.is_error();
    webkit_user_message_send_reply(
        kept.get(), webkit_user_message_new(failed ? webext::kCallError : webext::kCallReply,
                                            text_parameter(failed ? result.text() : page_reply_text(result))));
  });
  GVariant* params = webkit_user_message_get_parameters(message);
  const bool is_text = params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING);
  serve_call(is_text ? g_variant_get_string(params, nullptr) : nullptr, std::move(responder));
}

void GtkShell::State::serve_call(const char* text, Responder responder) {
  if (text == nullptr || !showing_app_page()) {
    responder(CommandResult::error("IPC call refused: only the application's own page may call"));
    return;
  }
  auto read = read_page_call(text, call_token);
  if (auto* refusal = std::get_if<std::string>(&read)) {
    responder(CommandResult::error(*refusal));
    return;
  }
  PageCall& call = std::get<PageCall>(read);
  trace_ipc(call.name);

  if (call.name.starts_with(kBuiltinPrefix)) {
    BuiltinScope scope{context->config, "main", services.contains(ShellService::Opener),
                       services.contains(ShellService::Process)};
    const nlohmann::json empty;
    const auto* args = std::get_if<nlohmann::json>(&call.payload);
    run_builtin(scope, main_window, call.name, args != nullptr ? *args : empty, responder);
    return;
  }
  if (!invoke || !invoke(app_handle, Invocation{call.name, std::move(call.payload), responder})) {
    responder(CommandResult::error(command_not_found(call.name)));
  }
}

// Through our web extension when it was written out; where it did not load
// after all, the view evaluates the script itself.
void GtkShell::State::run_page_script(const std::string& script) {
  if (view == nullptr) return;
  if (!web_extension_dir) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return;
  }
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(webext::kScriptMessage, text_parameter(script)), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> unhandled(static_cast<std::string*>(data));
        auto* web_view = WEBKIT_WEB_VIEW(source);
        WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(web_view, result, nullptr);
        if (reply != nullptr) {
          g_object_unref(reply);
          return;
        }
        webkit_web_view_evaluate_javascript(web_view, unhandled->c_str(),
                                            static_cast<gssize>(unhandled->size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      },
      new std::string(script));
}

bool GtkShell::State::show_for_later_start(const std::string& startup_id) {
  // A window on its way to closing is not brought back: the later start
  // asks again, and runs itself once this program has ended.
  if (gtk_window == nullptr || closing) return false;
  if (!startup_id.empty()) take_over_startup_id(gtk_window, startup_id);
  bring_main_to_front(*this);
  return true;
}

void GtkShell::State::load_web_extension() {
  if (!web_extension_dir) return;
  webkit_web_context_set_web_extensions_directory(web_context, web_extension_dir->c_str());
  g_signal_connect(web_context, "user-message-received",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitUserMessage* message, gpointer self) -> gboolean {
                     if (std::strcmp(webkit_user_message_get_name(message), webext::kMemoryMessage) != 0) {
                       return FALSE;
                     }
                     auto* state = static_cast<State*>(self);
                     GUnixFDList* fds = g_unix_fd_list_new();
                     const int fd = state->open_page_memory ? state->open_page_memory() : -1;
                     if (fd >= 0) {
                       g_unix_fd_list_append(fds, fd, nullptr);
                       close(fd);
                     }
                     webkit_user_message_send_reply(
                         message, webkit_user_message_new_with_fd_list(webext::kMemoryMessage, nullptr, fds));
                     g_object_unref(fds);
                     return TRUE;
                   }),
                   this);
}

// ---------------------------------------------------------------------------
// Web context, window and view

void GtkShell::State::create_web_context() {
  const AppConfig& config = *context->config;
  const std::filesystem::path data_dir = data_folder(options, config.identifier);
  const std::filesystem::path cache_dir =
      options.data_dir ? data_dir / "cache"
                       : std::filesystem::path(g_get_user_cache_dir()) / config.identifier / "webkit";
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  // Covers come from the art scheme, which keeps its own cache on disk. The
  // browser model also keeps, in the web process, the images of rows long
  // scrolled past (about 50 MB more after a sweep through a large library);
  // the viewer model keeps those on screen.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  load_web_extension();

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_web_context_register_uri_scheme(
      web_context, "app",
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<State*>(self)->serve_app(request);
      },
      this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  for (auto& [scheme, handler] : schemes) {
    auto* entry = new std::pair<State*, UriSchemeHandler*>(this, &handler);
    webkit_web_context_register_uri_scheme(
        web_context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
          auto* e = static_cast<std::pair<State*, UriSchemeHandler*>*>(data);
          auto kept = keep_request(request);
          auto answered = std::make_shared<std::atomic<bool>>(false);
          SchemeResponder responder = [kept, answered](SchemeResponse response) {
            if (answered->exchange(true)) return;
            on_main_thread([kept, response = std::move(response)]() mutable {
              std::string type;
              for (const auto& [name, value] : response.headers) {
                if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) type = value;
              }
              finish_request(kept.get(), response.status, type, response.headers,
                             std::move(response.body));
            });
          };
          (*e->second)(e->first->app_handle, webkit_uri_scheme_request_get_uri(request),
                       std::move(responder));
        },
        entry, [](gpointer data) { delete static_cast<std::pair<State*, UriSchemeHandler*>*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }

  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(
        web_context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          auto* state = static_cast<State*>(self);
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, "vantorin");
          const SemVer& v = state->context->version;
          webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                              static_cast<guint64>(v.minor),
                                              static_cast<guint64>(v.patch));
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                             return static_cast<State*>(data)->view;
                           }),
                           self);
        }),
        this);
  }
}

void GtkShell::State::create_main_window() {
  const WindowConfig* config = context->config->window("main");
  if (config == nullptr) fatal("failed to build the application: no window `main` configured");

  gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(gtk_window, config->title.c_str());
  gtk_window_set_default_size(gtk_window, config->width, config->height);
  if (config->max_width && config->max_height) {
    GdkGeometry hints{};
    hints.max_width = *config->max_width;
    hints.max_height = *config->max_height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MAX_SIZE);
  }
  gtk_window_set_resizable(gtk_window, config->resizable);
  apply_window_frame(gtk_window, *config);
  gtk_window_set_deletable(gtk_window, config->closable);
  gtk_window_set_accept_focus(gtk_window, config->focusable);
  gtk_window_set_focus_on_map(gtk_window, config->focus);
  gtk_window_set_skip_taskbar_hint(gtk_window, config->skip_taskbar);
  gtk_window_set_keep_above(gtk_window, config->always_on_top);
  gtk_window_set_keep_below(gtk_window, config->always_on_bottom);
  if (config->centered) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (context->default_window_icon) {
    const Icon& icon = *context->default_window_icon;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(gtk_window, pixbuf);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
  // Closing the window ends the program. The page is asked to close first so
  // that its unload handlers run (the front end saves the queue and position
  // there); a page that does not answer within two seconds is not waited for.
  g_signal_connect(gtk_window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* state = static_cast<State*>(self);
                     if (state->view == nullptr || state->closing) return FALSE;
                     state->closing = true;
                     webkit_web_view_try_close(state->view);
                     g_timeout_add(2000, +[](gpointer data) -> gboolean {
                       auto* st = static_cast<State*>(data);
                       if (st->gtk_window != nullptr) gtk_widget_destroy(GTK_WIDGET(st->gtk_window));
                       return G_SOURCE_REMOVE;
                     }, self);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(gtk_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* state = static_cast<State*>(self);
                     state->view = nullptr;
                     state->gtk_window = nullptr;
                     end_process(0);
                   }),
                   this);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kIpcChannel, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::ipc",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                     static_cast<State*>(self)->serve_script_message(message, reply);
                     return TRUE;
                   }),
                   this);
  const char* allow[] = {"app://localhost/*", nullptr};
  std::string script = bridge_script(call_token, display_refresh_hz());
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Without a GPU, compositing runs through Mesa's software renderer and
  // redraws the whole window for every frame of a small canvas; painting
  // directly redraws only what changed and spares the renderer's set-up at
  // start. With a GPU the view keeps WebKit's own choice.
  if (!gpu_rendering) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                      "user-content-manager", content, "settings", settings,
                                      "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                      nullptr));
  g_object_unref(content);
  g_object_unref(settings);

  g_signal_connect(view, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer self) -> gboolean {
                     if (std::strcmp(webkit_user_message_get_name(message), webext::kCallMessage) != 0) {
                       return FALSE;
                     }
                     static_cast<State*>(self)->serve_user_message(message);
                     return TRUE;
                   }),
                   this);

  // WebKit sets up OpenGL in this process while it starts the web process for
  // the first page; from then on, processes started later (a browser for a
  // link, a web process after a crash) get the settings as they were.
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*) { webext::restore_gl_drivers(); }), nullptr);
  // A web process that ended before its first page (one that could not get
  // its driver back) is started again with the settings as they were.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* web_view, WebKitWebProcessTerminationReason) {
                     const char* uri = webkit_web_view_get_uri(web_view);
                     if (webext::restore_gl_drivers() && uri != nullptr) {
                       webkit_web_view_load_uri(web_view, std::string(uri).c_str());
                     }
                   }),
                   nullptr);

  // Only the application's own pages may be shown; every navigation to
  // another address (in the window or a frame) is refused.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(nav);
                     WebKitURIRequest* req = webkit_navigation_action_get_request(action);
                     const char* uri = webkit_uri_request_get_uri(req);
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
                         is_app_page_uri(uri)) {
                       webkit_policy_decision_use(decision);
                     } else {
                       webkit_policy_decision_ignore(decision);
                     }
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     auto* state = static_cast<State*>(self);
                     if (state->last_press != nullptr) gdk_event_free(state->last_press);
                     state->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
                     state->move_drag.cancel();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "button-release-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer self) -> gboolean {
                     static_cast<State*>(self)->move_drag.cancel();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "motion-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventMotion* event, gpointer self) -> gboolean {
                     auto* state = static_cast<State*>(self);
                     if (state->gtk_window != nullptr) state->move_drag.on_motion(state->gtk_window, *event);
                     return FALSE;
                   }),
                   this);
  // window.close() from the page, and WebDriver closing its session.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* state = static_cast<State*>(self);
                     if (state->gtk_window != nullptr) gtk_widget_destroy(GTK_WIDGET(state->gtk_window));
                   }),
                   this);

  // The minimum size is the page's: GTK adds its own frame around it, which
  // geometry hints on the window would not.
  gtk_widget_set_size_request(GTK_WIDGET(view), config->min_width, config->min_height);
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));
  if (config->maximized) gtk_window_maximize(gtk_window);
  if (config->visible) {
    gtk_widget_show_all(GTK_WIDGET(gtk_window));
    if (config->focus) gtk_window_present(gtk_window);
  } else {
    gtk_widget_show(GTK_WIDGET(view));
  }
  gtk_widget_grab_focus(GTK_WIDGET(view));

  // Under WebDriver the driver decides what the view loads.
  if (!options.automation) {
    std::string url = std::string(kAppOrigin) + "/" + config->url;
    webkit_web_view_load_uri(view, url.c_str());
  }
}

// ---------------------------------------------------------------------------
// The builder

GtkShell::GtkShell(std::vector<std::string> argv, ShellOptions options, std::optional<DataFolderClaim> claim)
    : state_(std::make_unique<State>()) {
  state_->argv = std::move(argv);
  state_->options = std::move(options);
  state_->data_folder_claim = std::move(claim);
}

GtkShell::~GtkShell() = default;

AppHandle& GtkShell::app() { return state_->app_handle; }

void GtkShell::add_service(ShellService service) { state_->services.insert(service); }

void GtkShell::register_async_uri_scheme(std::string scheme, UriSchemeHandler handler) {
  state_->schemes[std::move(scheme)] = std::move(handler);
}

void GtkShell::set_setup(SetupHook hook) { state_->setup = std::move(hook); }

void GtkShell::set_invoke_handler(InvokeHandler handler) { state_->invoke = std::move(handler); }

void GtkShell::share_with_page(std::function<int()> open_reader) {
  state_->open_page_memory = std::move(open_reader);
}

void GtkShell::build_context() { state_->context = inner(); }

void GtkShell::run() {
  State& s = *state_;
  if (!s.context) fatal("failed to build the application: the application context is missing");
  std::vector<char*> args;
  for (auto& a : s.argv) args.push_back(a.data());
  int argc = static_cast<int>(args.size());
  char** argv = args.data();
  s.web_extension_dir =
      install_web_extension(embedded_web_extension(), web_extension_base(s.context->config->identifier));
  // Only our extension can give the web process its OpenGL driver back, so
  // the driver is hidden from this process only when the extension is there.
  s.gpu_rendering = has_gpu_rendering();
  if (s.web_extension_dir && !s.gpu_rendering) webext::hide_gl_drivers();
  // Named after the desktop entry, so that docks group the window under it
  // (its X class, and the application id under Wayland) whatever the
  // program file is called. The readable name is kept for where GLib shows
  // one, which would otherwise fall back to that identifier.
  const AppConfig& config = *s.context->config;
  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.product_name.c_str());
  // GDK makes the class from the capitalised name while it reads its
  // switches, and gives it to its first window when the display opens.
  if (!gtk_parse_args(&argc, &argv)) fatal("failed to build the application: cannot read GTK's switches");
  gdk_set_program_class(config.identifier.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    fatal("failed to build the application: cannot open the display");
  }
  prefer_dark_native_controls();
  s.create_web_context();
  s.create_main_window();
  if (s.data_folder_claim) {
    s.answering_later_starts.emplace(
        *s.data_folder_claim, [&s](const std::string& startup_id) { return s.show_for_later_start(startup_id); });
  }
  if (s.setup) {
    if (auto error = s.setup(s)) {
      fatal("Failed to setup app: error encountered during setup hook: " + *error);
    }
  }
  gtk_main();
  end_process(0);
}

}  // namespace vt
