// Our web extension, loaded into the web view's web process. It answers the
// page's per-frame calls (viz_samples, viz_spectrum) and the status poll
// (player_status) from the engine's published state in shared memory, so
// that these calls cost no message to the program. The replies are made by
// the same code as the native commands' (the ring is copied and handed to
// the very functions the commands use), so they are the same bytes.
//
// The memory arrives as a read-only file descriptor in the reply to a
// message this extension sends when it starts. Until it has arrived, and for
// pages that are not the application's own, the functions answer null and
// the page asks the native commands.
//
// The page's other calls, and the program's events for the page, travel as
// user messages through here rather than as script messages: those would
// have the program run a JavaScript engine of its own only to read and
// write strings (about 7 MB resident).
#include <gio/gunixfdlist.h>
#include <jsc/jsc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "player/published_state.h"
#include "player/spectrum.h"
#include "webext/gl_drivers.h"
#include "webext/protocol.h"

namespace {

using vt::PublishedState;

class Extension {
 public:
  ~Extension() {
    if (state_ != nullptr) vt::published::unmap_reader(state_);
  }

  void map(int fd) {
    state_ = vt::published::map_reader(fd);
    close(fd);
  }

  // The bytes of viz_samples, or nothing.
  bool samples(std::vector<std::uint8_t>& out) const {
    vt::VizRing ring;
    if (state_ == nullptr || !vt::published::read_ring(*state_, ring)) return false;
    out = vt::viz_bytes(ring);
    return true;
  }

  bool spectrum(std::uint64_t bands, std::vector<std::uint8_t>& out) const {
    vt::VizRing ring;
    if (state_ == nullptr || !vt::published::read_ring(*state_, ring)) return false;
    out = vt::spectrum_bytes(ring, bands);
    return true;
  }

  bool status(std::string& json) const {
    return state_ != nullptr && vt::published::read_status(*state_, json);
  }

 private:
  const PublishedState* state_ = nullptr;
};

JSCValue* float_array(JSCContext* context, const std::vector<std::uint8_t>& bytes) {
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_FLOAT32, bytes.size() / 4);
  gsize length = 0;
  void* data = jsc_value_typed_array_get_data(array, &length);
  if (data != nullptr && !bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return array;
}

JSCValue* samples_fn(gpointer self) {
  JSCContext* context = jsc_context_get_current();
  std::vector<std::uint8_t> bytes;
  if (!static_cast<Extension*>(self)->samples(bytes)) return jsc_value_new_null(context);
  return float_array(context, bytes);
}

JSCValue* spectrum_fn(double bands, gpointer self) {
  JSCContext* context = jsc_context_get_current();
  std::vector<std::uint8_t> bytes;
  // The bridge sends only whole numbers from 0 to 2^53 - 1.
  if (!(bands >= 0.0 && bands <= 9007199254740991.0) ||
      !static_cast<Extension*>(self)->spectrum(static_cast<std::uint64_t>(bands), bytes)) {
    return jsc_value_new_null(context);
  }
  return float_array(context, bytes);
}

JSCValue* status_fn(gpointer self) {
  JSCContext* context = jsc_context_get_current();
  std::string json;
  if (!static_cast<Extension*>(self)->status(json)) return jsc_value_new_null(context);
  return jsc_value_new_from_json(context, json.c_str());
}

// The reply to a call: done(true, reply text) or done(false, error text).
void on_call_reply(GObject* page, GAsyncResult* result, gpointer data) {
  JSCValue* done = JSC_VALUE(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  bool ok = false;
  std::string text;
  if (reply != nullptr) {
    ok = std::strcmp(webkit_user_message_get_name(reply), vt::webext::kCallReply) == 0;
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
      text = g_variant_get_string(params, nullptr);
    }
    g_object_unref(reply);
  } else {
    text = error != nullptr ? error->message : "native bridge unavailable";
    g_clear_error(&error);
  }
  JSCValue* ignored = jsc_value_function_call(done, G_TYPE_BOOLEAN, ok ? TRUE : FALSE, G_TYPE_STRING,
                                              text.c_str(), G_TYPE_NONE);
  if (ignored != nullptr) g_object_unref(ignored);
  g_object_unref(done);
}

// call(text, done): sends the bridge's call to the program.
void call_fn(const char* text, JSCValue* done, gpointer page) {
  if (text == nullptr || !jsc_value_is_function(done)) return;
  WebKitUserMessage* message =
      webkit_user_message_new(vt::webext::kCallMessage, g_variant_new_string(text));
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, on_call_reply,
                                       g_object_ref(done));
}

// The script context of the application's page shown in a web page.
constexpr const char* kAppContextKey = "vantorin-app-context";

// The program's scripts for the page (its events) run in the main frame of
// the application's page, the only page that listens.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), vt::webext::kScriptMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kAppContextKey));
  if (context != nullptr && params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
    JSCValue* ignored = jsc_context_evaluate(context, g_variant_get_string(params, nullptr), -1);
    if (ignored != nullptr) g_object_unref(ignored);
    jsc_context_clear_exception(context);
  }
  webkit_user_message_send_reply(message, webkit_user_message_new(vt::webext::kScriptMessage, nullptr));
  return TRUE;
}

bool is_app_page(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(vt::webext::kAppPagePrefix);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer self) {
  if (!webkit_frame_is_main_frame(frame)) return;
  if (!is_app_page(webkit_frame_get_uri(frame))) {
    // Another page now fills the view: the program's events are for ours
    // alone, and the old page's context must not be kept alive for them.
    g_object_set_data(G_OBJECT(page), kAppContextKey, nullptr);
    return;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* api = jsc_value_new_object(context, nullptr, nullptr);
  auto add = [&](const char* name, GCallback fn, guint params) {
    JSCValue* function =
        params == 0 ? jsc_value_new_function(context, name, fn, self, nullptr, JSC_TYPE_VALUE, 0)
                    : jsc_value_new_function(context, name, fn, self, nullptr, JSC_TYPE_VALUE, 1,
                                             G_TYPE_DOUBLE);
    jsc_value_object_set_property(api, name, function);
    g_object_unref(function);
  };
  add("samples", G_CALLBACK(samples_fn), 0);
  add("spectrum", G_CALLBACK(spectrum_fn), 1);
  add("status", G_CALLBACK(status_fn), 0);
  // The page's functions end with the page.
  JSCValue* call = jsc_value_new_function(context, "call", G_CALLBACK(call_fn), page, nullptr,
                                          G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
  jsc_value_object_set_property(api, "call", call);
  g_object_unref(call);
  jsc_context_set_value(context, vt::webext::kPageGlobal, api);
  g_object_unref(api);
  g_object_set_data_full(G_OBJECT(page), kAppContextKey, context, g_object_unref);
}

void on_memory_reply(GObject* source, GAsyncResult* result, gpointer self) {
  WebKitUserMessage* reply = webkit_web_extension_send_message_to_context_finish(
      WEBKIT_WEB_EXTENSION(source), result, nullptr);
  if (reply == nullptr) return;
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  if (fds != nullptr && g_unix_fd_list_get_length(fds) == 1) {
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd >= 0) static_cast<Extension*>(self)->map(fd);
  }
  g_object_unref(reply);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  vt::webext::restore_gl_drivers();
  // Lives as long as the web process.
  auto* self = new Extension();
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), self);
  g_signal_connect(extension, "page-created",
                   G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
                   }),
                   nullptr);
  WebKitUserMessage* ask = webkit_user_message_new(vt::webext::kMemoryMessage, nullptr);
  webkit_web_extension_send_message_to_context(extension, ask, nullptr, on_memory_reply, self);
}
