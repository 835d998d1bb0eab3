/*
 * Runs the folder claim against real sockets, locks and temporary folders, with later starts made
 * on threads, in forked processes or as bare connections. No event loop runs here: the owner does
 * its work only while a test polls its ready_fd and calls take_requests, through next_request,
 * serve_until or wakeups_over. A later start that waits for its answer therefore needs a thread of
 * its own. Owner and later start often share one process, so the tests also rely on the claim
 * being exclusive within a process.
 */
#include "instance/data_folder_claim.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <latch>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "instance/tests/claim_peers.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using claim_peers::connect_to;
using claim_peers::heard_from_owner;
using claim_peers::TempDir;

DataFolderClaim claim_as_owner(const fs::path& folder) {
  auto result = claim_data_folder(folder, "");
  // Throws because the fatal gtest assertions work only in functions that return void.
  if (!std::holds_alternative<DataFolderClaim>(result)) throw std::logic_error("the folder is held");
  return std::move(std::get<DataFolderClaim>(result));
}

// Serves the owner as its event loop would, until a request reaches it or
// `limit` has passed; none then. Others that arrived with it are dropped
// unanswered, so that their later starts ask again.
std::optional<ShowRequest> next_request(DataFolderClaim& owner, std::chrono::milliseconds limit = 5s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd ready{owner.ready_fd(), POLLIN, 0};
    // Short slices keep the overrun of the limit to about 50 ms; an interrupted poll just goes
    // round again.
    if (::poll(&ready, 1, 50) != 1) continue;
    auto requests = owner.take_requests();
    if (!requests.empty()) return std::move(requests.front());
  }
  return std::nullopt;
}

// Serves the owner as its event loop would until `done` holds or `limit`
// has passed; the requests that reached it meanwhile.
std::vector<ShowRequest> serve_until(DataFolderClaim& owner, const std::function<bool()>& done,
                                     std::chrono::milliseconds limit = 10s) {
  std::vector<ShowRequest> requests;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  // `done` is asked again at least every 20 ms or so, because what it looks for, such as a child's
  // exit, need not wake the owner.
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    pollfd ready{owner.ready_fd(), POLLIN, 0};
    if (::poll(&ready, 1, 20) != 1) continue;
    for (auto& request : owner.take_requests()) requests.push_back(std::move(request));
  }
  return requests;
}

// How often the owner's event loop would be woken over `span`.
int wakeups_over(DataFolderClaim& owner, std::chrono::milliseconds span) {
  int wakeups = 0;
  const auto end = std::chrono::steady_clock::now() + span;
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    pollfd ready{owner.ready_fd(), POLLIN, 0};
    // Rounded up, since 0.4 ms cut down to 0 would make poll return at once and the loop spin
    // until the end.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
    if (::poll(&ready, 1, static_cast<int>(left.count())) != 1) continue;
    ++wakeups;
    owner.take_requests();
  }
  return wakeups;
}

