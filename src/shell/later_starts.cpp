/*
 * Connects the data folder claim to the GLib main loop: when its descriptor becomes readable, the
 * waiting requests are taken and each is passed to `show_`. A separate function hands a startup id
 * to the window by the route its display needs.
 */
#include "shell/later_starts.h"

#include <glib-unix.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <utility>

namespace vt {

AnsweringLaterStarts::AnsweringLaterStarts(DataFolderClaim& claim,
                                           std::function<bool(const std::string& startup_id)> show)
    : claim_(claim), show_(std::move(show)) {
  // The source holds a bare `this`, so the object must stay at one address, and the destructor
  // removes the source before the members go.
  source_ = g_unix_fd_add(claim_.ready_fd(), G_IO_IN,
                          [](int, GIOCondition, gpointer self) -> gboolean {
                            static_cast<AnsweringLaterStarts*>(self)->answer();
                            return G_SOURCE_CONTINUE;
                          },
                          this);
}

AnsweringLaterStarts::~AnsweringLaterStarts() { g_source_remove(source_); }

void AnsweringLaterStarts::answer() {
  for (ShowRequest& request : claim_.take_requests()) {
    // Acknowledging comes after the window was shown, never before.
    if (show_(request.startup_id())) request.acknowledge();
  }
}

void take_over_startup_id(GtkWindow* window, const std::string& startup_id) {
#ifdef GDK_WINDOWING_WAYLAND
  // The display is tested at run time because one GTK build can serve both Wayland and X11.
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
