#pragma once
// The desktop shell over GTK 3 and WebKitGTK 4.1: one window `main` showing
// the compiled-in front end from app://localhost/, the page-to-native bridge,
// custom URI schemes, the tray icon, and the application handle.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.h"
#include "instance/data_folder_claim.h"
#include "shell/options.h"

namespace vt {

class GtkShell final : public ShellBuilder {
 public:
  // With `claim`, the shell answers later starts on the data folder once its
  // window exists.
  GtkShell(std::vector<std::string> argv, ShellOptions options, std::optional<DataFolderClaim> claim);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  AppHandle& app() override;
  void add_service(ShellService service) override;
  void register_async_uri_scheme(std::string scheme, UriSchemeHandler handler) override;
  void set_setup(SetupHook hook) override;
  void set_invoke_handler(InvokeHandler handler) override;
  void share_with_page(std::function<int()> open_reader) override;
  void build_context() override;
  [[noreturn]] void run() override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vt
