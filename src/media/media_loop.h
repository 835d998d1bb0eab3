#pragma once
// The body of the Now Playing thread, apart from its spawn so that tests can
// run it on a bus of their own.
#include <functional>
#include <memory>

#include "base/app_handle.h"
#include "base/channel.h"
#include "media/media_handle.h"
#include "media/now_playing.h"

namespace vt {

// Makes the controls on the loop's thread, once its main context is the
// thread default; remote commands go to the handler.
using ControlsFactory =
    std::function<std::unique_ptr<MediaControls>(std::function<void(const RemoteEvent&)>)>;

// Runs a GLib main loop on a context of its own (pushed as this thread's
// default) until no sender is left, applying messages in order and emitting
// remote commands through the application handle.
void media_loop(Receiver<MediaCmd> rx, AppHandle& app, const ControlsFactory& make_controls);

// MPRIS controls caching artwork in the application's art cache.
ControlsFactory mpris_controls_factory(AppHandle& app);

}  // namespace vt
