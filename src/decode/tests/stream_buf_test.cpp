/*
 * Checks a shared byte buffer that one side fills with push and ends with finish or fail, and the
 * readers that block on it until bytes or an ending arrive. Tests of blocking start the read or
 * seek on a std::async thread, act on the buffer from the test thread, and take the outcome from
 * the future. Before acting they pause, expect a short timeout or poll the count of waiting
 * readers, so that the event meets a blocked call. The event must come before the future's get,
 * which would otherwise never return. Copies of a buffer share its bytes, while position and
 * interrupt belong to each reader.
 */
#include "decode/stream_buf.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <limits>
#include <numeric>
#include <thread>

namespace vt {
namespace {

using namespace std::chrono_literals;

// Byte i is i * 7 modulo 256, so index 10 holds 70 and index 37 holds 259 - 256 = 3. As 7 is odd,
// the pattern repeats only after 256 bytes, which makes lost or shifted bytes show in a
// comparison.
std::vector<std::uint8_t> iota_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7);
  return v;
}

// Reads until 0 or an error; returns the bytes and the final error, if any.
std::pair<std::vector<std::uint8_t>, std::optional<IoError>> drain(StreamReader& r) {
  std::vector<std::uint8_t> out;
  // Smaller than the 1000-byte inputs, so draining one of them takes at least four reads and
  // checks that the position advances between them.
  std::array<std::uint8_t, 300> chunk{};
  for (;;) {
    auto res = r.read(chunk.data(), chunk.size());
    if (!res) return {out, res.error()};
    if (res.value() == 0) return {out, std::nullopt};
    // Only the first res.value() bytes are new; the rest of the chunk may still hold bytes of an
    // earlier read.
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<long>(res.value()));
  }
}

TEST(StreamBuf, CompleteBufferReadsThenEnds) {
  auto bytes = iota_bytes(1000);
  StreamReader r(StreamBuf::complete(bytes));
  auto [got, err] = drain(r);
  EXPECT_FALSE(err);
  EXPECT_EQ(got, bytes);
  // drain has already met the end once; reading again must give 0 again, not an error or a wait.
  std::uint8_t b = 0;
  EXPECT_EQ(r.read(&b, 1).value(), 0u);
  EXPECT_EQ(r.byte_len(), 1000u);
}

TEST(StreamBuf, EmptyBufferThatFailsWakesReaderWithError) {
  StreamBuf buf;
  StreamReader r(buf);
  // The future is declared after the buffer and reader that its thread borrows, so it is destroyed
  // first, and a std::async future waits for its thread there. Keep this order wherever a lambda
  // captures by reference.
  auto fut = std::async(std::launch::async, [&] {
    std::uint8_t b = 0;
    return r.read(&b, 1);
  });
  EXPECT_EQ(fut.wait_for(20ms), std::future_status::timeout);
  buf.fail();
  auto res = fut.get();
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().text, "track download failed");
  EXPECT_EQ(res.error().kind, IoErrorKind::Other);
}

TEST(StreamBuf, FailureAfterPartialDeliveryKeepsReceivedBytes) {
  StreamBuf buf;
  // With 5000 bytes announced and 1000 delivered, running out of bytes is not the end of the
  // track, so the reader must get the error instead of 0.
  buf.set_total(5000);
  auto bytes = iota_bytes(1000);
  buf.push(bytes);
  buf.fail();
  StreamReader r(buf);
  auto [got, err] = drain(r);
  EXPECT_EQ(got, bytes);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "track download failed");
  // A reader positioned inside the received bytes is unaffected.
  ASSERT_TRUE(r.seek(SeekOrigin::Start, 10).ok());
  std::uint8_t b = 0;
  EXPECT_EQ(r.read(&b, 1).value(), 1u);
  EXPECT_EQ(b, bytes[10]);
}

