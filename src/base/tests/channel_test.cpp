/*
 * Exercises the channel from both ends: order across threads, sends after the receiver is gone,
 * and each status of a timed receive.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace vt {
namespace {

TEST(Channel, DeliversInOrderAndClosesWhenSendersAreGone) {
  auto [tx, rx] = make_channel<int>();
  // The thread's lambda owns the only sender, so its destruction closes the queue and the final
  // recv returns instead of blocking.
  std::thread producer([tx = std::move(tx)] {
    for (int i = 0; i < 1000; ++i) tx.send(i);
  });
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(rx.recv(), i);
  producer.join();
  EXPECT_EQ(rx.recv(), std::nullopt);  // every sender gone
}

TEST(Channel, SendToAGoneReceiverIsDropped) {
  auto pair = make_channel<int>();
  Sender<int> tx = pair.first;
  { auto rx = std::move(pair.second); }
  EXPECT_FALSE(tx.send(1));
}

TEST(Channel, TimedReceiveReportsWhy) {
  auto [tx, rx] = make_channel<int>();
  RecvStatus status{};
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(1), status), std::nullopt);
  EXPECT_EQ(status, RecvStatus::Timeout);
  tx.send(7);
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(1), status), 7);
  EXPECT_EQ(status, RecvStatus::Message);
  // Assigning an empty sender releases the only counted one, turning Timeout into Closed.
  tx = Sender<int>();
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(1), status), std::nullopt);
  EXPECT_EQ(status, RecvStatus::Closed);
}

}  // namespace
}  // namespace vt
