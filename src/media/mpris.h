#pragma once
// The desktop's media controls over MPRIS 2 on the session bus: the name
// org.mpris.MediaPlayer2.vantorin, the object /org/mpris/MediaPlayer2 with
// the root and Player interfaces.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/now_playing.h"
#include "net/task_pool.h"

namespace vt {

class MprisControls final : public MediaControls {
 public:
  using EventHandler = std::function<void(const RemoteEvent&)>;

  // Must be created, used and destroyed on one thread whose thread-default
  // GLib main context is iterated: D-Bus calls are dispatched there. The
  // connection is made at once; if the bus cannot be reached, every
  // publication tries again and reports the failure.
  // Artwork is fetched on the pool's blocking threads.
  MprisControls(EventHandler on_event, std::filesystem::path art_dir,
                std::string bus_name = "org.mpris.MediaPlayer2.vantorin", TaskPool& pool = TaskPool::global());
  ~MprisControls() override;
  MprisControls(const MprisControls&) = delete;
  MprisControls& operator=(const MprisControls&) = delete;

  std::optional<std::string> publish_metadata(const NowPlayingMetadata& metadata) override;
  std::optional<std::string> publish_playback(const NowPlayingPlayback& playback) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vt