TEST(StreamBuf, ReadWaitsForPushAndReturnsWhatIsThere) {
  StreamBuf buf;
  StreamReader r(buf);
  std::array<std::uint8_t, 64> dest{};
  auto fut = std::async(std::launch::async, [&] { return r.read(dest.data(), dest.size()); });
  EXPECT_EQ(fut.wait_for(20ms), std::future_status::timeout);
  const std::array<std::uint8_t, 3> piece{1, 2, 3};
  buf.push(piece);
  auto res = fut.get();
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.value(), 3u);  // does not wait for the capacity to fill
  EXPECT_EQ(dest[2], 3);
}

// Waits until `n` readers of `buf` wait for bytes and have looked at what
// came. The limit only ends a test that has gone wrong.
void settle_waiting(const StreamBuf& buf, std::size_t n) {
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (buf.waiting_readers() != n && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  // A fatal assertion leaves only this helper, not the calling test, which goes on with the
  // failure recorded.
  ASSERT_EQ(buf.waiting_readers(), n);
}

// An interrupt ends the wait of its own reader only, and only while raised;
// bytes already there are still handed out.
TEST(StreamBuf, InterruptEndsOnlyItsOwnReadersWait) {
  StreamBuf buf;
  StreamReader r(buf);
  StreamReader other(buf);
  std::array<std::uint8_t, 8> dest{};
  std::array<std::uint8_t, 8> other_dest{};
  auto fut = std::async(std::launch::async, [&] { return r.read(dest.data(), dest.size()); });
  auto other_fut = std::async(std::launch::async, [&] { return other.read(other_dest.data(), other_dest.size()); });
  // Both waits are confirmed first, so that the later count of 1 means one reader left and the
  // other stayed, not that one had yet to start.
  settle_waiting(buf, 2);
  r.interrupt()->raise();
  auto res = fut.get();
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, IoErrorKind::Interrupted);
  settle_waiting(buf, 1);  // the other reader still waits
  // The size is still unknown, so this seek would have to wait; the interrupt, still raised, ends
  // it at once. It runs on the test thread, where a real wait would hang the test.
  auto seek_end = r.seek(SeekOrigin::End, 0);
  ASSERT_FALSE(seek_end.ok());
  EXPECT_EQ(seek_end.error().kind, IoErrorKind::Interrupted);

  const std::array<std::uint8_t, 3> piece{1, 2, 3};
  buf.push(piece);
  ASSERT_TRUE(other_fut.get().ok());
  // The interrupt is still raised, but this reader is at position 0 with three bytes ahead, so no
  // wait is needed and the read succeeds.
  auto here = r.read(dest.data(), dest.size());
  ASSERT_TRUE(here.ok());
  EXPECT_EQ(here.value(), 3u);

  r.interrupt()->lower();
  // The reader now stands at 3, the end of what was pushed, so this read must wait again; it
  // returns bytes 3 to 5 after the next push.
  fut = std::async(std::launch::async, [&] { return r.read(dest.data(), dest.size()); });
  settle_waiting(buf, 1);
  buf.push(piece);
  res = fut.get();
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.value(), 3u);
}

// A read that waits is one numbered wait however many wake-ups it takes (a
// wake-up meant for another reader of the buffer included); the next read
// that waits gets a new number, and none shows while nothing waits.
TEST(StreamBuf, AReadersWaitsAreNumberedOneByOne) {
  StreamBuf buf;
  StreamReader r(buf);
  StreamReader other(buf);
  EXPECT_EQ(r.interrupt()->current_wait(), 0u);
  std::array<std::uint8_t, 8> dest{};
  auto fut = std::async(std::launch::async, [&] { return r.read(dest.data(), dest.size()); });
  settle_waiting(buf, 1);
  const std::uint64_t first = r.interrupt()->current_wait();
  EXPECT_NE(first, 0u);
  // None of these three steps gives the waiting reader a byte, so its read must stay in the same
  // wait under the same number.
  other.interrupt()->raise();
  other.interrupt()->lower();
  buf.set_total(100);
  std::this_thread::sleep_for(20ms);  // the wake-ups reach the reader
  settle_waiting(buf, 1);
  EXPECT_EQ(r.interrupt()->current_wait(), first);
  EXPECT_EQ(other.interrupt()->current_wait(), 0u);
  const std::array<std::uint8_t, 3> piece{1, 2, 3};
  buf.push(piece);
  ASSERT_TRUE(fut.get().ok());
  EXPECT_EQ(r.interrupt()->current_wait(), 0u);

  fut = std::async(std::launch::async, [&] { return r.read(dest.data(), dest.size()); });
  settle_waiting(buf, 1);
  EXPECT_NE(r.interrupt()->current_wait(), first);
  // Checked as well as the inequality above, since 0, meaning no wait, would also differ from the
  // first number.
  EXPECT_NE(r.interrupt()->current_wait(), 0u);
  buf.fail();
  EXPECT_FALSE(fut.get().ok());
  EXPECT_EQ(r.interrupt()->current_wait(), 0u);
}