void say(const UniqueFd& fd, std::string_view text) {
  // MSG_NOSIGNAL turns a connection the owner has closed into a failed check instead of a SIGPIPE
  // that ends the test program. A failure here leaves only this helper, not the test that called
  // it.
  ASSERT_EQ(::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

bool all_heard_from_owner(const std::vector<UniqueFd>& fds) {
  return std::all_of(fds.begin(), fds.end(), [](const UniqueFd& fd) { return heard_from_owner(fd); });
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  // A failed stat gives 0, which matches none of the modes the tests expect.
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(DataFolderClaim, ALaterStartOnTheFolderAsksItsOwnerToShowTheWindowAndWaitsForTheAnswer) {
  TempDir dir;
  DataFolderClaim owner = claim_as_owner(dir.path);
  auto later = std::async(std::launch::async, [&] {
    return claim_data_folder(dir.path, "launcher/vantorin-2_TIME4711");
  });

  auto request = next_request(owner);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->startup_id(), "launcher/vantorin-2_TIME4711");
  // The request is still held and unanswered here, so a later start that ended after merely
  // sending it would be caught.
  EXPECT_EQ(later.wait_for(200ms), std::future_status::timeout) << "ended before the owner answered";
  request->acknowledge();
  EXPECT_TRUE(std::holds_alternative<ShownByOwner>(later.get()));
}

TEST(DataFolderClaim, ARequestLeftUnansweredIsAskedAgain) {
  TempDir dir;
  DataFolderClaim owner = claim_as_owner(dir.path);
  auto later = std::async(std::launch::async, [&] { return claim_data_folder(dir.path, ""); });

  // The request lives only until the end of this statement. The later start then has to connect
  // anew, or the next call finds nothing.
  ASSERT_TRUE(next_request(owner));  // dropped, as by an owner whose window is closing
  auto again = next_request(owner);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->startup_id(), "");
  again->acknowledge();
  EXPECT_TRUE(std::holds_alternative<ShownByOwner>(later.get()));
}

TEST(DataFolderClaim, AnOwnerThatNeverAnswersEndsTheWaitWithAnError) {
  TempDir dir;
  DataFolderClaim owner = claim_as_owner(dir.path);
  // Nothing serves the owner, so no answer can come. The short patience replaces the default of
  // ten seconds.
  EXPECT_THROW(claim_data_folder(dir.path, "", 300ms), std::runtime_error);
}

TEST(DataFolderClaim, AnotherFolderIsClaimedOnItsOwnAndMadePrivate) {
  TempDir dir;
  DataFolderClaim first = claim_as_owner(dir.path / "first");
  // Neither `second` nor `profile` exists yet, so both levels have to be made. The first claim is
  // still held, which shows that a hold covers its own folder only.
  auto second = claim_data_folder(dir.path / "second" / "profile", "");
  EXPECT_TRUE(std::holds_alternative<DataFolderClaim>(second));
  EXPECT_EQ(mode_of(dir.path / "second" / "profile"), 0700);
  EXPECT_EQ(mode_of(dir.path / "second" / "profile" / "instance.socket") & 0777, 0600);
}

TEST(DataFolderClaim, AStartAfterTheOwnerDiedTakesTheFolderOver) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The owner is a separate process so that it can be killed without any cleanup of its own. The
  // child leaves through _exit alone, as a normal return would run the TempDir destructor and
  // delete the folder under the parent.
  pid_t owner = ::fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    auto claim = claim_data_folder(dir.path, "");
    char held = std::holds_alternative<DataFolderClaim>(claim) ? 'y' : 'n';
    if (::write(ready[1], &held, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char held = 0;
  // Waits until the child has tried its claim. The parent's copy of the write end is closed first,
  // so a child that dies early gives 0 here instead of a wait without end.
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(held, 'y');
  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  // The successor thus meets a leftover socket file that nobody listens on, and the request below
  // shows that its own socket works in spite of it.
  ASSERT_TRUE(fs::exists(dir.path / "instance.socket")) << "the dead owner's socket is gone";

  DataFolderClaim successor = claim_as_owner(dir.path);
  auto later = std::async(std::launch::async, [&] { return claim_data_folder(dir.path, ""); });
  auto request = next_request(successor);
  ASSERT_TRUE(request);
  request->acknowledge();
  EXPECT_TRUE(std::holds_alternative<ShownByOwner>(later.get()));
}

TEST(DataFolderClaim, OfStartsAtTheSameMomentExactlyOneHoldsTheFolderAndShowsItForTheOthers) {
  TempDir dir;
  constexpr int kStarts = 8;
  // Holds every thread back until all eight have arrived. This needs std::launch::async: a
  // deferred start would never arrive, and the others would wait for good.
  std::latch go(kStarts);
  std::vector<std::future<bool>> held;
  for (int i = 0; i < kStarts; ++i) {
    held.push_back(std::async(std::launch::async, [&] {
      go.arrive_and_wait();
      auto result = claim_data_folder(dir.path, "");
      auto* claim = std::get_if<DataFolderClaim>(&result);
      if (claim == nullptr) return false;
      // The holder answers the seven others one at a time. When several requests arrive together,
      // next_request drops all but one, and those starts ask again in a later round.
      for (int answered = 0; answered < kStarts - 1; ++answered) {
        auto request = next_request(*claim);
        if (!request) break;
        request->acknowledge();
      }
      return true;
    }));
  }
  int holders = 0;
  // get also rethrows what a start threw, so one that ran out of patience fails the test.
  for (auto& start : held) holders += start.get() ? 1 : 0;
  EXPECT_EQ(holders, 1);
}

TEST(DataFolderClaim, ARequestIsReadAsItsBytesArriveWhileSilentConnectionsWaitTheirSecond) {
  TempDir dir;
  DataFolderClaim owner = claim_as_owner(dir.path);
  // Taken before any connection exists. The owner counts each second from its accepting, which
  // comes later, so the time measured at the end falls below 1 s only if a connection was closed
  // early.
  const auto connecting = std::chrono::steady_clock::now();
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(connect_to(dir.path));
  UniqueFd later = connect_to(dir.path);
  ASSERT_TRUE(later);

  say(later, "show launcher/");
  // These 100 ms also serve the owner, so the first half is read and kept before the second is
  // sent.
  EXPECT_FALSE(next_request(owner, 100ms)) << "taken before its line was whole";
  say(later, "vantorin-2\n");
  auto request = next_request(owner);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->startup_id(), "launcher/vantorin-2");
  request->acknowledge();
  char answer[16] = {};
  // Six bytes are "shown" and its line break; the zeroed rest of the array ends the string for the
  // comparison below.
  EXPECT_EQ(::recv(later.get(), answer, sizeof answer, 0), 6);
  EXPECT_STREQ(answer, "shown\n");

  EXPECT_TRUE(serve_until(owner, [&] { return all_heard_from_owner(silent); }).empty());
  EXPECT_TRUE(all_heard_from_owner(silent)) << "a silent connection is kept past its time";
  EXPECT_GE(std::chrono::steady_clock::now() - connecting, 1s) << "a silent connection was given up early";
}

TEST(DataFolderClaim, WhatIsNotARequestIsDroppedAndTheRequestsAfterItAreAnswered) {
  TempDir dir;
  DataFolderClaim owner = claim_as_owner(dir.path);
  struct Case {
    std::string text;
    bool then_close;
  };
  // Each fails in its own way: a whole line that asks for nothing, 5005 bytes with no line break
  // against a default limit of 4096, and an end of stream in mid-line.
  const Case cases[] = {
      {"hello\n", false},
      {"show " + std::string(5000, 'a'), false},  // longer than any request
      {"show launcher/1", true},                  // ends before its line does
  };
  std::vector<UniqueFd> peers;
  for (const Case& c : cases) {
    peers.push_back(connect_to(dir.path));
    say(peers.back(), c.text);
    // Closes only the sending side, so this end could still receive an answer if the owner wrongly
    // sent one.
    if (c.then_close) ::shutdown(peers.back().get(), SHUT_WR);
  }
  UniqueFd later = connect_to(dir.path);
  say(later, "show \x01\x02\n");  // no startup id: answered without one

  auto request = next_request(owner);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->startup_id(), "");
  EXPECT_TRUE(serve_until(owner, [&] { return all_heard_from_owner(peers); }).empty());
  for (std::size_t i = 0; i < peers.size(); ++i) {
    char byte = 0;
    // heard_from_owner is true for an answer as well as for a close, so this tells them apart: 0
    // or an error means closed, 1 means a byte was sent.
    EXPECT_LE(::recv(peers[i].get(), &byte, 1, MSG_DONTWAIT), 0) << "answered: " << cases[i].text.substr(0, 20);
  }
}

