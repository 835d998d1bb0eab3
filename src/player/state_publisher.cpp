#include "player/state_publisher.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <string>

namespace vt {

std::shared_ptr<StatePublisher> StatePublisher::create() {
  const int fd = memfd_create("vantorin-engine-state", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, sizeof(PublishedState)) != 0) {
    close(fd);
    return nullptr;
  }
  void* mapped = mmap(nullptr, sizeof(PublishedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  // Sealed once our own writable mapping exists: no one (the web process
  // included, whatever handle of the memfd it holds or reopens) can map it
  // for writing, write to it, or change its size, which would make the
  // writer fault. Without the seals the page gets no region and asks the
  // program instead.
  constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL;
  if (fcntl(fd, F_ADD_SEALS, kSeals) != 0 || (fcntl(fd, F_GET_SEALS) & kSeals) != kSeals) {
    munmap(mapped, sizeof(PublishedState));
    close(fd);
    return nullptr;
  }
  auto* state = new (mapped) PublishedState{};
  state->magic.store(PublishedState::kMagic, std::memory_order_release);
  return std::shared_ptr<StatePublisher>(new StatePublisher(fd, state));
}

StatePublisher::~StatePublisher() {
  munmap(state_, sizeof(PublishedState));
  close(fd_);
}

int StatePublisher::open_reader() const {
  // A new open of the memfd through /proc gets a read-only description: the
  // other process can map it for reading only.
  const std::string path = "/proc/self/fd/" + std::to_string(fd_);
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace vt
