/*
 * Plays streams into memory instead of a sound card. Each opened stream gets a thread that renders
 * its mixer and appends the samples to a recording, paced by real time or by calls to `pump`. The
 * device keeps the recordings, so they can be read after their stream is gone, and stamps each
 * with the pumped frame count at its opening, which lets `mixed` lay them on one timeline.
 */
#include "player/output_memory.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <utility>

#include "player/output_mixer.h"

namespace vt {

struct MemoryDevice::Recording {
  mutable std::mutex mutex;
  std::vector<std::int16_t> samples;
  std::uint64_t start_frame = 0;
};

struct MemoryDevice::StreamCore : Mixer {
  StreamCore(AudioFormat format, Pace how, std::shared_ptr<Recording> rec)
      : Mixer(format), pace(how), recording(std::move(rec)) {}

  // Only raises a flag: the servicing is done by the thread in `run`, and several wakes before its
  // next pass merge into one.
  void wake() override {
    {
      std::lock_guard lock(mutex);
      service_requested = true;
    }
    cv.notify_all();
  }

  // Renders into a buffer of its own first, so that a slow render doesn't hold the recording's
  // lock against a reader.
  void render_into_recording(std::size_t frames) {
    buffer.resize(frames * format().channels);
    render(buffer.data(), frames);
    std::lock_guard lock(recording->mutex);
    recording->samples.insert(recording->samples.end(), buffer.begin(), buffer.end());
  }

  void run() {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(10);
    auto next_period = clock::now();
    std::unique_lock lock(mutex);
    for (;;) {
      if (pace == Pace::Real) {
        // A timeout with nothing requested falls through too; that is how a period comes due.
        cv.wait_until(lock, next_period, [&] { return closing || service_requested; });
      } else {
        cv.wait(lock, [&] { return closing || service_requested || pump_frames > 0; });
      }
      if (closing) return;
      const bool do_service = std::exchange(service_requested, false);
      std::size_t frames = std::exchange(pump_frames, 0);
      if (pace == Pace::Real && clock::now() >= next_period) {
        // Ten milliseconds of sound, 441 frames at 44100 Hz. The due time moves on by one period
        // and not to the present, so a late thread catches up with several passes in a row.
        frames = format().rate / 100;
        next_period += period;
      }
      // Set before the mutex is released, so `pump` can't take the thread for idle between its
      // picking up the frames and rendering them.
      in_render.store(true);
      if (closing) {
        in_render.store(false);
        return;
      }
      // Rendering may block, so it runs without the mutex; requests arriving meanwhile are kept
      // for the next pass.
      lock.unlock();
      if (do_service) service();
      if (frames > 0) render_into_recording(frames);
      lock.lock();
      in_render.store(false);
      if (frames > 0 || do_service) {
        ++rendered_seq;
        done_cv.notify_all();
      }
    }
  }

