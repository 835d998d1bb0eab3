/*
 * Drives the tray handlers and setup against a fake shell, with no desktop involved. The fake
 * window appends each request to a log owned by the shell, and the tests compare that log with the
 * expected sequence of show, unminimize and focus. The setup tests also keep the tray description
 * that setup hands over, then call the handlers stored in it to see that they reach the same
 * shell. Shells passed to setup come from a helper that never frees them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/setup.h"
#include "app/tray.h"
#include "base/tests/desktop_test_app.h"
#include "media/media_handle.h"

namespace vt {
namespace {

class FakeWindow : public ShellWindow {
 public:
  std::vector<std::string>& log;
  bool fail = false;
  explicit FakeWindow(std::vector<std::string>& l) : log(l) {}
  bool show() override { return record("show"); }
  bool unminimize() override { return record("unminimize"); }
  bool set_focus() override { return record("focus"); }

 private:
  bool record(const char* what) {
    log.emplace_back(what);
    // The request is logged before the result is decided, so a window set to fail still shows
    // which calls were made.
    return !fail;
  }
};

class FakeShell : public Shell {
 public:
  testing::DesktopTestApp app_handle;
  std::vector<std::string> log;
  FakeWindow main_window{log};
  bool has_window = true;
  // A 32 by 32 image at four bytes per pixel needs 32 * 32 * 4 = 4096 bytes.
  std::optional<TrayImage> icon = TrayImage{32, 32, std::vector<std::uint8_t>(4096, 7)};
  std::optional<TraySpec> tray;
  std::string tray_error;

  AppHandle& app() override { return app_handle; }
  ShellWindow* window(std::string_view label) override {
    // Other labels get null, so a handler asking for the wrong window would leave the log empty
    // and fail the tests.
    return label == "main" && has_window ? &main_window : nullptr;
  }
  std::optional<TrayImage> default_window_icon() const override { return icon; }
  void create_tray(TraySpec created) override {
    // Throws before storing anything, so `tray` stays empty on failure.
    if (!tray_error.empty()) throw std::runtime_error(tray_error);
    tray = std::move(created);
  }
};

const std::vector<std::string> kFront = {"show", "unminimize", "focus"};

TEST(TrayClick, OnlyALeftButtonReleaseBringsTheWindowToTheFront) {
  using K = TrayEvent::Kind;
  using B = MouseButton;
  using S = MouseButtonState;
  struct Case {
    TrayEvent event;
    bool acts;
  };
  for (const auto& c : {Case{{K::Click, B::Left, S::Up}, true},
                        Case{{K::Click, B::Left, S::Down}, false},
                        Case{{K::Click, B::Right, S::Up}, false},
                        Case{{K::Click, B::Middle, S::Up}, false},
                        Case{{K::DoubleClick, B::Left, S::Up}, false},
                        Case{{K::Enter, B::Left, S::Up}, false},
                        Case{{K::Move, B::Left, S::Up}, false},
                        Case{{K::Leave, B::Left, S::Up}, false}}) {
    // A new shell for each case keeps the log of one event out of the next.
    FakeShell shell;
    handle_tray_click(shell, c.event);
    EXPECT_EQ(shell.log, c.acts ? kFront : std::vector<std::string>{});
  }
}

TEST(TrayClick, MakesEveryRequestEvenWhenOneFailsAndIgnoresAMissingWindow) {
  FakeShell shell;
  shell.main_window.fail = true;
  // A default event has to count as a left button release, since the handler drops the others; the
  // expected log relies on that.
  handle_tray_click(shell, {});
  EXPECT_EQ(shell.log, kFront);

  FakeShell without;
  without.has_window = false;
  handle_tray_click(without, {});
  handle_tray_menu(without, "show");
  EXPECT_TRUE(without.log.empty());
}

TEST(TrayMenu, ShowActsLikeAClickQuitExitsWithZeroOthersAreIgnored) {
  FakeShell shell;
  handle_tray_menu(shell, "show");
  EXPECT_EQ(shell.log, kFront);

  FakeShell other;
  // Item ids are compared exactly, so the capital letter makes this an unknown item.
  handle_tray_menu(other, "Show");
  handle_tray_menu(other, "something-else");
  EXPECT_TRUE(other.log.empty());

  FakeShell quitting;
  // exit must not return, so the test application leaves it by throwing the code as an int.
  try {
    handle_tray_menu(quitting, "quit");
    FAIL() << "quit did not exit";
  } catch (int code) {
    EXPECT_EQ(code, 0);
  }
}

// setup starts the Now Playing thread and the queue supervisor, which keep
// the application handle for the rest of the process: the shell must live
// as long.
FakeShell& lasting_shell() {
  // Never destroyed, not even at exit, while those threads still run.
  static auto* shells = new std::vector<std::unique_ptr<FakeShell>>();
  // Growing the vector moves only the pointers, so references handed out earlier stay valid.
  return *shells->emplace_back(std::make_unique<FakeShell>());
}

TEST(Setup, RegistersTheMediaHandleAndBuildsTheTray) {
  FakeShell& shell = lasting_shell();
  EXPECT_EQ(setup(shell), std::nullopt);
  EXPECT_TRUE(shell.app_handle.try_state<MediaHandle>());
  ASSERT_TRUE(shell.tray);
  TraySpec& tray = *shell.tray;
  EXPECT_EQ(tray.id, "main");
  EXPECT_EQ(tray.tooltip, "Vantorin");
  EXPECT_FALSE(tray.menu_on_left_click);
  EXPECT_EQ(tray.image.rgba, std::vector<std::uint8_t>(4096, 7));
  ASSERT_EQ(tray.menu.size(), 2U);
  EXPECT_EQ(tray.menu[0].id, "show");
  EXPECT_EQ(tray.menu[0].label, "Show Vantorin");
  EXPECT_EQ(tray.menu[1].id, "quit");
  EXPECT_EQ(tray.menu[1].label, "Quit");
  for (const auto& item : tray.menu) EXPECT_TRUE(item.enabled);

  // The handlers are bound to the shell.
  tray.on_tray_event(TrayEvent{});
  EXPECT_EQ(shell.log, kFront);
  shell.log.clear();
  tray.on_menu_event("show");
  EXPECT_EQ(shell.log, kFront);
}

TEST(Setup, ATrayErrorIsReturned) {
  FakeShell& shell = lasting_shell();
  shell.tray_error = "no session bus";
  EXPECT_EQ(setup(shell), std::optional<std::string>("no session bus"));
}

TEST(SetupDeathTest, WithoutADefaultWindowIconTheProgramEnds) {
  // Earlier tests leave threads running, and a plain fork would copy their locks without them;
  // this style runs the test program anew for the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeShell& shell = lasting_shell();
        shell.icon.reset();
        (void)setup(shell);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(101), "bundle icon");
}

}  // namespace
}  // namespace vt
