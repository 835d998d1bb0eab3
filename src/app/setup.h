#pragma once
// The start-up hook, run once on the event-loop thread after the window
// `main` exists: starts the Now Playing thread and the queue supervisor and
// creates the tray icon with its menu.
#include <optional>
#include <string>

#include "app/shell.h"

namespace vt {

// Nullopt on success, else the error text of the step that failed.
std::optional<std::string> setup(Shell& shell);

// The tray icon of the program, without its handlers bound to a shell.
TraySpec tray_spec(TrayImage image);

}  // namespace vt