  const Pace pace;
  std::shared_ptr<Recording> recording;
  std::mutex mutex;
  std::condition_variable cv;
  std::condition_variable done_cv;
  bool closing = false;
  bool service_requested = false;
  std::size_t pump_frames = 0;
  std::uint64_t rendered_seq = 0;
  std::atomic<bool> in_render{false};
  std::vector<std::int16_t> buffer;
};

namespace {

class MemoryStream : public OutputStream {
 public:
  explicit MemoryStream(std::shared_ptr<MemoryDevice::StreamCore> core) : core_(std::move(core)) {
    // The thread holds its own reference to the core, which therefore outlives the stream if the
    // thread has to be detached.
    thread_ = std::thread([core = core_] { core->run(); });
  }
  ~MemoryStream() override {
    {
      std::lock_guard lock(core_->mutex);
      core_->closing = true;
    }
    core_->cv.notify_all();
    core_->close("output stream closed");
    // A callback stuck in a read of a stalled download must not hold up
    // whoever closes the stream.
    if (core_->in_render.load()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  std::unique_ptr<Sink> make_sink(std::string& /*error*/) override {
    return std::make_unique<Sink>(core_, core_->add_sink());
  }
  AudioFormat format() const override { return core_->format(); }

 private:
  std::shared_ptr<MemoryDevice::StreamCore> core_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<MemoryDevice> MemoryDevice::create(AudioFormat format, Pace pace) {
  return std::make_shared<MemoryDevice>(format, pace);
}

std::unique_ptr<OutputStream> MemoryDevice::open_stream(std::string& error) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = on_open_;
  }
  // Called without the lock, so the hook may use the device itself, and a failure it sets with
  // `fail_opens` already applies to this opening.
  if (hook) hook();
  std::lock_guard lock(mutex_);
  if (fail_) {
    // Copied, not moved: openings go on failing until `fail_opens` is given nullopt.
    error = *fail_;
    return nullptr;
  }
  auto rec = std::make_shared<Recording>();
  rec->start_frame = clock_;
  recordings_.push_back(rec);
  auto core = std::make_shared<StreamCore>(format_, pace_, rec);
  // Added together with the recording, so one index names both. The entry stays when the stream
  // goes, which keeps later indexes valid.
  streams_.push_back(core);
  return std::make_unique<MemoryStream>(core);
}

void MemoryDevice::fail_opens(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  fail_ = std::move(error);
}

void MemoryDevice::on_open(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  on_open_ = std::move(hook);
}

std::size_t MemoryDevice::streams_opened() const {
  std::lock_guard lock(mutex_);
  return recordings_.size();
}

std::size_t MemoryDevice::streams_open() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& s : streams_) {
    if (auto core = s.lock(); core && !core->closed()) ++n;
  }
  return n;
}

std::vector<std::int16_t> MemoryDevice::recording(std::size_t index) const {
  std::shared_ptr<Recording> rec;
  {
    std::lock_guard lock(mutex_);
    if (index >= recordings_.size()) return {};
    rec = recordings_[index];
  }
  std::lock_guard lock(rec->mutex);
  return rec->samples;
}

std::uint64_t MemoryDevice::start_frame(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < recordings_.size() ? recordings_[index]->start_frame : 0;
}

std::size_t MemoryDevice::queued(std::size_t index) const {
  std::lock_guard lock(mutex_);
  if (index >= streams_.size()) return 0;
  auto core = streams_[index].lock();
  return core && !core->closed() ? core->queued() : 0;
}

std::uint64_t MemoryDevice::frames_pumped() const {
  std::lock_guard lock(mutex_);
  return clock_;
}

// Sums in 32 bits without clipping, so overlapping streams can exceed the 16-bit range.
std::vector<std::int32_t> MemoryDevice::mixed() const {
  std::vector<std::shared_ptr<Recording>> recs;
  {
    std::lock_guard lock(mutex_);
    recs = recordings_;
  }
  std::vector<std::int32_t> out;
  for (const auto& rec : recs) {
    std::lock_guard lock(rec->mutex);
    // Frames become interleaved samples: a stereo stream opened after 441 pumped frames starts at
    // sample 882.
    const std::size_t offset = rec->start_frame * format_.channels;
    if (out.size() < offset + rec->samples.size()) out.resize(offset + rec->samples.size(), 0);
    for (std::size_t i = 0; i < rec->samples.size(); ++i) out[offset + i] += rec->samples[i];
  }
  return out;
}

bool MemoryDevice::pump(std::size_t frames) {
  std::vector<std::shared_ptr<StreamCore>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& s : streams_) {
      if (auto core = s.lock(); core && !core->closed()) live.push_back(core);
    }
    // Moved on under the lock that picked the live streams, so a stream opened from here on starts
    // after these frames.
    clock_ += frames;
  }
  std::vector<std::uint64_t> seqs;
  for (const auto& core : live) {
    std::lock_guard lock(core->mutex);
    // Read in the same locked step that adds the frames, so a pass that ended earlier can't count
    // as the answer.
    seqs.push_back(core->rendered_seq);
    core->pump_frames += frames;
  }
  for (const auto& core : live) core->cv.notify_all();
  bool all = true;
  for (std::size_t i = 0; i < live.size(); ++i) {
    auto& core = *live[i];
    std::unique_lock lock(core.mutex);
    // Generous: a loaded machine may take its time, and only a render that
    // never finishes should fail a test.
    all &= core.done_cv.wait_for(lock, std::chrono::seconds(60), [&] {
      // The count alone isn't enough: a service pass already running when the frames were added
      // also raises it, but leaves `pump_frames` above zero.
      return core.closing || (core.pump_frames == 0 && core.rendered_seq > seqs[i] && !core.in_render.load());
    });
  }
  return all;
}

}  // namespace vt
