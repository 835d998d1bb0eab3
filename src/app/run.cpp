/*
 * Registers the shell's services and callbacks, creates the shared state, builds the context and
 * enters the event loop. The state is handed to the app before the context is built and the loop
 * starts.
 */
#include "app/run.h"

#include <csignal>
#include <cstdlib>
#include <utility>

#include "app/big_stack.h"
#include "app/registry.h"
#include "app/setup.h"
#include "art/art.h"
#include "core/app_state.h"
#include "player/state_publisher.h"

namespace vt {

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

void run(ShellBuilder& builder) {
  builder.add_service(ShellService::Opener);
  builder.add_service(ShellService::Updater);
  builder.add_service(ShellService::Process);
  builder.register_async_uri_scheme(
      "art", [](AppHandle& app, std::string uri, SchemeResponder responder) {
        handle_art_request(app, std::move(uri), std::move(responder));
      });
  builder.set_setup([](Shell& shell) { return setup(shell); });

  auto state = build_app_state();
  // The publisher is copied into the callback here because the next statement moves `state` away.
  // Without a publisher the page gets -1.
  builder.share_with_page([publisher = state->player.publisher] {
    return publisher ? publisher->open_reader() : -1;
  });
  builder.app().manage(std::move(state));
  builder.set_invoke_handler(
      [](AppHandle& app, Invocation invocation) { return invoke_handler(app, std::move(invocation)); });

  // Capturing `builder` by reference works because this call waits for the thread to finish.
  build_context_on_big_stack([&builder] { builder.build_context(); });
  builder.run();
  std::abort();  // the event loop ends the process itself
}

}  // namespace vt
