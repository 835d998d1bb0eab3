// cairo hands every picture the program paints to the X server through a
// shared-memory pool of its own (one 32 MB segment), and each page of it that
// has once held a picture stays resident for the rest of the run: 4 MB after
// the first paint, 12 MB after a minute of playing, and the X server maps the
// same segment. Without the extension cairo sends the pixels with its
// requests, which leaves nothing resident and costs about the same CPU for
// the regions a page repaints (a whole-window repaint a little more). cairo
// is the only part of this process that asks, and the program's own
// definition of the question comes before libXext's for every library it
// loads (the executable exports it).
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

extern "C" Bool XShmQueryExtension(Display* /*display*/) { return False; }
