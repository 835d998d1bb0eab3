#pragma once
// The engine's visualiser ring and status as the page's web extension reads
// them: one block of shared memory with a single writer (the engine) and any
// number of readers in other processes. Each half carries a sequence counter
// that is odd while the writer is inside; a reader copies, checks that the
// counter was even and unchanged, and otherwise tries again, so it never
// keeps a torn copy. Every word is accessed atomically, which makes the
// concurrent copies well defined.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <sys/stat.h>

#include "player/viz_ring.h"

namespace vt {

struct PublishedState {
  static constexpr std::uint32_t kMagic = 0x56544e31;  // "VTN1"
  // Room for the status with every counter and play number at its
  // largest, a position in its longest written form (about 22 characters)
  // and the longest failure text, with room to spare.
  static constexpr std::size_t kStatusCapacity = 512;

  std::atomic<std::uint32_t> magic;
  std::atomic<std::uint32_t> ring_seq;
  std::atomic<std::uint32_t> ring_head;
  std::atomic<std::uint32_t> ring_count;
  std::atomic<std::uint32_t> ring_values[VizRing::kCapacity];
  std::atomic<std::uint32_t> status_seq;
  std::atomic<std::uint32_t> status_length;
  std::atomic<std::uint32_t> status_text[kStatusCapacity / 4];
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

namespace published {

inline std::uint32_t begin_write(std::atomic<std::uint32_t>& seq) {
  const std::uint32_t s = seq.load(std::memory_order_relaxed);
  seq.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  return s + 2;
}

// The caller holds the ring's lock (the writer side is serialised by it).
inline void write_ring(PublishedState& out, const VizRing& ring) {
  const std::uint32_t done = begin_write(out.ring_seq);
  out.ring_head.store(static_cast<std::uint32_t>(ring.head), std::memory_order_relaxed);
  out.ring_count.store(static_cast<std::uint32_t>(ring.count), std::memory_order_relaxed);
  for (std::size_t i = 0; i < VizRing::kCapacity; ++i) {
    out.ring_values[i].store(std::bit_cast<std::uint32_t>(ring.values[i]), std::memory_order_relaxed);
  }
  out.ring_seq.store(done, std::memory_order_release);
}

// Texts longer than the capacity are not published (the page then asks the
// native command).
inline void write_status(PublishedState& out, std::string_view json) {
  const std::uint32_t done = begin_write(out.status_seq);
  const bool fits = json.size() <= PublishedState::kStatusCapacity;
  out.status_length.store(fits ? static_cast<std::uint32_t>(json.size()) : 0, std::memory_order_relaxed);
  if (fits) {
    for (std::size_t w = 0; w * 4 < json.size(); ++w) {
      std::uint32_t word = 0;
      for (std::size_t b = 0; b < 4 && w * 4 + b < json.size(); ++b) {
        word |= static_cast<std::uint32_t>(static_cast<unsigned char>(json[w * 4 + b])) << (8 * b);
      }
      out.status_text[w].store(word, std::memory_order_relaxed);
    }
  }
  out.status_seq.store(done, std::memory_order_release);
}

// Runs `copy` until it saw one consistent state; false after `tries` torn
// attempts.
template <typename Copy>
bool read_consistent(const std::atomic<std::uint32_t>& seq, Copy&& copy, int tries = 64) {
  for (int i = 0; i < tries; ++i) {
    const std::uint32_t before = seq.load(std::memory_order_acquire);
    if ((before & 1U) != 0) continue;
    copy();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq.load(std::memory_order_relaxed) == before) return true;
  }
  return false;
}

// A copy of the published ring; false when no consistent copy was had.
inline bool read_ring(const PublishedState& in, VizRing& ring) {
  return read_consistent(in.ring_seq, [&] {
    ring.head = in.ring_head.load(std::memory_order_relaxed) % VizRing::kCapacity;
    ring.count = in.ring_count.load(std::memory_order_relaxed);
    if (ring.count > VizRing::kCapacity) ring.count = VizRing::kCapacity;
    for (std::size_t i = 0; i < VizRing::kCapacity; ++i) {
      ring.values[i] = std::bit_cast<float>(in.ring_values[i].load(std::memory_order_relaxed));
    }
  });
}

// The published status JSON text; false when there is none or no consistent
// copy was had.
inline bool read_status(const PublishedState& in, std::string& json) {
  bool ok = read_consistent(in.status_seq, [&] {
    std::uint32_t length = in.status_length.load(std::memory_order_relaxed);
    if (length > PublishedState::kStatusCapacity) length = 0;
    json.resize(length);
    for (std::size_t w = 0; w * 4 < length; ++w) {
      const std::uint32_t word = in.status_text[w].load(std::memory_order_relaxed);
      for (std::size_t b = 0; b < 4 && w * 4 + b < length; ++b) {
        json[w * 4 + b] = static_cast<char>((word >> (8 * b)) & 0xFFU);
      }
    }
  });
  return ok && !json.empty();
}

// Maps the region behind a descriptor handed over by the program, for
// reading; null unless it is at least as large as PublishedState and
// carries the magic. (Touching a mapping beyond the end of a shorter one
// would end the reading process with SIGBUS.) Unmap with unmap_reader.
inline const PublishedState* map_reader(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(sizeof(PublishedState))) return nullptr;
  void* mapped = mmap(nullptr, sizeof(PublishedState), PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto* state = static_cast<const PublishedState*>(mapped);
  if (state->magic.load(std::memory_order_acquire) != PublishedState::kMagic) {
    munmap(mapped, sizeof(PublishedState));
    return nullptr;
  }
  return state;
}

inline void unmap_reader(const PublishedState* state) {
  munmap(const_cast<PublishedState*>(state), sizeof(PublishedState));
}

}  // namespace published
}  // namespace vt
