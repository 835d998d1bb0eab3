#include "media/media_handle.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "art/art_cache.h"
#include "base/thread_name.h"
#include "media/media_loop.h"
#include "media/mpris.h"

namespace vt {

namespace {

struct Delivery {
  MediaControls* controls;
  MediaCmd cmd;
};

struct LoopGuard {
  GMainContext* context;
  GMainLoop* loop;
  LoopGuard() : context(g_main_context_new()), loop(g_main_loop_new(context, FALSE)) {
    g_main_context_push_thread_default(context);
  }
  ~LoopGuard() {
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
  LoopGuard(const LoopGuard&) = delete;
  LoopGuard& operator=(const LoopGuard&) = delete;
};

}  // namespace

void media_loop(Receiver<MediaCmd> rx, AppHandle& app, const ControlsFactory& make_controls) {
  LoopGuard guard;
  std::unique_ptr<MediaControls> controls =
      make_controls([&app](const RemoteEvent& event) { on_media_event(app, event); });

  // The queue blocks, the main loop polls: a companion thread waits on the
  // queue and hands each message to the loop, in order, then stops the loop
  // once no sender is left.
  MediaControls* target = controls.get();
  GMainContext* context = guard.context;
  GMainLoop* loop = guard.loop;
  std::thread forwarder([&rx, target, context, loop] {
    use_process_thread_name();
    while (auto cmd = rx.recv()) {
      g_main_context_invoke_full(
          context, G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* delivery = static_cast<Delivery*>(data);
            apply_media_cmd(delivery->cmd, *delivery->controls);
            return G_SOURCE_REMOVE;
          },
          new Delivery{target, std::move(*cmd)}, [](gpointer data) { delete static_cast<Delivery*>(data); });
    }
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop, nullptr);
  });
  g_main_loop_run(loop);
  forwarder.join();
  controls.reset();  // detaches: remote commands stop here
  // Let the bus connection finish closing before the context goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
}

ControlsFactory mpris_controls_factory(AppHandle& app) {
  // Without a cache folder of its own the desktop gets no artwork file.
  auto art_dir = art_cache::dir(app).value_or(std::filesystem::path());
  return [art_dir](std::function<void(const RemoteEvent&)> on_event) -> std::unique_ptr<MediaControls> {
    return std::make_unique<MprisControls>(std::move(on_event), art_dir);
  };
}

MediaHandle MediaHandle::spawn(AppHandle& app) {
  auto [tx, rx] = make_channel<MediaCmd>();
  try {
    std::thread thread([rx = std::move(rx), &app]() mutable {
      name_this_thread("vantorin-media");
      media_loop(std::move(rx), app, mpris_controls_factory(app));
    });
    thread.detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn media thread: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return MediaHandle{std::move(tx)};
}

}  // namespace vt
