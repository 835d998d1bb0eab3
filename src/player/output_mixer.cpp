/*
 * Samples are pulled, not pushed: Mixer::render zeroes an accumulator, has each sink's render_add
 * read its current source through a SourceReader, then clamps the sum to 16 bits. SourceReader
 * works in runs, stretches of samples that share one format, and sends a run through the converter
 * when that format differs from the stream's. Controls never touch the playing source: they set
 * atomics or leave a seek under the sink's mutex, and the callback thread picks these up in
 * service, which render_add calls before reading. A read blocked on bytes holds no mutex from this
 * code, so controls can still raise its interrupt.
 */
#include "player/output_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "base/saturating.h"
#include "decode/byte_decoder.h"
#include "decode/stream_buf.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vt {

namespace {

using Duration = std::chrono::nanoseconds;

// Whole seconds and the remainder are scaled apart because frames * 1'000'000'000 would overflow
// 64 bits after about 18 billion frames. 66150 frames at 44100 give 1 s plus 22050 * 1e9 / 44100 =
// 500,000,000 ns. Rate 0 means nothing has been counted yet.
Duration frames_to_duration(std::uint64_t frames, std::uint32_t rate) {
  if (rate == 0) return Duration{0};
  const std::uint64_t secs = frames / rate;
  const std::uint64_t rest = frames % rate;
  return Duration{static_cast<std::int64_t>(secs * 1'000'000'000ULL + rest * 1'000'000'000ULL / rate)};
}

// Loud sums are held at the limit: 40000 becomes 32767, where a plain cast would wrap to -25536.
std::int16_t clamp16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

}  // namespace

void SourceReader::SwrDeleter::operator()(SwrContext* ctx) const { swr_free(&ctx); }

SourceReader::SourceReader() = default;
SourceReader::~SourceReader() = default;

// Converted samples and the converter's tail are discarded, so nothing from before a seek is heard
// after it. With run_left_ at 0 the next read asks the source for its format again.
void SourceReader::reset(Duration position) {
  run_left_ = 0;
  carry_.reset();
  ended_ = false;
  pending_.clear();
  pending_pos_ = 0;
  swr_.reset();
  pos_base_ = position;
  pos_frames_ = 0;
  pos_rate_ = 0;
}

Duration SourceReader::position() const {
  return saturating_add(pos_base_, frames_to_duration(pos_frames_, pos_rate_));
}

// Call this with run_fmt_ describing the frames just consumed. When the rate changes, the frames
// counted so far are folded into the base first: 44100 frames at 44100 followed by 24000 at 48000
// read as 1 s + 0.5 s.
void SourceReader::advance_position(std::size_t frames) {
  if (run_fmt_.rate != pos_rate_) {
    pos_base_ = saturating_add(pos_base_, frames_to_duration(pos_frames_, pos_rate_));
    pos_frames_ = 0;
    pos_rate_ = run_fmt_.rate;
  }
  pos_frames_ += frames;
}

bool SourceReader::start_run(SampleSource& src) {
  auto format_of = [&src] {
    // At least one channel, since the count is used as a divisor later.
    return AudioFormat{src.sample_rate(), std::max<std::uint16_t>(src.channels(), 1)};
  };
  if (const std::size_t n = src.current_frame_len(); n > 0) {
    run_fmt_ = format_of();
    run_left_ = n;
    return true;
  }
  // At a boundary the source has to be read once before its format is asked for, as that read may
  // bring in a new one. The sample read this way is kept in carry_ and counted in the run, hence
  // the 1 added below.
  auto first = src.next();
  if (!first) return false;
  run_fmt_ = format_of();
  carry_ = first;
  run_left_ = 1 + src.current_frame_len();
  return true;
}

std::optional<std::int16_t> SourceReader::take(SampleSource& src) {
  if (run_left_ == 0 && !start_run(src)) return std::nullopt;
  --run_left_;
  if (carry_) return std::exchange(carry_, std::nullopt);
  auto s = src.next();
  // Clearing the run makes a later take ask the source afresh, which matters when carry_on resumes
  // after an interrupted read.
  if (!s) run_left_ = 0;
  return s;
}

