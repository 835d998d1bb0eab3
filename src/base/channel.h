#pragma once
// An unbounded first-in-first-out queue between threads, in two halves.
//
// Posting never blocks. A message posted after the receiver is gone is
// dropped. The receiver learns that the queue is closed once every sender is
// gone and the queue is empty. The dedicated threads are built on this.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vt {

namespace detail {
template <typename T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    if (core_) {
      std::lock_guard lock(core_->mutex);
      ++core_->senders;
    }
  }
  Sender(const Sender& other) : Sender(other.core_) {}
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { release(); }

  // Returns false when the receiver is gone (the message is dropped).
  bool send(T message) const {
    if (!core_) return false;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(message));
    }
    core_->ready.notify_one();
    return true;
  }

  explicit operator bool() const { return static_cast<bool>(core_); }

 private:
  void release() {
    if (!core_) return;
    bool last = false;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->ready.notify_all();
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

enum class RecvStatus { Message, Timeout, Closed };

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    core_->queue.clear();
  }

  // Blocks until a message arrives; nullopt once every sender is gone.
  std::optional<T> recv() {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return pop(lock);
  }

  // Waits at most `timeout`; `status` tells why it returned.
  std::optional<T> recv_for(std::chrono::nanoseconds timeout, RecvStatus& status) {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait_for(lock, timeout,
                          [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (!core_->queue.empty()) {
      status = RecvStatus::Message;
      return pop(lock);
    }
    status = core_->senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout;
    return std::nullopt;
  }

  std::optional<T> try_recv() {
    std::unique_lock lock(core_->mutex);
    return pop(lock);
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (core_->queue.empty()) return std::nullopt;
    T message = std::move(core_->queue.front());
    core_->queue.pop_front();
    return message;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace vt
