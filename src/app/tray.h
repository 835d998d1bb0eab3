#pragma once
// The tray icon's handlers: a left click (on release) and the menu item
// "show" bring the window `main` to the front; "quit" ends the program.
// A later start of the program brings the window to the front the same way.
#include <string_view>

#include "app/shell.h"

namespace vt {

// Shows the window `main` (also when hidden or minimised), raises and
// focuses it. Each request is made even when an earlier one failed;
// failures are not reported anywhere.
void bring_main_to_front(Shell& shell);

void handle_tray_click(Shell& shell, const TrayEvent& event);
void handle_tray_menu(Shell& shell, std::string_view item_id);

}  // namespace vt