// Replacing a converter first moves its tail into pending_, so the old format's last samples sound
// before the new one's. swr_ is set only once the new context is initialised; on failure it stays
// null.
bool SourceReader::ensure_converter(AudioFormat in, AudioFormat out) {
  if (swr_ && swr_in_ == in && swr_out_ == out) return true;
  if (swr_) flush_converter(out);
  AVChannelLayout in_layout{};
  AVChannelLayout out_layout{};
  av_channel_layout_default(&in_layout, in.channels);
  av_channel_layout_default(&out_layout, out.channels);
  SwrContext* raw = nullptr;
  int rc = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_S16, static_cast<int>(out.rate),
                               &in_layout, AV_SAMPLE_FMT_S16, static_cast<int>(in.rate), 0, nullptr);
  // The context holds its own copies of the layouts, so these go before the result is checked and
  // no return path leaks them.
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  std::unique_ptr<SwrContext, SwrDeleter> ctx(raw);
  if (rc < 0 || !ctx) return false;
  if (in.channels == 1) {
    // A mono song is heard at its own level on the front speakers, not at
    // the -3 dB the default centre mix gives it.
    std::vector<double> matrix(out.channels, 0.0);
    // One gain per output channel: six channels get 1, 1, 0, 0, 0, 0. The matrix must be set
    // before swr_init, and its stride is 1 because there is one input channel.
    for (std::size_t c = 0; c < std::min<std::size_t>(out.channels, 2); ++c) matrix[c] = 1.0;
    if (swr_set_matrix(ctx.get(), matrix.data(), 1) < 0) return false;
  }
  if (swr_init(ctx.get()) < 0) return false;
  swr_ = std::move(ctx);
  swr_in_ = in;
  swr_out_ = out;
  return true;
}

// Null input makes the resampler give up the samples it still holds. The size asked for is an
// upper bound, so pending_ is grown to it and then cut to what arrived; an error counts as zero
// frames. The context is gone afterwards.
void SourceReader::flush_converter(AudioFormat fmt) {
  if (!swr_) return;
  const int cap = swr_get_out_samples(swr_.get(), 0);
  if (cap > 0) {
    const std::size_t old = pending_.size();
    pending_.resize(old + static_cast<std::size_t>(cap) * fmt.channels);
    auto* out = reinterpret_cast<std::uint8_t*>(pending_.data() + old);
    const int got = swr_convert(swr_.get(), &out, cap, nullptr, 0);
    pending_.resize(old + static_cast<std::size_t>(std::max(got, 0)) * fmt.channels);
  }
  swr_.reset();
}

void SourceReader::convert(SampleSource& src, AudioFormat fmt, std::size_t want_frames) {
  // A copy, because take can start a new run and overwrite run_fmt_ while this block is being
  // filled.
  const AudioFormat in = run_fmt_;
  if (in.rate == 0 || !ensure_converter(in, fmt)) {
    // A format that cannot be converted is never played at the wrong speed:
    // the source ends here.
    ended_ = true;
    return;
  }
  const std::size_t needed =
      static_cast<std::size_t>(static_cast<std::uint64_t>(want_frames) * in.rate / fmt.rate) + 1;
  // For 480 frames at 48000 from a 44100 source, needed is 441 + 1 = 442. The floor of 256 avoids
  // tiny conversions, and the run's remaining whole frames cap the block so that it keeps to one
  // format.
  std::size_t in_frames = std::min<std::size_t>(run_left_ / in.channels, std::max<std::size_t>(needed, 256));
  // A run shorter than one frame would give 0 here, and the read loop would make no progress.
  in_frames = std::max<std::size_t>(in_frames, 1);
  // The zero fill doubles as the silence that completes a frame cut short.
  in_buf_.assign(in_frames * in.channels, 0);
  std::size_t got_frames = 0;
  while (got_frames < in_frames && !ended_) {
    for (std::size_t c = 0; c < in.channels; ++c) {
      auto s = take(src);
      if (!s) {
        ended_ = true;
        // A frame cut short at the end keeps its samples, the rest is silence.
        if (c > 0) ++got_frames;
        break;
      }
      in_buf_[got_frames * in.channels + c] = *s;
      if (c + 1 == in.channels) ++got_frames;
    }
  }
  // Counts source frames as they enter the converter, so the position includes samples still
  // waiting in pending_.
  advance_position(got_frames);
  const int cap = swr_get_out_samples(swr_.get(), static_cast<int>(got_frames));
  if (cap > 0) {
    const std::size_t old = pending_.size();
    pending_.resize(old + static_cast<std::size_t>(cap) * fmt.channels);
    auto* out = reinterpret_cast<std::uint8_t*>(pending_.data() + old);
    const auto* inp = reinterpret_cast<const std::uint8_t*>(in_buf_.data());
    const int got = swr_convert(swr_.get(), &out, cap, &inp, static_cast<int>(got_frames));
    pending_.resize(old + static_cast<std::size_t>(std::max(got, 0)) * fmt.channels);
  }
  if (ended_) flush_converter(fmt);
}

