/*
 * Runs a callable on a new pthread with a requested stack size and blocks until it ends. The
 * context builder sits on top of this: it records an exception on the new thread and reports it on
 * the calling thread after the join, ending the process on failure.
 */
#include "app/big_stack.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace vt {

namespace {

struct ThreadJob {
  const std::function<void()>* fn;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  (*job->fn)();
  return nullptr;
}

[[noreturn]] void fatal(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  // _Exit runs no static destructors or exit handlers, hence the explicit flush above.
  std::_Exit(101);
}

}  // namespace

int run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0) return err;
  std::unique_ptr<pthread_attr_t, int (*)(pthread_attr_t*)> guard(&attr, pthread_attr_destroy);
  if (int err = pthread_attr_setstacksize(&attr, stack_bytes); err != 0) return err;
  // `job` and `fn` are only borrowed by the thread; the join below keeps both alive until it
  // finishes.
  ThreadJob job{&fn};
  pthread_t thread;
  if (int err = pthread_create(&thread, &attr, thread_main, &job); err != 0) return err;
  return pthread_join(thread, nullptr);
}

void build_context_on_big_stack(const std::function<void()>& build, std::size_t stack_bytes) {
  std::string failure;
  bool failed = false;
  int err = run_on_thread_with_stack(stack_bytes, [&] {
    // An exception leaving the thread's entry function would terminate the process before the
    // message could be printed.
    try {
      build();
    } catch (const std::exception& e) {
      failed = true;
      failure = e.what();
    } catch (...) {
      failed = true;
      failure = "unknown error";
    }
  });
  if (err != 0) {
    fatal("unable to create thread with 8MiB stack: " + std::string(std::strerror(err)) +
          " (os error " + std::to_string(err) + ")");
  }
  if (failed) {
    fatal("the generated application context panicked during creation: " + failure);
  }
}

}  // namespace vt