// More connections than the owner reads at once wait in the socket's queue;
// the owner is not woken for them until it has room, and a real later start
// made during the flood is answered once the silent ones' time is up.
TEST(DataFolderClaim, AFloodOfSilentConnectionsNeitherSpinsTheOwnerNorKeepsALaterStartOut) {
  TempDir dir;
  DataFolderClaim owner = claim_as_owner(dir.path);
  std::vector<UniqueFd> flood;
  for (int i = 0; i < 300; ++i) {
    // Without SOCK_NONBLOCK, connect would wait for room once the queue is full; with it the call
    // fails and ends the loop.
    UniqueFd fd = connect_to(dir.path, SOCK_NONBLOCK);
    if (!fd) break;
    flood.push_back(std::move(fd));
    pollfd ready{owner.ready_fd(), POLLIN, 0};
    // Served between connections, the owner goes on accepting until its slots are full, and only
    // then does the queue fill up.
    if (::poll(&ready, 1, 0) == 1) owner.take_requests();
  }
  ASSERT_LT(flood.size(), 300u) << "the owner took every connection offered";
  EXPECT_GT(flood.size(), 16u) << "the owner read no more than the socket's queue holds";
  EXPECT_LT(wakeups_over(owner, 300ms), 30) << "woken again and again while it has no room";

  auto later = std::async(std::launch::async, [&] { return claim_data_folder(dir.path, "launcher/3"); });
  // Longer than the later start's own ten seconds of patience, since silent connections must time
  // out first.
  auto request = next_request(owner, 15s);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->startup_id(), "launcher/3");
  request->acknowledge();
  EXPECT_TRUE(std::holds_alternative<ShownByOwner>(later.get()));
}