// A reader asked to refill that runs dry waits on, the wait it is in
// included, until its refill of bytes has gathered beyond its position;
// bytes already there it reads at once.
TEST(StreamBuf, AReaderThatRunsDryGathersItsRefillOnceAsked) {
  StreamBuf buf;
  StreamReader r(buf);
  r.interrupt()->set_refill_bytes(100);
  std::array<std::uint8_t, 256> dest{};
  const std::vector<std::uint8_t> piece(30, 7);
  auto fut = std::async(std::launch::async, [&] { return r.read(dest.data(), dest.size()); });
  settle_waiting(buf, 1);
  // Asked for while the read is already blocked. If it applied only to later waits, the first push
  // would end this read with 30 bytes.
  r.interrupt()->refill_when_dry();
  for (int i = 0; i < 3; ++i) {
    buf.push(piece);
    settle_waiting(buf, 1);  // 30, 60, 90 of 100
  }
  // The fourth piece brings 120 bytes, past the 100 asked for. The refill is a threshold and not a
  // cap, so the read hands out all 120.
  buf.push(piece);
  auto res = fut.get();
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.value(), 120u);

  buf.push(piece);
  res = r.read(dest.data(), 10);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.value(), 10u) << "bytes that are there are not held back";
  // Of the 30 bytes pushed, 20 are left. That is below the refill of 100, yet the reader has not
  // run dry, so it does not gather.
  res = r.read(dest.data(), dest.size());
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.value(), 20u);
}

// Gathering ends early at the end of the track, when the transfer ends or
// fails, and on an interrupt; what has come is still read.
enum class GatheringEnds { AtTheAnnouncedTotal, Finish, Fail, Interrupt };

class GatheringEndsEarly : public ::testing::TestWithParam<GatheringEnds> {};

TEST_P(GatheringEndsEarly, AndTheReaderReadsOn) {
  const GatheringEnds how = GetParam();
  StreamBuf buf;
  if (how == GatheringEnds::AtTheAnnouncedTotal) buf.set_total(50);
  StreamReader r(buf);
  // Neither 40 nor 50 bytes can reach this refill, so the waiting read can return only through the
  // ending under test.
  r.interrupt()->set_refill_bytes(1000);
  r.interrupt()->refill_when_dry();
  std::array<std::uint8_t, 64> dest{};
  auto fut = std::async(std::launch::async, [&] { return r.read(dest.data(), dest.size()); });
  settle_waiting(buf, 1);
  // With a total of 50, the first 20 bytes leave 30 to come, and the second push reaches the end.
  // The other endings act on a single piece of 40.
  buf.push(std::vector<std::uint8_t>(how == GatheringEnds::AtTheAnnouncedTotal ? 20 : 40, 1));
  settle_waiting(buf, 1);
  switch (how) {
    case GatheringEnds::AtTheAnnouncedTotal:
      buf.push(std::vector<std::uint8_t>(30, 2));
      break;
    case GatheringEnds::Finish:
      buf.finish();
      break;
    case GatheringEnds::Fail:
      buf.fail();
      break;
    case GatheringEnds::Interrupt:
      r.interrupt()->raise();
      break;
  }
  auto res = fut.get();
  // An interrupted read reports the error and consumes nothing, so a second read fetches the 40
  // bytes. With the other endings the waiting read returns the bytes itself.
  if (how == GatheringEnds::Interrupt) {
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, IoErrorKind::Interrupted);
    r.interrupt()->lower();
    res = r.read(dest.data(), dest.size());
  }
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.value(), how == GatheringEnds::AtTheAnnouncedTotal ? 50u : 40u);
}

