#pragma once
// Program start-up: builds the shell, the shared state and the command
// registry, then hands control to the shell's event loop for good.
#include <memory>

#include "app/shell.h"

namespace vt {

struct AppState;

// Builds `AppState` field by field; starts the audio thread and the presence
// thread (either failing to start is fatal).
std::shared_ptr<AppState> build_app_state();

// Makes a write to a connection whose other end has closed fail with EPIPE
// instead of ending the process.
void ignore_broken_pipe();

// The start-up sequence on the main thread, then the event loop.
[[noreturn]] void run(ShellBuilder& builder);

}  // namespace vt
