#pragma once
// Publishes the engine's visualiser ring and status into shared memory (a
// memfd) for the page's web extension, which answers the page's per-frame
// calls from it without a message to this process.
#include <memory>
#include <string_view>

#include "player/published_state.h"

namespace vt {

class StatePublisher {
 public:
  // A publisher over a new memfd; null when the system cannot make one (the
  // page then asks the native commands).
  static std::shared_ptr<StatePublisher> create();
  ~StatePublisher();
  StatePublisher(const StatePublisher&) = delete;
  StatePublisher& operator=(const StatePublisher&) = delete;

  // The caller holds the ring's lock.
  void publish_ring(const VizRing& ring) { published::write_ring(*state_, ring); }
  void publish_status(std::string_view json) { published::write_status(*state_, json); }

  // A new descriptor of the memory that can only be read (and not resized),
  // for another process; the caller owns it. -1 on failure.
  int open_reader() const;

  const PublishedState& state() const { return *state_; }

 private:
  StatePublisher(int fd, PublishedState* state) : fd_(fd), state_(state) {}
  int fd_;
  PublishedState* state_;
};

}  // namespace vt