// Each pass takes one step and looks again: hand out pending samples, stop if ended, open a run,
// convert, or copy directly. Pending samples come before the end check so that a flushed tail is
// still delivered.
std::size_t SourceReader::read(SampleSource& src, std::int16_t* out, std::size_t frames, AudioFormat fmt) {
  const std::size_t ch = fmt.channels;
  std::size_t produced = 0;
  while (produced < frames) {
    if (pending_pos_ < pending_.size()) {
      const std::size_t avail = (pending_.size() - pending_pos_) / ch;
      const std::size_t n = std::min(avail, frames - produced);
      if (n > 0) {
        std::memcpy(out + produced * ch, pending_.data() + pending_pos_, n * ch * sizeof(std::int16_t));
        pending_pos_ += n * ch;
        produced += n;
      }
      // A remainder smaller than a frame gives n == 0; it is dropped, or the loop would spin on it
      // for ever.
      if (n == 0 || pending_pos_ >= pending_.size()) {
        pending_.clear();
        pending_pos_ = 0;
      }
      continue;
    }
    if (ended_) break;
    if (run_left_ == 0 && !start_run(src)) {
      ended_ = true;
      flush_converter(fmt);
      continue;
    }
    if (!(run_fmt_ == fmt)) {
      convert(src, fmt, frames - produced);
      continue;
    }
    if (swr_) {
      // Back to the stream's own format: let the converter's tail out first.
      flush_converter(fmt);
      continue;
    }
    // Same format as the stream: samples go straight through.
    const std::size_t n = std::min(frames - produced, std::max<std::size_t>(run_left_ / ch, 1));
    std::int16_t* dst = out + produced * ch;
    // The block read bypasses take, so run_left_ is lowered by hand, and it can't be used while a
    // carried sample has to come first. A short count is taken as the end: with 2 channels, 7
    // samples are 3 whole frames plus one padded with a zero.
    if (!carry_ && run_left_ >= n * ch) {
      const std::size_t got = src.read(dst, n * ch);
      run_left_ -= got;
      std::size_t whole = got / ch;
      if (got < n * ch) {
        ended_ = true;
        run_left_ = 0;
        if (got % ch != 0) {
          // A frame cut short at the end keeps its samples, the rest is silence.
          std::fill(dst + got, dst + (whole + 1) * ch, std::int16_t{0});
          ++whole;
        }
      }
      advance_position(whole);
      produced += whole;
      continue;
    }
    std::size_t done = 0;
    // Sample by sample, for a run that begins with a carried sample or has less than a frame left.
    for (; done < n && !ended_; ++done) {
      for (std::size_t c = 0; c < ch; ++c) {
        auto s = take(src);
        if (!s) {
          ended_ = true;
          if (c == 0) break;
          std::fill(dst + done * ch + c, dst + (done + 1) * ch, std::int16_t{0});
          ++done;
          break;
        }
        dst[done * ch + c] = *s;
      }
      // Leaves before the loop's ++done: a padded frame was already counted above, and an empty
      // one must not be.
      if (ended_) break;
    }
    advance_position(done);
    produced += done;
  }
  return produced;
}

