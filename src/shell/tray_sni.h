#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with its menu
// exported through dbusmenu. A left click reaches the program as Activate,
// the menu opens on a right click in the tray host.
#include <memory>
#include <string>
#include <vector>

#include "app/shell.h"

namespace vt {

// The icon as StatusNotifierItem wants it: ARGB32 in network byte order.
std::vector<std::uint8_t> rgba_to_argb32_network(const std::vector<std::uint8_t>& rgba);

class StatusNotifierItem {
 public:
  // Exports the item and its menu and registers it with the
  // StatusNotifierWatcher whenever one appears. Throws std::runtime_error
  // when the session bus cannot be reached or the objects not exported.
  static std::unique_ptr<StatusNotifierItem> create(TraySpec definition);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  struct Impl;

 private:
  explicit StatusNotifierItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vt
