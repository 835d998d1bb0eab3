#pragma once
// Moving the window from the page's title bar.
#include <gtk/gtk.h>

#include <optional>

namespace vt {

// The page asks to move the window on every press in its drag region. Handing
// the pointer to the window manager at once would take the release and the
// second press of a double click away from the page (which maximises on a
// double click), so the move starts only once the pointer, still pressed, has
// travelled past the desktop's drag threshold — as GTK's own title bars do.
class PendingMoveDrag {
 public:
  // The press that should move the window, once the pointer moves.
  void arm(const GdkEventButton& press);
  // Call on every pointer motion over the page; starts the move when due.
  void on_motion(GtkWindow* window, const GdkEventMotion& motion);
  // A release or a new press ends what an earlier press armed.
  void cancel() { press_.reset(); }

 private:
  struct Press {
    guint button;
    double x_root;
    double y_root;
  };
  std::optional<Press> press_;
};

}  // namespace vt
