#include "shell/window_frame.h"

namespace vt {

void apply_window_frame(GtkWindow* window, const WindowConfig& config) {
  gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
  if (!config.decorations || !config.title_bar_overlay) return;
  // Never shown, so it takes no room; setting it is what turns on GTK's own
  // frame.
  GtkWidget* title_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_no_show_all(title_bar, TRUE);
  gtk_window_set_titlebar(window, title_bar);
}

void prefer_dark_native_controls() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings != nullptr) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

}  // namespace vt