// The process's other descriptors set the bound of what it can accept. Out
// of them, the owner tries again a moment later rather than being woken at
// once by the same waiting peer, and answers it once it can.
TEST(DataFolderClaim, AnOwnerOutOfDescriptorsWaitsAMomentAndAnswersOnceItCan) {
  TempDir dir;
  DataFolderClaim owner = claim_as_owner(dir.path);
  UniqueFd later = connect_to(dir.path);
  say(later, "show launcher/4\n");

  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // open returns the lowest free number. If that is 9, a limit of 9 allows only 0 to 8, all in
  // use, so the owner's next accept must fail while its open descriptors keep working.
  const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit none_left = before;
  // Only the soft limit is lowered, so it can be raised again without privileges.
  none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_left), 0);
  const int wakeups = wakeups_over(owner, 300ms);
  // Restored before anything is checked, so that a failure is not reported while the process is
  // out of descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  // With a pause of 100 ms after each failed accept, about four wake-ups fit into the 300 ms.
  EXPECT_LT(wakeups, 30) << "woken again and again by the peer it cannot accept";

  auto request = next_request(owner);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->startup_id(), "launcher/4");
}

TEST(DataFolderClaim, APeerRunningAsAnotherUserIsNotServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempDir dir;
  DataFolderClaim owner = claim_as_owner(dir.path);
  // Open to all, as between the socket's making and its locking down.
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  // With the file modes out of the way, only the owner's check of the peer's user can turn the
  // stranger down.
  ASSERT_EQ(::chmod((dir.path / "instance.socket").c_str(), 0666), 0);
  pid_t stranger = ::fork();
  ASSERT_GE(stranger, 0);
  if (stranger == 0) {
    // The group goes first: once the user has changed, the process may no longer change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    UniqueFd fd = connect_to(dir.path);
    const std::string_view request = "show stranger\n";
    if (!fd) ::_exit(3);
    // The owner may have closed the connection already: then the request
    // cannot be sent, and is not answered either.
    [[maybe_unused]] auto sent = ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    char byte = 0;
    // Closed unanswered: 0 (or a reset); an answer is a byte.
    ::_exit(::recv(fd.get(), &byte, 1, 0) == 1 ? 1 : 0);
  }
  bool ended = false;
  int status = 0;
  auto requests = serve_until(owner, [&] {
    // `ended` keeps waitpid from being called again for a child already reaped, which would fail.
    if (!ended && ::waitpid(stranger, &status, WNOHANG) == stranger) ended = true;
    return ended;
  });
  if (!ended) {
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, &status, 0);
  }
  EXPECT_TRUE(requests.empty());
  // A stranger that had to be killed did not exit by itself, and fails here before its status is
  // read as an exit code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: could not change user, 3: could not connect";
}

}  // namespace
}  // namespace vt
