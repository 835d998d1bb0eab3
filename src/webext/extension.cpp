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
    if (state_ != nullptr) munmap(const_cast<PublishedState*>(state_), sizeof(PublishedState));
  }

  void map(int fd) {
    void* mapped = mmap(nullptr, sizeof(PublishedState), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) return;
    const auto* state = static_cast<const PublishedState*>(mapped);
    if (state->magic.load(std::memory_order_acquire) != PublishedState::kMagic) {
      munmap(mapped, sizeof(PublishedState));
      return;
    }
    state_ = state;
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

bool is_app_page(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(vt::webext::kAppPagePrefix);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame,
                              gpointer self) {
  if (!webkit_frame_is_main_frame(frame) || !is_app_page(webkit_frame_get_uri(frame))) return;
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
  jsc_context_set_value(context, vt::webext::kPageGlobal, api);
  g_object_unref(api);
  g_object_unref(context);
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
  WebKitUserMessage* ask = webkit_user_message_new(vt::webext::kMemoryMessage, nullptr);
  webkit_web_extension_send_message_to_context(extension, ask, nullptr, on_memory_reply, self);
}
