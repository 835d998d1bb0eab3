#include "core/track_downloads.h"

#include <gtest/gtest.h>

#include <optional>

namespace vt {
namespace {

using namespace std::chrono_literals;

// A song skipped to make room must be one nobody plays any more, and the
// longest abandoned; a song still held is never cancelled, even past the
// bound, so that the song asked for last never waits.
TEST(TrackDownloads, RoomIsMadeByCancellingTheOldestAbandonedDownload) {
  TrackDownloads downloads(DownloadLimits{3, 1, 10s});
  std::optional<StreamBuf> a{StreamBuf()}, b{StreamBuf()};
  const StreamBuf c, d, e, f;
  auto in_a = downloads.admit(*a);
  auto in_b = downloads.admit(*b);
  a.reset();
  b.reset();
  auto in_c = downloads.admit(c);
  EXPECT_EQ(downloads.in_flight(), 3u) << "below the bound nothing is cancelled";
  EXPECT_TRUE(in_a->carry_on());

  auto in_d = downloads.admit(d);
  EXPECT_FALSE(in_a->carry_on()) << "the oldest abandoned download makes room";
  EXPECT_TRUE(in_b->carry_on());
  auto in_e = downloads.admit(e);
  EXPECT_FALSE(in_b->carry_on());
  EXPECT_EQ(downloads.in_flight(), 3u);

  auto in_f = downloads.admit(f);
  EXPECT_EQ(downloads.in_flight(), 4u) << "every download in flight is held: the bound is exceeded";
  for (auto* held : {in_c.get(), in_d.get(), in_e.get(), in_f.get()}) EXPECT_TRUE(held->carry_on());

  in_c.reset();
  EXPECT_EQ(downloads.in_flight(), 3u) << "a download that ends leaves";
}

// An abandoned download is judged on what it received over each stretch;
// a held one is not judged at all, however slow.
TEST(TrackDownloads, AnAbandonedDownloadEndsWhenItCrawls) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  TrackDownloads downloads(DownloadLimits{4, 1000, 50ms}, [&now] { return now; });
  std::optional<StreamBuf> held{StreamBuf()}, dropped{StreamBuf()};
  StreamBuf dropped_writer = dropped->writer_copy();
  auto in_held = downloads.admit(*held);
  auto in_dropped = downloads.admit(*dropped);
  dropped.reset();

  const std::vector<std::uint8_t> piece(100, 1);
  EXPECT_TRUE(in_dropped->carry_on()) << "found abandoned: a stretch begins";
  now += 40ms;
  EXPECT_TRUE(in_dropped->carry_on()) << "judged before its stretch was over";
  now += 60ms;
  dropped_writer.push(piece);  // 100 bytes in 100 ms: as fast as 1000 a second
  EXPECT_TRUE(in_dropped->carry_on());
  now += 60ms;
  EXPECT_FALSE(in_dropped->carry_on()) << "nothing in the next stretch";
  EXPECT_EQ(downloads.in_flight(), 1u);

  EXPECT_TRUE(in_held->carry_on());
  now += 60ms;
  EXPECT_TRUE(in_held->carry_on());
}

}  // namespace
}  // namespace vt
