/*
 * Pulls samples from the decoder one at a time, runs them through their channel's filters when the
 * equaliser is on, and averages each full frame to one mono value. Those values gather in a batch
 * that goes to the visualiser ring when full or when the decoder runs out. A changed equaliser
 * version is noticed only at a frame's first sample.
 */
#include "player/tap.h"

#include <algorithm>
#include <cmath>

namespace vt {

Tap::Tap(std::unique_ptr<ByteDecoder> decoder, std::shared_ptr<VizRing> viz_ring, AliveFlag alive,
         std::shared_ptr<EqShared> eq)
    : decoder_(std::move(decoder)),
      viz_ring_(std::move(viz_ring)),
      alive_(std::move(alive)),
      eq_(std::move(eq)) {
  batch_.reserve(kBatch);
  channel_count_ = std::max<std::uint16_t>(decoder_->channels(), 1);
  rebuild_eq();
}

void Tap::rebuild_eq() {
  // Read before the gains, so a bump during the rebuild still differs at the next frame and
  // triggers another.
  eq_seen_version_ = eq_->eq_version.load();
  eq_active_ = eq_->enabled.load();
  const EqGains gains = eq_->gains_copy();
  const float fs = static_cast<float>(std::max<std::uint32_t>(decoder_->sample_rate(), 8000));
  const auto bank = Biquad::coefficients(gains, fs);
  filters_.assign(std::max<std::uint16_t>(channel_count_, 1), bank);
}

bool Tap::next_into(std::int16_t& result) {
  std::int16_t in = 0;
  if (!decoder_->next_into(in)) {
    flush_or_drop();
    return false;
  }
  if (channel_index_ == 0 && eq_->eq_version.load() != eq_seen_version_) rebuild_eq();

  std::int16_t out = in;
  if (eq_active_) {
    auto& bank = filters_[std::min<std::size_t>(channel_index_, filters_.size() - 1)];
    float x = static_cast<float>(in);
    for (auto& section : bank) x = section.process(x);
    out = static_cast<std::int16_t>(std::clamp(x, -32768.0F, 32767.0F));
  }

  result = out;
  frame_sum_ += out;
  if (++channel_index_ < channel_count_) return true;

  // A stereo frame of 16384 and 0 gives 16384 / (2 * 32768) = 0.25.
  batch_.push_back(static_cast<float>(frame_sum_) / (static_cast<float>(channel_count_) * 32768.0F));
  frame_sum_ = 0;
  channel_index_ = 0;
  const std::uint16_t now = std::max<std::uint16_t>(decoder_->channels(), 1);
  if (now != channel_count_) {
    channel_count_ = now;
    rebuild_eq();
  }
  if (batch_.size() >= kBatch) flush_or_drop();
  return true;
}

// Clears even while the flag is unset, so those frames never reach the ring later.
void Tap::flush_or_drop() {
  if (alive_->load() && !batch_.empty()) viz_ring_->push_batch(batch_);
  batch_.clear();
}

}  // namespace vt