// --- SinkCore ---------------------------------------------------------------

void SinkCore::append(std::unique_ptr<SampleSource> source) {
  if (stopped_.load()) return;
  // Raised before the source becomes visible to the callback thread, which could otherwise finish
  // it first and take the count below zero, wrapping it.
  count_.fetch_add(1);
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(source));
}

// Includes the source being played, since count_ falls only in finish_current.
std::size_t SinkCore::len() const { return stopped_.load() ? 0 : count_.load(); }

// The flag is set first because sync_interrupt reads it. The queued sources are swapped out and
// destroyed after the lock is released; the current one belongs to the callback thread, which
// drops it at its next render.
void SinkCore::stop() {
  stopped_.store(true);
  std::deque<std::unique_ptr<SampleSource>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
    // A render waiting for bytes has nothing left to wait for.
    sync_interrupt();
  }
}

SinkCore::~SinkCore() {
  // Whoever still waits for a seek that never ran hears why.
  if (seek_) seek_->reply.set_value(std::string("output stream closed"));
}

// While a seek waits or runs, the target is shown instead of the old position, so a display
// doesn't jump back.
SinkCore::Duration SinkCore::position() const {
  {
    std::lock_guard lock(mutex_);
    if (seek_ || seeking_) return landing_;
  }
  return Duration{pos_ns_.load()};
}

std::uint64_t SinkCore::bytes_wait() const {
  std::lock_guard lock(mutex_);
  return current_interrupt_ ? current_interrupt_->current_wait() : 0;
}

void SinkCore::refill_when_dry() {
  std::lock_guard lock(mutex_);
  if (current_interrupt_) current_interrupt_->refill_when_dry();
}

std::optional<std::future<SinkCore::SeekReply>> SinkCore::request_seek(Duration pos, Duration landing) {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  // The seek it replaces never runs; it is not a failure.
  if (seek_) seek_->reply.set_value(std::nullopt);
  seek_.emplace(SeekRequest{pos, {}});
  landing_ = landing;
  // Whatever the callback thread waits for now, this seek makes moot.
  sync_interrupt();
  // Taken under the lock: once that is released, the callback thread may move the request out of
  // seek_.
  return seek_->reply.get_future();
}

// closed_ is set under the lock that request_seek checks it with, so no request can slip in
// unanswered. A seek already taken by the callback thread is answered by service instead.
void SinkCore::fail_requests(const std::string& why) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  if (seek_) {
    seek_->reply.set_value(why);
    seek_.reset();
  }
}

bool SinkCore::ensure_current() {
  if (current_) return true;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    // Published and synced in the same locked step as the takeover, so a source that starts during
    // a pending seek or a stop has its interrupt raised from the outset.
    current_interrupt_ = current_->read_interrupt();
    sync_interrupt();
  }
  reader_.reset();
  pos_ns_.store(0);
  return true;
}

// Control threads reach the interrupt under the mutex, so it is cleared there; the source itself
// is destroyed outside the lock.
void SinkCore::drop_current() {
  {
    std::lock_guard lock(mutex_);
    current_interrupt_.reset();
  }
  current_.reset();
  reader_.reset();
}

// The count falls last, so by the time len() drops the source has been released.
void SinkCore::finish_current() {
  drop_current();
  pos_ns_.store(0);
  count_.fetch_sub(1);
}

std::optional<SinkCore::SeekRequest> SinkCore::take_seek() {
  std::lock_guard lock(mutex_);
  if (!seek_) return std::nullopt;
  std::optional<SeekRequest> request(std::move(*seek_));
  seek_.reset();
  // Set in the same locked step that empties seek_, leaving no moment in which position() would
  // show the old place.
  seeking_ = true;
  // This request's own reads may wait, unless the sink has been stopped.
  sync_interrupt();
  return request;
}

void SinkCore::sync_interrupt() {
  if (!current_interrupt_) return;
  if (seek_ || stopped_.load()) {
    current_interrupt_->raise();
  } else {
    current_interrupt_->lower();
  }
}

bool SinkCore::seek_pending() const {
  std::lock_guard lock(mutex_);
  return seek_.has_value();
}

