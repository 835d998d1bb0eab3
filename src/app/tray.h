#pragma once
// The tray icon's handlers: a left click (on release) and the menu item
// "show" bring the window `main` to the front; "quit" ends the program.
#include <string_view>

#include "app/shell.h"

namespace vt {

void handle_tray_click(Shell& shell, const TrayEvent& event);
void handle_tray_menu(Shell& shell, std::string_view item_id);

}  // namespace vt
