/*
 * Start-up registers the media handle with the application, starts the queue supervisor, then
 * builds the tray. A missing window icon ends the process with status 101, while a tray that
 * cannot be created is reported to the caller as text.
 */
#include "app/setup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/tray.h"
#include "media/media_handle.h"
#include "tracks/queue_supervisor.h"

namespace vt {

TraySpec tray_spec(TrayImage image) {
  TraySpec tray;
  tray.id = "main";
  tray.image = std::move(image);
  tray.tooltip = "Vantorin";
  tray.menu = {MenuItemSpec{"show", "Show Vantorin", true}, MenuItemSpec{"quit", "Quit", true}};
  tray.menu_on_left_click = false;
  return tray;
}

std::optional<std::string> setup(Shell& shell) {
  AppHandle& app = shell.app();
  app.manage(std::make_shared<MediaHandle>(MediaHandle::spawn(app)));
  spawn_queue_supervisor(app);

  auto icon = shell.default_window_icon();
  if (!icon) {
    std::fprintf(stderr, "bundle icon\n");
    // _Exit runs no destructors or exit handlers and need not flush streams, so the message goes
    // out first.
    std::fflush(stderr);
    std::_Exit(101);
  }
  TraySpec tray = tray_spec(std::move(*icon));
  // Both callbacks hold the shell by reference, so it must outlive the tray.
  tray.on_menu_event = [&shell](const std::string& id) { handle_tray_menu(shell, id); };
  tray.on_tray_event = [&shell](const TrayEvent& event) { handle_tray_click(shell, event); };
  try {
    shell.create_tray(std::move(tray));
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace vt
