#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "player/output_memory.h"
#include "player/player_handle.h"
#include "player/spectrum.h"
#include "player/state_publisher.h"

namespace vt {
namespace {

std::vector<float> ramp(std::size_t n, float scale) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(static_cast<float>(i) * scale);
  return v;
}

TEST(PublishedState, CopiesAnswerExactlyWhatTheCommandsAnswer) {
  auto publisher = StatePublisher::create();
  ASSERT_NE(publisher, nullptr);
  VizRing ring;
  ring.on_push = [&](const VizRing& r) { publisher->publish_ring(r); };

  // Empty, part-filled and wrapped rings.
  for (std::size_t batch : {0U, 700U, 5000U, 333U}) {
    if (batch > 0) ring.push_batch(ramp(batch, 0.01F * static_cast<float>(batch)));
    VizRing copy;
    ASSERT_TRUE(published::read_ring(publisher->state(), copy));
    EXPECT_EQ(viz_bytes(copy), viz_bytes(ring)) << batch;
    for (std::uint64_t bands : {0ULL, 72ULL, 96ULL, 1000ULL}) {
      EXPECT_EQ(spectrum_bytes(copy, bands), spectrum_bytes(ring, bands)) << batch << " " << bands;
    }
  }

  Status status{83.25, true, 2, true, 3, 4};
  publisher->publish_status(status.to_json());
  std::string json;
  ASSERT_TRUE(published::read_status(publisher->state(), json));
  EXPECT_EQ(json, status.to_json());
  // A text too long to publish leaves no stale status behind.
  publisher->publish_status(std::string(PublishedState::kStatusCapacity + 1, ' '));
  EXPECT_FALSE(published::read_status(publisher->state(), json));
}

TEST(PublishedState, TheEnginePublishesItsStatusFromTheStart) {
  PlayerHandle handle = PlayerHandle::spawn_with(MemoryDevice::create());
  ASSERT_NE(handle.publisher, nullptr);
  std::string json;
  ASSERT_TRUE(published::read_status(handle.publisher->state(), json));
  EXPECT_EQ(json, handle.get_status().to_json());
}

TEST(PublishedState, ReadersNeverKeepATornCopy) {
  auto publisher = StatePublisher::create();
  ASSERT_NE(publisher, nullptr);
  std::atomic<bool> stop{false};
  // Every batch fills the whole ring with one value, so a consistent copy
  // holds one value throughout.
  std::thread writer([&] {
    VizRing ring;
    std::vector<float> batch(VizRing::kCapacity);
    for (float v = 1.0F; !stop.load(); v += 1.0F) {
      std::fill(batch.begin(), batch.end(), v);
      std::lock_guard guard(ring.lock);
      ring.push_locked(batch);
      publisher->publish_ring(ring);
    }
  });
  int consistent = 0;
  for (int i = 0; i < 2000; ++i) {
    VizRing copy;
    if (!published::read_ring(publisher->state(), copy)) continue;
    ++consistent;
    for (std::size_t k = 1; k < copy.count; ++k) {
      ASSERT_EQ(copy.values[k], copy.values[0]) << "torn copy at " << k;
    }
  }
  stop = true;
  writer.join();
  EXPECT_GT(consistent, 0);
}

TEST(PublishedState, AnotherProcessGetsAReadOnlyFixedSizeView) {
  auto publisher = StatePublisher::create();
  ASSERT_NE(publisher, nullptr);
  const int fd = publisher->open_reader();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(mmap(nullptr, sizeof(PublishedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  EXPECT_NE(ftruncate(fd, 0), 0);
  void* view = mmap(nullptr, sizeof(PublishedState), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(view, MAP_FAILED);
  publisher->publish_status("{\"x\":1}");
  std::string json;
  EXPECT_TRUE(published::read_status(*static_cast<const PublishedState*>(view), json));
  EXPECT_EQ(json, "{\"x\":1}");
  munmap(view, sizeof(PublishedState));
  close(fd);
}

}  // namespace
}  // namespace vt
