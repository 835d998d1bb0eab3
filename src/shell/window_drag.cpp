#include "shell/window_drag.h"

#include <cmath>

namespace vt {

namespace {

guint button_mask(guint button) {
  switch (button) {
    case 1: return GDK_BUTTON1_MASK;
    case 2: return GDK_BUTTON2_MASK;
    case 3: return GDK_BUTTON3_MASK;
    default: return 0;
  }
}

int drag_threshold(GtkWindow* window) {
  int threshold = 8;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(window)), "gtk-dnd-drag-threshold", &threshold,
               nullptr);
  return threshold;
}

}  // namespace

void PendingMoveDrag::arm(const GdkEventButton& press) {
  press_ = Press{press.button, press.x_root, press.y_root};
}

void PendingMoveDrag::on_motion(GtkWindow* window, const GdkEventMotion& motion) {
  if (!press_) return;
  // Released outside the page, or the request came after the release.
  if ((motion.state & button_mask(press_->button)) == 0) {
    press_.reset();
    return;
  }
  double travelled = std::hypot(motion.x_root - press_->x_root, motion.y_root - press_->y_root);
  if (travelled < drag_threshold(window)) return;
  const Press press = *press_;
  press_.reset();
  // From the press, so that the window keeps the pointer where it was
  // grabbed.
  gtk_window_begin_move_drag(window, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), motion.time);
}

}  // namespace vt
