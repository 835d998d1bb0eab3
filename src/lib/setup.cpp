/*
 * Starts the media handle and the queue supervisor, then creates the tray icon and routes its menu
 * and click events to their handlers. A failure to create the tray is returned as text, and
 * nullopt means success; a missing window icon ends the process.
 */
#include "lib/setup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "lib/queue_supervisor.h"
#include "lib/tray.h"
#include "media/media_handle.h"

namespace vt {

TraySpec tray_spec(TrayImage image) {
  TraySpec spec;
  spec.id = "main";
  spec.image = std::move(image);
  spec.tooltip = "Vantorin";
  spec.menu = {MenuItemSpec{"show", "Show Vantorin", true}, MenuItemSpec{"quit", "Quit", true}};
  spec.menu_on_left_click = false;
  return spec;
}

std::optional<std::string> setup(Shell& shell) {
  AppHandle& app = shell.app();
  app.manage(std::make_shared<MediaHandle>(MediaHandle::spawn(app)));
  spawn_queue_supervisor(app);

  auto icon = shell.default_window_icon();
  if (!icon) {
    std::fprintf(stderr, "bundle icon\n");
    std::fflush(stderr);
    // _Exit runs no destructors or exit handlers, hence the explicit flush before it.
    std::_Exit(101);
  }
  TraySpec spec = tray_spec(std::move(*icon));
  // Both callbacks hold a reference to the shell, so it must outlive the tray.
  spec.on_menu_event = [&shell](const std::string& id) { handle_tray_menu(shell, id); };
  spec.on_tray_event = [&shell](const TrayEvent& event) { handle_tray_click(shell, event); };
  try {
    shell.create_tray(std::move(spec));
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace vt
