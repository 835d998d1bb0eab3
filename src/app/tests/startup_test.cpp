/*
 * Drives run() against a recording builder and checks the order of the start-up steps, the state
 * they leave behind and how failures end the process. The builder keeps the handlers it is given,
 * so a test can call the installed command handler afterwards. Its event loop throws instead of
 * running, which brings control back to the test. Cases that end the process or change its signal
 * handling run in a child process.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/big_stack.h"
#include "app/run.h"
#include "base/tests/desktop_test_app.h"
#include "core/app_state.h"

namespace vt {
namespace {

// Thrown by the fake event loop: run() is [[noreturn]], so an exception is how it hands control
// back to the test.
struct LoopStarted {};

// Records what start-up asks of the shell, in order.
class RecordingBuilder : public ShellBuilder {
 public:
  testing::DesktopTestApp app_handle;
  std::vector<std::string> calls;
  // Stack size in bytes of the thread that ran build_context(); stays 0 if that was never called.
  std::size_t context_stack = 0;
  bool fail_context = false;
  UriSchemeHandler art;
  SetupHook setup;
  InvokeHandler invoke;

  AppHandle& app() override { return app_handle; }
  void add_service(ShellService service) override {
    calls.push_back(service == ShellService::Opener    ? "service:opener"
                    : service == ShellService::Updater ? "service:updater"
                                                       : "service:process");
  }
  void register_async_uri_scheme(std::string scheme, UriSchemeHandler handler) override {
    calls.push_back("scheme:" + scheme);
    art = std::move(handler);
  }
  void set_setup(SetupHook hook) override {
    calls.push_back("setup");
    setup = std::move(hook);
  }
  void set_invoke_handler(InvokeHandler handler) override {
    // The recorded text depends on whether AppState is managed at this moment, so the expected
    // call list also pins that the state is registered before the handler is installed.
    calls.push_back(app_handle.try_state<AppState>() ? "invoke-handler(state registered)"
                                                     : "invoke-handler");
    invoke = std::move(handler);
  }
  void build_context() override {
    // Reads the attributes of the running thread, so the size belongs to whichever thread run()
    // chose for this step.
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &context_stack);
    pthread_attr_destroy(&attr);
    calls.push_back("context");
    if (fail_context) throw std::runtime_error("version does not parse");
  }
  [[noreturn]] void run() override {
    calls.push_back("run");
    throw LoopStarted{};
  }
};

TEST(Startup, RunsItsStepsInOrderAndRegistersAppState) {
  RecordingBuilder builder;
  EXPECT_THROW(run(builder), LoopStarted);
  EXPECT_EQ(builder.calls,
            (std::vector<std::string>{"service:opener", "service:updater", "service:process",
                                      "scheme:art", "setup", "invoke-handler(state registered)",
                                      "context", "run"}));
  EXPECT_GE(builder.context_stack, kContextStackBytes);

  auto state = builder.app_handle.try_state<AppState>();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->current_client.get().has_value());
  EXPECT_FALSE(state->preloaded.get().has_value());
  auto upcoming = state->upcoming.get();
  EXPECT_TRUE(upcoming.in_force().song_ids.empty());
  // Before any queue is set, the list in force is empty and has fade on.
  EXPECT_TRUE(upcoming.in_force().fade);
  EXPECT_FALSE(upcoming.held_aside());
  EXPECT_FALSE(state->pending_update.get().has_value());
  EXPECT_FALSE(state->staged_update.get().has_value());
  EXPECT_TRUE(state->presence.has_value());

  // The installed handler is the command registry.
  bool answered = false;
  std::string text;
  // Names are matched by case: the capital P makes this one unknown, so the handler returns false
  // and leaves the responder uncalled.
  EXPECT_FALSE(builder.invoke(builder.app_handle, Invocation{"Player_status", nlohmann::json::object(),
                                                             [&](CommandResult) { answered = true; }}));
  EXPECT_FALSE(answered);
  EXPECT_TRUE(builder.invoke(builder.app_handle,
                             Invocation{"player_status", nlohmann::json::object(),
                                        [&](CommandResult r) {
                                          answered = true;
                                          text = r.text();
                                        }}));
  // Checked without waiting, so player_status must answer before the handler returns.
  EXPECT_TRUE(answered);
  // The count covers the top-level entries of the status JSON; adding or removing one means
  // changing it here.
  EXPECT_EQ(nlohmann::json::parse(text).size(), 13U) << text;
}

TEST(StartupDeathTest, ContextFailureEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RecordingBuilder builder;
        builder.fail_context = true;
        try {
          // If the context failure did not end the process, control would reach the _Exit(0)
          // below, and status 0 would fail the expected 101.
          run(builder);
        } catch (const LoopStarted&) {
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(101),
      "the generated application context panicked during creation: version does not parse");
}

TEST(BigStack, RunsOnAThreadWithTheRequestedStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  pthread_t caller = pthread_self();
  // The lambda writes to locals of this test that are read right after the call, so the call must
  // not return before the thread has finished.
  int err = run_on_thread_with_stack(kContextStackBytes, [&] {
    other_thread = !pthread_equal(caller, pthread_self());
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // Deep recursion-sized work that would not fit a small stack.
    volatile char big[6 * 1024 * 1024];
    // Writing both ends through volatile keeps the 6 MiB array from being optimised away and
    // touches its full extent.
    big[0] = 1;
    big[sizeof big - 1] = 1;
  });
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kContextStackBytes);
}

// The request is 2^60 bytes, so thread creation itself fails and the empty callable has no part in
// the result.
TEST(BigStackDeathTest, ThreadThatCannotStartEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No system can give a thread an exabyte of stack.
  EXPECT_EXIT(build_context_on_big_stack([] {}, std::size_t{1} << 60),
              ::testing::ExitedWithCode(101), "unable to create thread with 8MiB stack: ");
}

// The first child exits with 7 only if the write to a pipe without a reader returned -1 with EPIPE
// and the raised SIGPIPE did not kill it; errno is saved before raise() can change it. The second
// child sets SIG_DFL explicitly because an ignored signal stays ignored across fork and exec.
TEST(BrokenPipeDeathTest, IgnoredSigpipeLeavesTheProcessRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ignore_broken_pipe();
        int fds[2];
        if (pipe(fds) != 0) std::_Exit(1);
        close(fds[0]);
        ssize_t n = write(fds[1], "x", 1);
        int err = errno;
        std::raise(SIGPIPE);
        std::_Exit(n == -1 && err == EPIPE ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
  // Without it the same write ends the process.
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_DFL);
        int fds[2];
        if (pipe(fds) != 0) std::_Exit(1);
        close(fds[0]);
        (void)write(fds[1], "x", 1);
        std::_Exit(7);
      },
      ::testing::KilledBySignal(SIGPIPE), "");
}

}  // namespace
}  // namespace vt
