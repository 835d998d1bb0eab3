#pragma once
// The sample source a sink plays for one song: the song's decoder behind the
// equaliser and visualiser tap.
#include <atomic>
#include <memory>

#include "decode/byte_decoder.h"
#include "player/output.h"

namespace vt {

struct EqShared;
struct VizRing;

std::unique_ptr<SampleSource> make_tap_source(std::unique_ptr<ByteDecoder> decoder, std::shared_ptr<VizRing> viz_ring,
                                              std::shared_ptr<std::atomic<bool>> alive,
                                              std::shared_ptr<EqShared> eq);

}  // namespace vt
