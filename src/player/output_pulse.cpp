// The system's output through PulseAudio's asynchronous API. Every stream has
// its own context and threaded main loop, whose thread is the stream's
// callback thread: it pulls samples through the sinks in the write callback.
#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/thread_name.h"
#include "player/output.h"
#include "player/output_mixer.h"

namespace vt {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);
// Target latency of the device buffer: small enough for prompt pause, volume
// and seek, large enough to keep wake-ups rare.
constexpr pa_usec_t kTargetLatencyUsec = 100'000;

struct PulseCore : Mixer {
  explicit PulseCore(AudioFormat format) : Mixer(format) {}
  ~PulseCore() override { teardown(); }

  // Never takes the main loop's lock: the callback thread may be inside a
  // read that waits for a stalled download, and the audio thread must not
  // wait with it. A byte down the pipe wakes the loop instead.
  void wake() override {
    if (wake_write >= 0) {
      const char byte = 1;
      [[maybe_unused]] auto n = ::write(wake_write, &byte, 1);
    }
  }

  bool add_wake_pipe() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    wake_read = fds[0];
    wake_write = fds[1];
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    wake_event = api->io_new(api, wake_read, PA_IO_EVENT_INPUT, &PulseCore::on_wake_pipe, this);
    return wake_event != nullptr;
  }

  static void on_wake_pipe(pa_mainloop_api* /*api*/, pa_io_event* /*e*/, int fd, pa_io_event_flags_t /*f*/,
                           void* userdata) {
    char drain[64];
    while (::read(fd, drain, sizeof drain) > 0) {
    }
    on_wake(userdata);
  }

  static void on_wake(void* userdata) {
    auto* self = static_cast<PulseCore*>(userdata);
    if (self->closing.load()) return;
    self->in_pull.store(true);
    if (!self->closing.load()) self->service();
    self->in_pull.store(false);
    // Writing stopped while nothing was to be heard; the server asks again
    // only for what it has not been given, so give it that now.
    if (self->stream && pa_stream_get_state(self->stream) == PA_STREAM_READY) {
      const size_t writable = pa_stream_writable_size(self->stream);
      if (writable != static_cast<size_t>(-1) && writable > 0) on_write(self->stream, writable, self);
    }
  }

  static void on_context_state(pa_context* /*ctx*/, void* userdata) {
    auto* self = static_cast<PulseCore*>(userdata);
    pa_threaded_mainloop_signal(self->loop, 0);
  }

  static void on_stream_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseCore*>(userdata);
    const auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED) {
      self->close(std::string("output stream failed: ") + pa_strerror(pa_context_errno(self->context)));
    }
    pa_threaded_mainloop_signal(self->loop, 0);
  }

  static void on_write(pa_stream* s, size_t nbytes, void* userdata) {
    auto* self = static_cast<PulseCore*>(userdata);
    // With nothing to be heard (no song yet, paused, ended, stopped) nothing
    // is written: the device plays out what it has and then idles, no
    // silence is queued ahead of the next song, and the stream costs no
    // wake-ups. A sink that gets something to play wakes the stream.
    if (!self->audible()) return;
    const std::size_t frame_bytes = sizeof(std::int16_t) * self->format().channels;
    while (nbytes >= frame_bytes) {
      void* data = nullptr;
      size_t len = nbytes;
      if (pa_stream_begin_write(s, &data, &len) < 0 || data == nullptr) return;
      const std::size_t frames = len / frame_bytes;
      if (frames == 0) {
        pa_stream_cancel_write(s);
        return;
      }
      auto* out = static_cast<std::int16_t*>(data);
      self->in_pull.store(true);
      if (self->closing.load()) {
        std::fill(out, out + frames * self->format().channels, std::int16_t{0});
      } else {
        self->render(out, frames);
      }
      self->in_pull.store(false);
      pa_stream_write(s, data, frames * frame_bytes, nullptr, 0, PA_SEEK_RELATIVE);
      nbytes -= frames * frame_bytes;
    }
  }

  // Waits (main loop locked) until `done` or the time limit.
  template <typename Pred>
  bool wait_locked(Pred done) {
    const auto until = std::chrono::steady_clock::now() + kConnectTimeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      // pa_threaded_mainloop_wait has no time limit; a state change or the
      // polling below ends it.
      pa_threaded_mainloop_unlock(loop);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pa_threaded_mainloop_lock(loop);
    }
    return true;
  }

  std::string context_error() const {
    return context ? pa_strerror(pa_context_errno(context)) : "no context";
  }

  void teardown() {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    if (wake_event) {
      pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
      api->io_free(wake_event);
      wake_event = nullptr;
    }
    if (stream) {
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
    for (int* fd : {&wake_read, &wake_write}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::atomic<bool> closing{false};
  std::atomic<bool> in_pull{false};
  int wake_read = -1;
  int wake_write = -1;
  pa_io_event* wake_event = nullptr;
};

class PulseStream : public OutputStream {
 public:
  explicit PulseStream(std::shared_ptr<PulseCore> core) : core_(std::move(core)) {}
  ~PulseStream() override {
    core_->closing.store(true);
    core_->close("output stream closed");
    if (core_->in_pull.load()) {
      // The callback thread is inside a read that may wait for a stalled
      // download; tear the stream down once it comes back.
      std::thread([core = std::move(core_)]() mutable {
        use_process_thread_name();
        core.reset();
      }).detach();
    }
  }
  std::unique_ptr<Sink> make_sink(std::string& /*error*/) override {
    return std::make_unique<Sink>(core_, core_->add_sink());
  }
  AudioFormat format() const override { return core_->format(); }

 private:
  std::shared_ptr<PulseCore> core_;
};

struct SinkSpec {
  bool done = false;
  bool ok = false;
  pa_sample_spec sample_format{};
  std::string default_sink;
  pa_threaded_mainloop* loop = nullptr;
};

class PulseOutput : public AudioOutput {
 public:
  std::unique_ptr<OutputStream> open_stream(std::string& error) override {
    // The stream's format comes from the default device, so learn it first
    // on a context of its own, then open the stream on that format.
    auto probe = std::make_shared<PulseCore>(AudioFormat{});
    AudioFormat device_format;
    if (!connect(*probe, error)) return nullptr;
    if (!query_default_format(*probe, device_format, error)) return nullptr;
    probe.reset();

    auto core = std::make_shared<PulseCore>(device_format);
    if (!connect(*core, error)) return nullptr;
    if (!start_stream(*core, error)) return nullptr;
    return std::make_unique<PulseStream>(std::move(core));
  }

 private:
  static bool connect(PulseCore& core, std::string& error) {
    core.loop = pa_threaded_mainloop_new();
    if (!core.loop) {
      error = "cannot create the sound server main loop";
      return false;
    }
    core.context = pa_context_new(pa_threaded_mainloop_get_api(core.loop), "Vantorin");
    if (!core.context) {
      error = "cannot create a sound server context";
      return false;
    }
    pa_context_set_state_callback(core.context, &PulseCore::on_context_state, &core);
    if (pa_context_connect(core.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error = core.context_error();
      return false;
    }
    if (pa_threaded_mainloop_start(core.loop) < 0) {
      error = "cannot start the sound server main loop";
      return false;
    }
    pa_threaded_mainloop_lock(core.loop);
    bool ready = core.wait_locked([&] {
      const auto st = pa_context_get_state(core.context);
      return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    });
    const bool good = ready && pa_context_get_state(core.context) == PA_CONTEXT_READY;
    if (!good) error = ready ? core.context_error() : "timed out connecting to the sound server";
    pa_threaded_mainloop_unlock(core.loop);
    return good;
  }

  static bool query_default_format(PulseCore& core, AudioFormat& fmt, std::string& error) {
    SinkSpec info;
    info.loop = core.loop;
    pa_threaded_mainloop_lock(core.loop);
    pa_operation* op = pa_context_get_server_info(
        core.context,
        [](pa_context* /*c*/, const pa_server_info* i, void* ud) {
          auto* out = static_cast<SinkSpec*>(ud);
          if (i && i->default_sink_name) out->default_sink = i->default_sink_name;
          out->done = true;
          pa_threaded_mainloop_signal(out->loop, 0);
        },
        &info);
    bool ok = op && core.wait_locked([&] { return info.done; });
    if (op) pa_operation_unref(op);
    if (ok && info.default_sink.empty()) {
      pa_threaded_mainloop_unlock(core.loop);
      error = "no default output device";
      return false;
    }
    if (ok) {
      info.done = false;
      op = pa_context_get_sink_info_by_name(
          core.context, info.default_sink.c_str(),
          [](pa_context* /*c*/, const pa_sink_info* i, int eol, void* ud) {
            auto* out = static_cast<SinkSpec*>(ud);
            if (eol == 0 && i) {
              out->sample_format = i->sample_spec;
              out->ok = true;
            } else {
              out->done = true;
            }
            pa_threaded_mainloop_signal(out->loop, 0);
          },
          &info);
      ok = op && core.wait_locked([&] { return info.done; });
      if (op) pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(core.loop);
    if (!ok || !info.ok) {
      error = "default output device not found: " + info.default_sink;
      return false;
    }
    fmt.rate = info.sample_format.rate;
    fmt.channels = info.sample_format.channels;
    return true;
  }

  static bool start_stream(PulseCore& core, std::string& error) {
    const AudioFormat fmt = core.format();
    pa_sample_spec sample_format{PA_SAMPLE_S16LE, fmt.rate, static_cast<std::uint8_t>(fmt.channels)};
    pa_channel_map map;
    // The decoder delivers channels in the WAVE order.
    pa_channel_map_init_extend(&map, sample_format.channels, PA_CHANNEL_MAP_WAVEEX);
    pa_threaded_mainloop_lock(core.loop);
    core.stream = pa_stream_new(core.context, "Vantorin", &sample_format, &map);
    if (!core.stream) {
      error = core.context_error();
      pa_threaded_mainloop_unlock(core.loop);
      return false;
    }
    if (!core.add_wake_pipe()) {
      error = "cannot create the output stream's wake-up pipe";
      pa_threaded_mainloop_unlock(core.loop);
      return false;
    }
    pa_stream_set_state_callback(core.stream, &PulseCore::on_stream_state, &core);
    pa_stream_set_write_callback(core.stream, &PulseCore::on_write, &core);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatencyUsec, &sample_format));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    // Refilled in halves of the buffer: few wake-ups per second.
    attr.minreq = attr.tlength / 2;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // No timing updates: positions are counted from the samples rendered.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(core.stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      error = core.context_error();
      pa_threaded_mainloop_unlock(core.loop);
      return false;
    }
    const bool settled = core.wait_locked([&] {
      const auto st = pa_stream_get_state(core.stream);
      return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    });
    const bool ready = settled && pa_stream_get_state(core.stream) == PA_STREAM_READY;
    if (!ready) error = settled ? core.context_error() : "timed out opening the output stream";
    pa_threaded_mainloop_unlock(core.loop);
    return ready;
  }
};

}  // namespace

std::shared_ptr<AudioOutput> pulse_output() { return std::make_shared<PulseOutput>(); }

}  // namespace vt
