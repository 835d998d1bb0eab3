#include "player/song_opening.h"

#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vt {

// Shared by the opening thread and the owner: whichever lets go last frees
// it, and with it a decoder nobody took.
struct SongOpening::Outcome {
  std::mutex mutex;
  bool done = false;
  DecoderResult result;

  void set(DecoderResult r) {
    std::lock_guard lock(mutex);
    result = std::move(r);
    done = true;
  }
};

SongOpening::SongOpening(StreamBuf buf) : buf_(buf), outcome_(std::make_shared<Outcome>()) {
  StreamReader reader(std::move(buf));
  interrupt_ = reader.interrupt();
  try {
    // Detached: an abandoned open may still be inside a read when its owner
    // goes; the interrupt ends that read and the thread then ends by itself.
    std::thread([outcome = outcome_, reader = std::move(reader)]() mutable {
      outcome->set(ByteDecoder::from_media_source(std::move(reader)));
    }).detach();
  } catch (const std::system_error& e) {
    outcome_->set(DecoderResult{nullptr, std::string("cannot start opening the song: ") + e.what()});
  }
}

SongOpening::~SongOpening() {
  if (!taken_) interrupt_->raise();
}

bool SongOpening::ready() const {
  std::lock_guard lock(outcome_->mutex);
  return outcome_->done;
}

DecoderResult SongOpening::take() {
  std::lock_guard lock(outcome_->mutex);
  taken_ = true;
  return std::move(outcome_->result);
}

}  // namespace vt