INSTANTIATE_TEST_SUITE_P(StreamBuf, GatheringEndsEarly,
                         ::testing::Values(GatheringEnds::AtTheAnnouncedTotal, GatheringEnds::Finish,
                                           GatheringEnds::Fail, GatheringEnds::Interrupt),
                         [](const ::testing::TestParamInfo<GatheringEnds>& p) {
                           // The returned word becomes the last part of the test's name, so each
                           // must be unique and made of letters, digits or underscores.
                           switch (p.param) {
                             case GatheringEnds::AtTheAnnouncedTotal:
                               return "AtTheAnnouncedTotal";
                             case GatheringEnds::Finish:
                               return "Finish";
                             case GatheringEnds::Fail:
                               return "Fail";
                             case GatheringEnds::Interrupt:
                               return "Interrupt";
                           }
                           return "";
                         });

TEST(StreamBuf, SeekFromEndWaitsForFinish) {
  StreamBuf buf;
  buf.push(iota_bytes(100));
  StreamReader r(buf);
  auto fut = std::async(std::launch::async, [&] { return r.seek(SeekOrigin::End, -10); });
  EXPECT_EQ(fut.wait_for(20ms), std::future_status::timeout);
  // More bytes alone do not settle the size; finish fixes it at 150, and 150 - 10 gives 140.
  buf.push(iota_bytes(50));
  buf.finish();
  auto res = fut.get();
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.value(), 140u);
}

TEST(StreamBuf, SeekFromEndAfterFailure) {
  StreamBuf unknown;
  unknown.push(iota_bytes(10));
  // Failing does not turn the 10 received bytes into the size; without an announced total the end
  // stays unknown.
  unknown.fail();
  auto res = StreamReader(unknown).seek(SeekOrigin::End, 0);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().text, "size unknown");

  StreamBuf known;
  // An announced total outlives the failure, so 500 - 100 = 400 is found although no byte ever
  // came.
  known.set_total(500);
  known.fail();
  auto ok = StreamReader(known).seek(SeekOrigin::End, -100);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), 400u);
}

TEST(StreamBuf, NegativeSeeksAreRefusedAndKeepPosition) {
  StreamReader r(StreamBuf::complete(iota_bytes(10)));
  auto res = r.seek(SeekOrigin::Current, -1);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().text, "negative seek");
  EXPECT_EQ(res.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(r.position(), 0u);
  // A start offset of 2^63 or more counts as negative.
  EXPECT_FALSE(r.seek(SeekOrigin::Start, std::numeric_limits<std::int64_t>::min()).ok());
  // The size is 10, so -11 from the end lands on -1 and is refused, while the position stays at 0.
  EXPECT_FALSE(r.seek(SeekOrigin::End, -11).ok());
  EXPECT_EQ(r.position(), 0u);
  // Beyond the end is allowed and reads as the end.
  ASSERT_EQ(r.seek(SeekOrigin::End, 5).value(), 15u);
  std::uint8_t b = 0;
  EXPECT_EQ(r.read(&b, 1).value(), 0u);
}

TEST(StreamBuf, ByteLenFollowsTotal) {
  StreamBuf buf;
  StreamReader r(buf);
  EXPECT_EQ(r.byte_len(), std::nullopt);
  buf.set_total(5000);
  EXPECT_EQ(r.byte_len(), 5000u);
  buf.push(iota_bytes(1200));
  buf.finish();  // replaces the announced total
  EXPECT_EQ(r.byte_len(), 1200u);
  // Had the announced 5000 stayed in force, the reader would not see an end after 1200 bytes.
  auto [got, err] = drain(r);
  EXPECT_FALSE(err);
  EXPECT_EQ(got.size(), 1200u);
}