// Loops because another seek may arrive while one runs. A sink that is stopped or has no source
// replies with nullopt, which means no failure.
void SinkCore::service(AudioFormat /*fmt*/) {
  while (auto request = take_seek()) {
    SeekReply reply;
    if (!stopped_.load() && ensure_current()) {
      reply = current_->try_seek(request->pos);
      if (!reply) {
        // Counted from where the source landed, not from the request: a
        // target past the end lands just before it.
        const Duration landed = seek_landing(request->pos, current_->total_duration());
        reader_.reset(landed);
        // Stored before seeking_ is cleared below, so position() passes from the landing point
        // straight to the real one.
        pos_ns_.store(landed.count());
      } else {
        // Playback stays where it was, even if the read this seek
        // interrupted made the source look ended.
        reader_.carry_on();
      }
    }
    bool superseded = false;
    {
      std::lock_guard lock(mutex_);
      superseded = seek_.has_value();
      seeking_ = superseded;
    }
    // A seek overtaken by a newer one, or ended by a stop, did not fail,
    // whatever its interrupted reads made of it.
    if (superseded || stopped_.load()) reply.reset();
    // Answered last and outside the lock: whoever waits on the future finds the new position
    // already in place.
    request->reply.set_value(std::move(reply));
  }
}

// Adds to `acc` and leaves frames it can't fill untouched, which the caller has zeroed. A stopped
// sink still runs service, so waiting seeks get their reply.
void SinkCore::render_add(std::int32_t* acc, std::size_t frames, AudioFormat fmt) {
  if (stopped_.load()) {
    if (current_) drop_current();
    service(fmt);
    return;
  }
  service(fmt);
  // Checked after service, so seeks are carried out while paused.
  if (paused_.load()) return;
  const std::size_t ch = fmt.channels;
  scratch_.resize(frames * ch);
  std::size_t produced = 0;
  // A stop ends the render between two reads: the next one could wait for
  // bytes of a song nobody plays any more.
  while (produced < frames && !stopped_.load() && ensure_current()) {
    // If 480 frames are wanted and a source ends after 300, the next pass reads the following
    // source into the remaining 180.
    const std::size_t n = reader_.read(*current_, scratch_.data() + produced * ch, frames - produced, fmt);
    produced += n;
    pos_ns_.store(reader_.position().count());
    if (reader_.ended()) {
      // A source whose wait for bytes was given up for a seek has not
      // ended: the seek takes it on from elsewhere.
      if (seek_pending()) break;
      // The next source carries on in the same write: no gap.
      finish_current();
    } else if (n == 0) {
      break;
    }
  }
  frames_sounded_.fetch_add(produced);
  const float v = volume_.load();
  const std::size_t samples = produced * ch;
  if (v == 1.0F) {
    for (std::size_t i = 0; i < samples; ++i) acc[i] += scratch_[i];
  } else {
    for (std::size_t i = 0; i < samples; ++i) {
      // Rounds to nearest: 1003 at volume 0.25 is 250.75 and adds 251, where a cast would add 250.
      acc[i] += static_cast<std::int32_t>(std::lrintf(static_cast<float>(scratch_[i]) * v));
    }
  }
}

// --- Sink -------------------------------------------------------------------

Sink::Sink(std::shared_ptr<Mixer> mixer, std::shared_ptr<SinkCore> core)
    : mixer_(std::move(mixer)), core_(std::move(core)) {}

// Stopping first interrupts a read that waits for bytes. The callback thread may still hold the
// core in its snapshot, so it can outlive this sink.
Sink::~Sink() {
  core_->stop();
  mixer_->remove_sink(core_);
}

