#pragma once
// How the window `main` is framed on the desktop.
#include <gtk/gtk.h>

#include "config/app_config.h"

namespace vt {

// With the system frame and an overlay title bar the page's own title bar is
// the only one: GTK draws the frame itself (client-side decorations) with an
// empty title bar, so the window manager adds no frame of its own while the
// window keeps its resize edges and, under a compositor, its shadow.
void apply_window_frame(GtkWindow* window, const WindowConfig& config);

// The page declares a dark colour scheme for its native controls, but GTK
// draws the select lists and the colour chooser that the web view opens;
// they follow GTK's theme, so ask for its dark variant.
void prefer_dark_native_controls();

}  // namespace vt