TEST(StreamBuf, CompletedBytes) {
  StreamBuf buf;
  buf.set_total(20);
  buf.push(iota_bytes(10));
  EXPECT_EQ(buf.completed_bytes(), std::nullopt);
  buf.push(iota_bytes(10));
  // All 20 announced bytes are in, so a failure after that does not take the complete track away.
  buf.fail();
  auto all = buf.completed_bytes();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 20u);
  StreamBuf open;
  // No total and no finish: the buffer cannot tell that five bytes are everything.
  open.push(iota_bytes(5));
  EXPECT_EQ(open.completed_bytes(), std::nullopt);
}

TEST(StreamBuf, TakesNothingPastItsLimit) {
  EXPECT_EQ(StreamBuf().max_bytes(), kMaxTrackBytes);
  StreamBuf buf(100);
  EXPECT_TRUE(buf.push(iota_bytes(60)));
  // 60 + 41 = 101 exceeds the limit, and the piece is refused whole. The next push shows that none
  // of it was kept, since 40 more bytes still fit exactly.
  EXPECT_FALSE(buf.push(iota_bytes(41)));
  EXPECT_TRUE(buf.push(iota_bytes(40)));
  EXPECT_FALSE(buf.push(iota_bytes(1)));
  buf.finish();
  EXPECT_EQ(buf.completed_bytes()->size(), 100u);
}

TEST(StreamBuf, ReadersKeepSeparatePositions) {
  StreamBuf buf = StreamBuf::complete(iota_bytes(100));
  StreamReader a(buf);
  StreamReader b(buf);
  std::array<std::uint8_t, 40> dest{};
  ASSERT_EQ(a.read(dest.data(), dest.size()).value(), 40u);
  EXPECT_EQ(a.position(), 40u);
  EXPECT_EQ(b.position(), 0u);
  ASSERT_EQ(b.read(dest.data(), 1).value(), 1u);
  EXPECT_EQ(dest[0], 0);
}

// The download's own copy does not keep a song wanted: once every other
// copy and reader is gone the buffer is no longer held.
TEST(StreamBuf, HeldWhileAnyoneButTheWriterHasIt) {
  // Held in an optional, as the reader is below, so that the test can drop each holder at a chosen
  // moment.
  std::optional<StreamBuf> buf{StreamBuf()};
  const StreamBuf writer = buf->writer_copy();
  // Copying a writer's copy gives another one that does not count as a holder, as the last check
  // confirms.
  const StreamBuf copy_of_writer = writer;
  EXPECT_TRUE(writer.held());
  std::optional<StreamReader> reader{StreamReader(*buf)};
  const auto interrupt = reader->interrupt();
  buf.reset();
  EXPECT_TRUE(writer.held()) << "a reader holds it";
  reader.reset();
  EXPECT_FALSE(writer.held()) << "neither the writer's copies nor an interrupt hold it";
  EXPECT_FALSE(copy_of_writer.held());
}

TEST(StreamBuf, ManyWaitingReadersAllWake) {
  StreamBuf buf;
  std::vector<std::future<std::size_t>> futs;
  for (int i = 0; i < 4; ++i) {
    // The buffer is captured by value; the copy shares the same bytes, so the push below reaches
    // the reader made inside each thread.
    futs.push_back(std::async(std::launch::async, [buf] {
      StreamReader r(buf);
      std::array<std::uint8_t, 8> d{};
      auto res = r.read(d.data(), d.size());
      // A read into 8 bytes cannot return 999, so an error shows up as a mismatch in the final
      // check.
      return res.ok() ? res.value() : std::size_t{999};
    }));
  }
  // Gives the threads time to block. One that starts late still reads all 8 bytes, because a new
  // reader begins at position 0.
  std::this_thread::sleep_for(10ms);
  buf.push(iota_bytes(8));
  for (auto& f : futs) EXPECT_EQ(f.get(), 8u);
}

}  // namespace
}  // namespace vt
