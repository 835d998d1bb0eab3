/*
 * Turns tray clicks and menu choices into calls on the shell. A left release and "show" share one
 * route to the front, "quit" exits with code 0, and other input has no effect.
 */
#include "app/tray.h"

namespace vt {

void bring_main_to_front(Shell& shell) {
  ShellWindow* window = shell.window("main");
  if (window == nullptr) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void handle_tray_click(Shell& shell, const TrayEvent& event) {
  if (event.kind != TrayEvent::Kind::Click || event.button != MouseButton::Left ||
      event.button_state != MouseButtonState::Up) {
    return;
  }
  bring_main_to_front(shell);
}

void handle_tray_menu(Shell& shell, std::string_view item_id) {
  if (item_id == "show") {
    bring_main_to_front(shell);
  } else if (item_id == "quit") {
    shell.app().exit(0);
  }
}

}  // namespace vt