void Sink::append(std::unique_ptr<SampleSource> source) {
  core_->append(std::move(source));
  // A device may have gone idle with nothing to play, so it has to be told; the source is queued
  // before that.
  mixer_->wake();
}
std::size_t Sink::len() const { return core_->len(); }
void Sink::pause() { core_->set_paused(true); }
void Sink::play() {
  core_->set_paused(false);
  mixer_->wake();
}
bool Sink::is_paused() const { return core_->is_paused(); }
void Sink::stop() { core_->stop(); }
void Sink::set_volume(float volume) { core_->set_volume(volume); }
float Sink::volume() const { return core_->volume(); }
Sink::Duration Sink::position() const { return core_->position(); }
std::uint64_t Sink::bytes_wait() const { return core_->bytes_wait(); }
// Frames are counted after conversion, so the stream's rate applies, not the source's.
Sink::Duration Sink::sounded() const { return frames_to_duration(core_->frames_sounded(), mixer_->format().rate); }
void Sink::refill_when_dry() { core_->refill_when_dry(); }

std::future<std::optional<std::string>> Sink::seek(Duration pos, Duration landing) {
  auto answer_now = [](std::optional<std::string> reply) {
    std::promise<std::optional<std::string>> done;
    done.set_value(std::move(reply));
    return done.get_future();
  };
  // With nothing to seek in, the caller gets a ready future that reports no failure.
  if (core_->len() == 0) return answer_now(std::nullopt);
  auto reply = core_->request_seek(pos, landing);
  if (!reply) return answer_now(std::string("output stream closed"));
  mixer_->wake();
  return std::move(*reply);
}

// --- Mixer ------------------------------------------------------------------

std::shared_ptr<SinkCore> Mixer::add_sink() {
  auto core = std::make_shared<SinkCore>();
  std::lock_guard lock(mutex_);
  // A sink made after the close fails its seeks too. This takes the sink's mutex inside the
  // mixer's; keep that order, as the reverse could deadlock.
  if (closed_) core->fail_requests(*closed_);
  sinks_.push_back(core);
  ++generation_;
  return core;
}

void Mixer::remove_sink(const std::shared_ptr<SinkCore>& sink) {
  std::lock_guard lock(mutex_);
  std::erase(sinks_, sink);
  ++generation_;
}

// Copies the list only when the generation has moved, so rendering runs without the mixer's mutex.
// The reference is valid for the callback thread alone, which owns seen_; the initial
// seen_generation_ forces the first copy.
const std::vector<std::shared_ptr<SinkCore>>& Mixer::snapshot() {
  std::lock_guard lock(mutex_);
  if (seen_generation_ != generation_) {
    seen_ = sinks_;
    seen_generation_ = generation_;
  }
  return seen_;
}

void Mixer::render(std::int16_t* out, std::size_t frames) {
  const auto& sinks = snapshot();
  const std::size_t samples = frames * format_.channels;
  // Summed in 32 bits and clamped once at the end: two sinks at 30000 make 60000, which comes out
  // as 32767. Sinks that add nothing leave silence.
  acc_.assign(samples, 0);
  for (const auto& sink : sinks) sink->render_add(acc_.data(), frames, format_);
  for (std::size_t i = 0; i < samples; ++i) out[i] = clamp16(acc_[i]);
}

void Mixer::service() {
  for (const auto& sink : snapshot()) sink->service(format_);
}

void Mixer::close(const std::string& why) {
  std::vector<std::shared_ptr<SinkCore>> sinks;
  {
    std::lock_guard lock(mutex_);
    // The first reason is kept. Setting it in the same locked step that copies the list means a
    // sink is either in the copy or sees closed_ in add_sink.
    if (!closed_) closed_ = why;
    sinks = sinks_;
  }
  for (const auto& sink : sinks) sink->fail_requests(why);
}

bool Mixer::audible() const {
  std::lock_guard lock(mutex_);
  // Stopped sinks need no check of their own, because their len() is 0.
  return std::any_of(sinks_.begin(), sinks_.end(),
                     [](const auto& sink) { return sink->len() > 0 && !sink->is_paused(); });
}

std::size_t Mixer::queued() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& sink : sinks_) n += sink->len();
  return n;
}

std::vector<float> Mixer::volumes() const {
  std::lock_guard lock(mutex_);
  std::vector<float> out;
  for (const auto& sink : sinks_) out.push_back(sink->volume());
  return out;
}

bool Mixer::closed() const {
  std::lock_guard lock(mutex_);
  return closed_.has_value();
}

}  // namespace vt
