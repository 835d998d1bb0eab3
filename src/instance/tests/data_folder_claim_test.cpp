#include "instance/data_folder_claim.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vt-claim-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

DataFolderClaim claim_as_owner(const fs::path& folder) {
  auto result = claim_data_folder(folder, "");
  if (!std::holds_alternative<DataFolderClaim>(result)) throw std::logic_error("the folder is held");
  return std::move(std::get<DataFolderClaim>(result));
}

// The next request that reaches the owner, waiting for it at most 5 s.
std::optional<ShowRequest> next_request(DataFolderClaim& owner) {
  pollfd waiting{owner.listening_fd(), POLLIN, 0};
  if (::poll(&waiting, 1, 5000) != 1) return std::nullopt;
  return owner.take_request();
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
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
  EXPECT_EQ(later.wait_for(200ms), std::future_status::timeout) << "ended before the owner answered";
  request->acknowledge();
  EXPECT_TRUE(std::holds_alternative<ShownByOwner>(later.get()));
}

TEST(DataFolderClaim, ARequestLeftUnansweredIsAskedAgain) {
  TempDir dir;
  DataFolderClaim owner = claim_as_owner(dir.path);
  auto later = std::async(std::launch::async, [&] { return claim_data_folder(dir.path, ""); });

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
  EXPECT_THROW(claim_data_folder(dir.path, "", 300ms), std::runtime_error);
}

TEST(DataFolderClaim, AnotherFolderIsClaimedOnItsOwnAndMadePrivate) {
  TempDir dir;
  DataFolderClaim first = claim_as_owner(dir.path / "first");
  auto second = claim_data_folder(dir.path / "second" / "profile", "");
  EXPECT_TRUE(std::holds_alternative<DataFolderClaim>(second));
  EXPECT_EQ(mode_of(dir.path / "second" / "profile"), 0700);
  EXPECT_EQ(mode_of(dir.path / "second" / "profile" / "instance.socket") & 0777, 0600);
}

TEST(DataFolderClaim, AStartAfterTheOwnerDiedTakesTheFolderOver) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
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
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(held, 'y');
  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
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
  std::latch go(kStarts);
  std::vector<std::future<bool>> held;
  for (int i = 0; i < kStarts; ++i) {
    held.push_back(std::async(std::launch::async, [&] {
      go.arrive_and_wait();
      auto result = claim_data_folder(dir.path, "");
      auto* claim = std::get_if<DataFolderClaim>(&result);
      if (claim == nullptr) return false;
      for (int answered = 0; answered < kStarts - 1; ++answered) {
        auto request = next_request(*claim);
        if (!request) break;
        request->acknowledge();
      }
      return true;
    }));
  }
  int holders = 0;
  for (auto& start : held) holders += start.get() ? 1 : 0;
  EXPECT_EQ(holders, 1);
}

}  // namespace
}  // namespace vt
