#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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

  // The usual status, and the longest: every counter and play number at
  // its largest, the position at the largest duration or in its longest
  // written form, and the longest failure text.
  const Status usual{83.25, true, 2, true, 3, 4, 1, "network error: HTTP status client error (404 Not Found)"};
  constexpr std::uint64_t kLargestNumber = std::numeric_limits<std::uint64_t>::max();
  const Status longest{9223372036.854775807,
                       false,
                       4294967295u,
                       false,
                       4294967295u,
                       4294967295u,
                       4294967295u,
                       failure_text(std::string(200, '\x01')),
                       kLargestNumber,
                       kLargestNumber,
                       false,
                       4294967295u,
                       4294967295u};
  Status longest_position = longest;
  longest_position.position_secs = 0.00026423799999999997;
  std::string json;
  for (const Status& status : {usual, longest, longest_position}) {
    publisher->publish_status(status.to_json());
    ASSERT_TRUE(published::read_status(publisher->state(), json)) << status.to_json();
    EXPECT_EQ(json, status.to_json());
  }
  // A text too long to publish leaves no stale status behind.
  publisher->publish_status(std::string(PublishedState::kStatusCapacity + 1, ' '));
  EXPECT_FALSE(published::read_status(publisher->state(), json));
}

// The failure text is cut on a character boundary so that it takes at most
// 120 bytes as a JSON string; what is not UTF-8 becomes U+FFFD.
TEST(PublishedState, FailureTextsAreCutToFitAsJson) {
  const auto as_json = [](const std::string& text) {
    const std::string quoted = nlohmann::json(text).dump();
    return quoted.substr(1, quoted.size() - 2);
  };
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string text;
    std::string cut;
  };
  const std::vector<Case> cases = {
      {"server error: gone", "server error: gone"},
      {std::string(200, 'a'), std::string(120, 'a')},
      {std::string(200, '"'), std::string(60, '"')},
      {std::string(200, '\x01'), std::string(20, '\x01')},
      {std::string(119, 'a') + e_acute, std::string(119, 'a')},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xC3", "cut \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const std::string cut = failure_text(c.text);
    EXPECT_EQ(cut, c.cut) << c.text;
    EXPECT_LE(as_json(cut).size(), kMaxFailureBytes) << c.text;
  }
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += e_acute;
  EXPECT_EQ(failure_text(accents).size(), 120u);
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

// The reader's handle can be reopened through /proc with any access mode the
// file allows; the seals, not the handle, keep the page from writing.
TEST(PublishedState, AReopenedReaderHandleCannotWrite) {
  auto publisher = StatePublisher::create();
  ASSERT_NE(publisher, nullptr);
  const int reader = publisher->open_reader();
  ASSERT_GE(reader, 0);
  const std::string path = "/proc/self/fd/" + std::to_string(reader);
  const int reopened = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (reopened >= 0) {
    const char byte = 'x';
    EXPECT_EQ(pwrite(reopened, &byte, 1, 0), -1);
    EXPECT_EQ(mmap(nullptr, sizeof(PublishedState), PROT_READ | PROT_WRITE, MAP_SHARED, reopened, 0), MAP_FAILED);
    void* view = mmap(nullptr, sizeof(PublishedState), PROT_READ, MAP_SHARED, reopened, 0);
    ASSERT_NE(view, MAP_FAILED);
    EXPECT_NE(mprotect(view, sizeof(PublishedState), PROT_READ | PROT_WRITE), 0);
    munmap(view, sizeof(PublishedState));
    close(reopened);
  }
  EXPECT_EQ(publisher->state().magic.load(), PublishedState::kMagic);
  close(reader);
}

// A region shorter than the shared structure would fault the reader.
TEST(PublishedState, TheReaderMapsOnlyAWholeMarkedRegion) {
  auto publisher = StatePublisher::create();
  ASSERT_NE(publisher, nullptr);
  const int whole = publisher->open_reader();
  const PublishedState* state = published::map_reader(whole);
  ASSERT_NE(state, nullptr);
  publisher->publish_status("{\"y\":2}");
  std::string json;
  EXPECT_TRUE(published::read_status(*state, json));
  EXPECT_EQ(json, "{\"y\":2}");
  published::unmap_reader(state);
  close(whole);

  for (off_t size : {off_t{0}, off_t{4096}, static_cast<off_t>(sizeof(PublishedState))}) {
    const int fd = memfd_create("short", MFD_CLOEXEC);
    ASSERT_EQ(ftruncate(fd, size), 0);
    // Too short, or whole but without the magic: not used.
    EXPECT_EQ(published::map_reader(fd), nullptr) << size;
    close(fd);
  }
}

}  // namespace
}  // namespace vt
