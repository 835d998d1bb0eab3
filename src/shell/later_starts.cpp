#include "shell/later_starts.h"

#include <glib-unix.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <utility>

namespace vt {

namespace {

struct Answering {
  DataFolderClaim& claim;
  std::function<bool(const std::string&)> show;
};

}  // namespace

void answer_later_starts(DataFolderClaim& claim, std::function<bool(const std::string& startup_id)> show) {
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, claim.listening_fd(), G_IO_IN,
      [](int, GIOCondition, gpointer data) -> gboolean {
        auto& answering = *static_cast<Answering*>(data);
        auto request = answering.claim.take_request();
        if (request && answering.show(request->startup_id())) request->acknowledge();
        return G_SOURCE_CONTINUE;
      },
      new Answering{claim, std::move(show)}, [](gpointer data) { delete static_cast<Answering*>(data); });
}

void take_over_startup_id(GtkWindow* window, const std::string& startup_id) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // The activation token that the next request for the focus hands in.
    gdk_wayland_display_set_startup_notification_id(display, startup_id.c_str());
    return;
  }
#endif
  gtk_window_set_startup_id(window, startup_id.c_str());
}

}  // namespace vt
