// The update commands against a loopback update service whose packages are
// signed by the minisign tool with a throw-away key made for the test.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/tests/desktop_test_app.h"
#include "commands/desktop.h"
#include "core/app_state.h"
#include "update/minisign.h"
#include "update/updater.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Not istreambuf_iterator: GCC 12's optimiser flags a null dereference
  // inside it that cannot happen.
  std::ostringstream text;
  // A file that is empty or cannot be opened gives an empty string, so the failure shows in the
  // comparison that follows.
  text << in.rdbuf();
  return text.str();
}

void spit(const fs::path& path, const std::string& content) {
  // The temporary stream closes at the end of the statement, so the content is in the file before
  // a later command reads it.
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Gives the raw status of std::system, which is 0 when the command ran and exited with 0; callers
// compare with just that.
int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string base64(const std::string& text) {
  static constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    // The casts go through unsigned char because a plain char above 127 may be negative, and its
    // sign bits would spill over the other two bytes.
    auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << 16 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8 |
             static_cast<unsigned char>(text[i + 2]);
    // The 24 bits are read as four groups of six from the top: "Man" is 0x4D616E, the groups are
    // 19, 22, 5 and 46, and the text is "TWFu".
    for (int k = 3; k >= 0; --k) out += kTable[(n >> (6 * k)) & 63];
  }
  // One or two bytes are left over. "M" gives groups 19 and 16 and two pads, "TQ=="; "Ma" gives
  // 19, 22 and 4 and one pad, "TWE=".
  if (i < text.size()) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << 16;
    if (i + 1 < text.size()) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8;
    out += kTable[(n >> 18) & 63];
    out += kTable[(n >> 12) & 63];
    out += i + 1 < text.size() ? kTable[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A key pair made with the minisign tool, and signing through it.
class Signer {
 public:
  explicit Signer(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    // -W makes a key without a password, so the tool does not stop to ask for one. The folder has
    // to exist first, as both key files are written into it.
    EXPECT_EQ(sh("minisign -G -W -p " + (dir_ / "key.pub").string() + " -s " + (dir_ / "key.sec").string()), 0);
  }
  // The configured form: the key file in base64.
  std::string pubkey() const { return base64(slurp(dir_ / "key.pub")); }
  // The .minisig text of `content`; `legacy` signs the file itself ("Ed"),
  // otherwise its BLAKE2b hash ("ED").
  std::string sign(const std::string& content, bool legacy = false) const {
    // Each call reuses this name, so the signature file is replaced every time and its text has to
    // be read back before the next call.
    auto file = dir_ / "payload";
    spit(file, content);
    EXPECT_EQ(sh("minisign -S -W -s " + (dir_ / "key.sec").string() + (legacy ? " -l" : "") +
                 " -t 'vantorin test release' -m " + file.string()),
              0);
    return slurp(dir_ / "payload.minisig");
  }

 private:
  fs::path dir_;
};

// What the service offers. Unset `notes` leave the field out of the manifest. `signature` belongs
// to `package` even when other bytes are served in its place.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string package;
  std::string signature;
};

// A loopback server with one route for manifests and one for packages, answering on its own thread
// while the test changes what it offers. Each path asked for is logged, so that tests can also
// show that no request was made.
class UpdateService {
 public:
  UpdateService() {
    // One request per connection, so a finished client does not keep a server thread waiting for
    // its next request.
    server_.set_keep_alive_max_count(1);
    server_.Get(R"(/api/v1/updates/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Logged before the answer is chosen, so refused requests count too. A status other than 200
      // wins over a raw manifest, which wins over the release; with none of them the answer is
      // 204, no update.
      asked_.push_back(req.path);
      if (status_ != 200) {
        res.status = status_;
        return;
      }
      if (!raw_manifest_.empty()) {
        res.set_content(raw_manifest_, "application/json");
        return;
      }
      if (!release_) {
        res.status = 204;
        return;
      }
      nlohmann::json manifest = {
          {"version", release_->version},
          {"pub_date", "2026-12-01T12:00:00Z"},
          {"platforms",
           {{platform_, {{"url", base() + "/pkg/" + release_->version}, {"signature", release_->signature}}}}}};
      if (release_->notes) manifest["notes"] = *release_->notes;
      res.set_content(manifest.dump(), "application/json");
    });
    server_.Get(R"(/pkg/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::string package;
      // The hook is taken out under the lock but called after it. It offers a release and runs a
      // check, which both need `mutex_`, so a call inside the block would deadlock. The package is
      // copied before the hook runs, so this reply keeps the bytes of the release offered when the
      // request came.
      std::function<void()> during;
      {
        std::lock_guard lock(mutex_);
        asked_.push_back(req.path);
        if (!release_) {
          res.status = 404;
          return;
        }
        package = served_package_.value_or(release_->package);
        // The exchange empties the hook, so a second download that follows from the first runs
        // undisturbed.
        during = std::exchange(during_next_download_, nullptr);
      }
      if (during) during();
      res.set_content(package, "application/octet-stream");
    });
    // The system picks a free port. Binding happens before the thread starts, so base() is right
    // from then on, and the constructor returns only once the server is running.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~UpdateService() {
    // The order matters: the thread leaves its listening loop only after stop(), so joining first
    // would wait for ever.
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void offer(Release release) {
    std::lock_guard lock(mutex_);
    release_ = std::move(release);
    // A new offer drops the replacement package, so serve_package() has to come after offer().
    served_package_.reset();
  }
  // Replaces only the bytes sent. The manifest keeps the signature of the offered package, which
  // is how a test gets a mismatch.
  void serve_package(std::string content) {
    std::lock_guard lock(mutex_);
    served_package_ = std::move(content);
  }
  void set_status(int status) { status_ = status; }
  // Runs once while the next package download is in progress, before its
  // bytes are sent.
  void during_next_download(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    during_next_download_ = std::move(fn);
  }
  void set_raw_manifest(std::string text) { raw_manifest_ = std::move(text); }
  void set_platform(std::string platform) { platform_ = std::move(platform); }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::optional<Release> release_;
  std::optional<std::string> served_package_;
  std::function<void()> during_next_download_;
  std::vector<std::string> asked_;
  std::atomic<int> status_{200};
  std::string raw_manifest_;
  std::string platform_ = "linux-" + machine_arch();
};

// Runs check, download and apply against the loopback service and turns each outcome into one
// string, errors included, so a test compares plain texts. The key pair is made once for the whole
// suite; the service, the program folder and the update state are new for each test.
class Updates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X's, so it needs an array of its own and not a
    // literal.
    char pattern[] = "/tmp/vt-update-keys-XXXXXX";
    keys_dir_ = new fs::path(::mkdtemp(pattern));
    signer_ = new Signer(*keys_dir_);
  }
  static void TearDownTestSuite() {
    delete signer_;
    // The folder is removed while its path still exists; the path object goes last.
    fs::remove_all(*keys_dir_);
    delete keys_dir_;
  }

  void SetUp() override {
    char pattern[] = "/tmp/vt-update-XXXXXX";
    root_ = ::mkdtemp(pattern);
    program_ = root_ / "bin" / "vantorin";
    fs::create_directories(program_.parent_path());
    spit(program_, "#!/bin/sh\necho old\n");
    fs::permissions(program_, fs::perms(0755));
    // `service_` is already listening when SetUp runs, so its address is known here. Offers are
    // measured against version 0.3.5, and `program_` is the file an install replaces.
    config_ = UpdateConfig{service_.base() + "/api/v1/updates", signer_->pubkey(), "0.3.5", program_, nullptr};
  }
  void TearDown() override { fs::remove_all(root_); }

  Release release(std::string version, std::string package, std::optional<std::string> notes = "Fixes") {
    // Signed first, because the return statement moves the package away.
    std::string signature = signer_->sign(package);
    return Release{std::move(version), std::move(notes), std::move(package), std::move(signature)};
  }
  // "null" stands for no update, as opposed to the JSON text of a found release or an "error: "
  // text.
  std::string check(const std::string& channel = "stable") {
    try {
      auto info = update_check(state_, config_, channel);
      return info ? *info : "null";
    } catch (const UpdateError& e) {
      return std::string("error: ") + e.what();
    }
  }
  std::string download() {
    try {
      update_download(state_, config_);
      return "null";
    } catch (const UpdateError& e) {
      return std::string("error: ") + e.what();
    }
  }
  std::string apply() {
    try {
      update_apply(app_, state_, config_);
    } catch (const UpdateError& e) {
      // A refused install is reported as text, while one that goes through surfaces as
      // RestartRequested, so "restarted" is the answer that means success.
      return std::string("error: ") + e.what();
    } catch (const testing::RestartRequested&) {
      return "restarted";
    }
  }
  // Reads both slots into one text: neither filled is "Idle", a release alone is "Found 0.4.0",
  // and a release with its own package is "Staged 0.4.0 (pkg-1)". The two other texts are expected
  // by no test; they make a broken pairing readable in the failure message.
  std::string slots() {
    auto pending = state_.pending_update.get();
    auto staged = state_.staged_update.get();
    if (!pending && !staged) return "Idle";
    if (pending && !staged) return "Found " + pending->version;
    if (pending && staged && staged->release != *pending) {
      return "package of " + staged->release.version + " staged for " + pending->version;
    }
    if (pending && staged) {
      return "Staged " + pending->version + " (" + std::string(staged->package.begin(), staged->package.end()) + ")";
    }
    return "staged without release";
  }
  // Whatever lies beside the program. An empty list shows that an install, done or refused, left
  // no temporary file behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(program_.parent_path())) {
      if (entry.path() != program_) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  static fs::path* keys_dir_;
  static Signer* signer_;
  UpdateService service_;
  fs::path root_;
  fs::path program_;
  UpdateConfig config_;
  AppState state_;
  testing::DesktopTestApp app_;
};

fs::path* Updates::keys_dir_ = nullptr;
Signer* Updates::signer_ = nullptr;

// A script that prints a word of its own, so a test can run the installed program as well as
// compare its bytes.
const std::string kNew = "#!/bin/sh\necho new\n";

TEST_F(Updates, UnknownTracksAskNothing) {
  // The names must match exactly: one differs in case, one by a trailing space. The refusal comes
  // before any request, which the empty log proves.
  for (const char* channel : {"Stable", "stable ", "nightly", ""}) {
    EXPECT_EQ(check(channel), "error: unknown update track") << channel;
  }
  EXPECT_TRUE(service_.asked().empty());
  EXPECT_EQ(slots(), "Idle");
}

TEST_F(Updates, TrackEndpointHasItsPlaceholdersFilled) {
  // Nothing is offered, so the answer is 204 and "null"; the point of the test is the path that
  // was asked for.
  EXPECT_EQ(check("beta"), "null");
  ASSERT_EQ(service_.asked().size(), 1u);
  EXPECT_EQ(service_.asked()[0], "/api/v1/updates/beta/linux/" + machine_arch() + "/0.3.5");

  // Braces may come plain or percent-encoded, with hex digits in either case: %7B%7B and %7b%7b
  // both count as {{.
  UpdateSettings settings{"https://u.test/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/{{current_version}}",
                          signer_->pubkey(), "0.3.5", "linux", "x86_64", {}, nullptr};
  EXPECT_EQ(UpdateClient(settings).request_url(), "https://u.test/linux/x86_64/0.3.5");
}

TEST_F(Updates, BadEndpoint) {
  config_.base = "https://exa mple.test/api/v1/updates";
  // rfind from position 0 can match only at the start, so the prefix is fixed and the reason after
  // it is left open.
  EXPECT_EQ(check("dev").rfind("error: bad endpoint: ", 0), 0u) << check("dev");
  config_.base = "not an address";
  EXPECT_EQ(check("dev").rfind("error: bad endpoint: ", 0), 0u);
}

// Each step starts in the state the step before it left, so steps cannot be moved or dropped on
// their own. An empty expected answer means that only the start of the service's failure text is
// compared.
TEST_F(Updates, StateMachine) {
  struct Step {
    std::function<std::string()> action;
    std::string answer;
    std::string state;
  };
  // The release is signed while the table is built and captured by value; running the step only
  // offers it.
  auto offer = [&](Release r) {
    return [this, r] {
      service_.offer(r);
      return std::string("offered");
    };
  };
  const std::string dash = "no update staged \xE2\x80\x94 run update_check first";
  // The dash takes three bytes in UTF-8: 17 before it, 3 for it and 23 after it make 43.
  ASSERT_EQ(dash.size(), 43u);
  // What a check finds decides over a staged package: the older 0.3.4 leaves it in place, while
  // 0.4.0 with new notes counts as a find and drops it, so it has to be downloaded again. A
  // failing service leaves it in place too.
  std::vector<Step> steps = {
      {[&] { return download(); }, "error: " + dash, "Idle"},
      {[&] { return apply(); }, "error: no update staged", "Idle"},
      {[&] { return check(); }, "null", "Idle"},  // the service offers nothing (204)
      {offer(release("0.3.5", "same")), "offered", "Idle"},
      {[&] { return check(); }, "null", "Idle"},  // not newer
      {offer(release("0.4.0", "pkg-1", std::nullopt)), "offered", "Idle"},
      {[&] { return check(); }, R"({"version":"0.4.0","notes":""})", "Found 0.4.0"},
      {[&] { return apply(); }, "error: update not downloaded", "Found 0.4.0"},
      {[&] { return download(); }, "null", "Staged 0.4.0 (pkg-1)"},
      {[&] { return download(); }, "null", "Staged 0.4.0 (pkg-1)"},  // no traffic
      {offer(release("0.3.4", "older")), "offered", "Staged 0.4.0 (pkg-1)"},
      {[&] { return check(); }, "null", "Staged 0.4.0 (pkg-1)"},  // stays staged
      {offer(release("0.4.0", "pkg-1", "Notes")), "offered", "Staged 0.4.0 (pkg-1)"},
      {[&] { return check(); }, R"({"version":"0.4.0","notes":"Notes"})", "Found 0.4.0"},  // dropped
      {[&] { return download(); }, "null", "Staged 0.4.0 (pkg-1)"},
      {[&] { service_.set_status(500); return check(); }, "", "Staged 0.4.0 (pkg-1)"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto answer = steps[i].action();
    if (!steps[i].answer.empty()) EXPECT_EQ(answer, steps[i].answer) << "step " << i;
    else EXPECT_EQ(answer.rfind("error: the update service failed: ", 0), 0u) << answer;
    EXPECT_EQ(slots(), steps[i].state) << "step " << i;
  }
  // The repeated download of a staged package asked nothing.
  std::size_t downloads = 0;
  // The comparison adds 1 for each path that starts with "/pkg/". Three downloads succeed but only
  // two reach the service: the first, and the one after the new notes dropped the package.
  for (const auto& path : service_.asked()) downloads += path.rfind("/pkg/", 0) == 0;
  EXPECT_EQ(downloads, 2u);
}

// A check that finds a newer release while a download is in progress: the
// package staged at the end is the new release's, never the old one's.
TEST_F(Updates, CheckDuringDownloadNeverStagesAnotherReleasesPackage) {
  service_.offer(release("0.4.0", "pkg-A"));
  ASSERT_EQ(check(), R"({"version":"0.4.0","notes":"Fixes"})");
  std::string found_meanwhile;
  // Runs while the package of 0.4.0 is being served, so the found release changes under the
  // download. The check inside is a second request, answered while the first is still open.
  service_.during_next_download([&] {
    service_.offer(release("0.5.0", "pkg-B"));
    found_meanwhile = check();
  });
  // One call ends with 0.5.0 staged although it was first sent pkg-A: those bytes were set aside
  // and the newer package fetched.
  EXPECT_EQ(download(), "null");
  EXPECT_EQ(found_meanwhile, R"({"version":"0.5.0","notes":"Fixes"})");
  EXPECT_EQ(slots(), "Staged 0.5.0 (pkg-B)");
  EXPECT_EQ(apply(), "restarted");
  EXPECT_EQ(slurp(program_), "pkg-B");
}

TEST_F(Updates, TamperedPackageIsRefusedAndNothingInstalled) {
  service_.offer(release("1.0.0", kNew));
  ASSERT_EQ(check(), R"({"version":"1.0.0","notes":"Fixes"})");
  // Comes after the offer, which would have cleared it. The manifest still carries the signature
  // of kNew, so the check succeeds and the download is what fails.
  service_.serve_package("#!/bin/sh\nrm -rf /\n");
  auto answer = download();
  EXPECT_EQ(answer, "error: the update was refused: signature verification failed");
  EXPECT_EQ(slots(), "Found 1.0.0");
  // A refused package never reaches the staged slot, so there is nothing to install, and the
  // release stays found.
  EXPECT_EQ(apply(), "error: update not downloaded");
  EXPECT_EQ(slots(), "Found 1.0.0");
  EXPECT_EQ(slurp(program_), "#!/bin/sh\necho old\n");
  EXPECT_TRUE(leftovers().empty());
}

// A package past the limit is never held whole, however well it is signed.
TEST_F(Updates, APackageOverItsLimitIsNotDownloaded) {
  // The configured limit is compared first, since the next line swaps it for one small enough to
  // exceed.
  EXPECT_EQ(configured_update_config().max_package_bytes, kMaxUpdatePackageBytes);
  config_.max_package_bytes = 1024;
  // 19 bytes of script and 1,024 of padding make 1,043, over the limit of 1,024. The signature
  // fits the package, so size is the only ground for refusal.
  service_.offer(release("1.0.0", kNew + std::string(1024, '#')));
  ASSERT_EQ(check(), R"({"version":"1.0.0","notes":"Fixes"})");
  EXPECT_EQ(download(), "error: cannot download the update: reply too large (over 1 KiB)");
  EXPECT_EQ(slots(), "Found 1.0.0");
  EXPECT_EQ(apply(), "error: update not downloaded");
  EXPECT_EQ(slurp(program_), "#!/bin/sh\necho old\n");
}

TEST_F(Updates, InstallReplacesTheProgramAndRestarts) {
  service_.offer(release("1.0.0", kNew));
  ASSERT_EQ(check(), R"({"version":"1.0.0","notes":"Fixes"})");
  ASSERT_EQ(download(), "null");
  EXPECT_EQ(apply(), "restarted");
  EXPECT_EQ(slurp(program_), kNew);
  // The replacement must carry the mode SetUp gave the old program; without the execute bits it
  // could not be started below.
  EXPECT_EQ(fs::status(program_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_TRUE(leftovers().empty());
  FILE* run = ::popen(program_.c_str(), "r");
  ASSERT_NE(run, nullptr);
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, run), nullptr);
  ::pclose(run);
  // fgets keeps the newline, so it is part of the expected text.
  EXPECT_STREQ(line, "new\n");
}

TEST_F(Updates, FailedInstallKeepsBothSlotsAndCanBeRetried) {
  // This folder does not exist yet, so the install has nowhere to write.
  config_.install_path = root_ / "missing" / "vantorin";
  service_.offer(release("1.0.0", kNew));
  ASSERT_EQ(check(), R"({"version":"1.0.0","notes":"Fixes"})");
  ASSERT_EQ(download(), "null");
  EXPECT_EQ(apply().rfind("error: cannot install the update: ", 0), 0u);
  EXPECT_EQ(slots(), "Staged 1.0.0 (" + kNew + ")");
  // With the folder made, the same staged package installs without another check or download.
  fs::create_directories(root_ / "missing");
  EXPECT_EQ(apply(), "restarted");
  EXPECT_EQ(slurp(root_ / "missing" / "vantorin"), kNew);
}

// What `fn` answers when run by a user who cannot write `folder`, as for a
// program the package manager installed: under root, in a child process that
// gives root up (root may write anywhere); otherwise here, with the folder
// made read-only for the while.
std::string without_write_access(const fs::path& folder, const std::function<std::string()>& fn) {
  if (::geteuid() != 0) {
    // Mode 0555 takes away the right to create or rename files in the folder. The mode is put back
    // afterwards, as TearDown has to delete what is inside.
    fs::permissions(folder, fs::perms(0555));
    std::string result = fn();
    fs::permissions(folder, fs::perms(0755));
    return result;
  }
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  // The child works on a copy of the whole test, so whatever `fn` changes in memory is lost with
  // it; only the answer comes back, through the pipe.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    constexpr uid_t kNobody = 65534;
    // The group goes first, because once the user is changed the process may no longer change its
    // group.
    std::string result = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 ? fn() : "root kept";
    // The child then leaves by _exit, which skips destructors and exit handlers, so it neither
    // removes the test's folders nor prints a second report.
    ssize_t written = ::write(fds[1], result.data(), result.size());
    ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string result;
  char chunk[256];
  // Reading ends when the last writing end is closed, which is why the parent closes its own
  // first. Waiting for the child comes after, so that a long answer cannot block it on a full
  // pipe.
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) result.append(chunk, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return result;
}

TEST_F(Updates, ProgramInAFolderTheUserCannotWriteSaysSo) {
  service_.offer(release("1.0.0", kNew));
  ASSERT_EQ(check(), R"({"version":"1.0.0","notes":"Fixes"})");
  ASSERT_EQ(download(), "null");
  // mkdtemp makes the folder for its owner alone. Opened to 0755, the program can be reached by
  // the other user, and the missing write permission is all that stands in the way.
  fs::permissions(root_, fs::perms(0755));
  EXPECT_EQ(without_write_access(program_.parent_path(), [&] { return apply(); }),
            "error: cannot install the update: " + program_.string() +
                " is not writable by this user; a program installed by the package manager is "
                "updated through the package manager");
  EXPECT_EQ(slurp(program_), "#!/bin/sh\necho old\n");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(slots(), "Staged 1.0.0 (" + kNew + ")");
}

TEST_F(Updates, UnusableManifests) {
  struct Case {
    std::string manifest;
    std::string error;
  };
  std::string platform = "linux-" + machine_arch();
  // The cases reach further in turn: text that is no JSON, no version, a version of two numbers
  // where three are needed, a package for another platform only, and an entry for this platform
  // without an address.
  const Case cases[] = {
      {"not json", "error: invalid update manifest: not a JSON object"},
      {R"({"notes":"x"})", "error: invalid update manifest: missing version"},
      {R"({"version":"1.0"})", "error: invalid update manifest: bad version 1.0"},
      {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"x","signature":"y"}}})",
       "error: the release has no package for " + platform},
      {R"({"version":"1.0.0","platforms":{")" + platform + R"(":{"signature":"y"}}})",
       "error: invalid update manifest: missing url for " + platform},
  };
  for (const auto& c : cases) {
    service_.set_raw_manifest(c.manifest);
    EXPECT_EQ(check(), c.error) << c.manifest;
  }
  // No refused manifest may leave a found release behind.
  EXPECT_EQ(slots(), "Idle");
  service_.set_raw_manifest("");
  service_.set_status(404);
  EXPECT_EQ(check(), "error: the update service failed: HTTP status client error (404 Not Found)");
}

TEST_F(Updates, VersionsComparedBySemanticVersioning) {
  // Numbers compare as numbers, so 0.3.10 is above 0.3.5 although it sorts below it as text. A
  // pre-release comes before its release: 0.3.5-beta.1 is older than 0.3.5, while 0.3.6-alpha is
  // newer. Build metadata such as +build.7 does not count.
  const std::pair<const char*, bool> cases[] = {
      {"0.3.5", false},       {"0.3.4", false},          {"0.3.5-beta.1", false},
      {"0.3.6-alpha", true},  {"0.3.10", true},          {"0.3.5+build.7", false},
      {"1.0.0", true},        {"0.10.0", true},
  };
  for (const auto& [version, newer] : cases) {
    // 0.10.0 is offered after 1.0.0 was found and still counts as newer: the measure is the
    // running version, not the last find.
    service_.offer(release(version, "p"));
    std::string answer = check();
    EXPECT_EQ(answer != "null", newer) << version << " -> " << answer;
  }
}

TEST_F(Updates, MinisignAlgorithmsAndTrustedComment) {
  auto key = MinisignPublicKey::parse(signer_->pubkey());
  std::string data = "package bytes";
  auto prehashed = signer_->sign(data);
  auto legacy = signer_->sign(data, true);
  // Were the two texts equal, the checks below would exercise one algorithm twice.
  ASSERT_NE(prehashed, legacy);
  EXPECT_EQ(minisign_verify(key, bytes(data), prehashed), "vantorin test release");
  EXPECT_EQ(minisign_verify(key, bytes(data), legacy), "vantorin test release");
  EXPECT_THROW(minisign_verify(key, bytes("other bytes"), prehashed), MinisignError);
  EXPECT_THROW(minisign_verify(key, bytes("other bytes"), legacy), MinisignError);

  // The trusted comment is covered by the global signature.
  std::string altered = prehashed;
  // Only the comment changes, so the signature over the data still holds and the global one alone
  // must catch it.
  altered.replace(altered.find("vantorin test release"), 8, "VANTORIN");
  // Caught by hand and not with EXPECT_THROW, so that the message can show which of the checks
  // refused it.
  try {
    minisign_verify(key, bytes(data), altered);
    ADD_FAILURE() << "altered trusted comment accepted";
  } catch (const MinisignError& e) {
    EXPECT_STREQ(e.what(), "signature verification failed: the trusted comment was altered");
  }

  // Another key's signature is refused by its key id.
  Signer other(*keys_dir_ / "other");
  // The data is the same and properly signed, so the key is the only difference.
  EXPECT_THROW(minisign_verify(key, bytes(data), other.sign(data)), MinisignError);
  // The key may also be given as the file's text or the bare key line.
  std::string file = slurp(*keys_dir_ / "key.pub");
  EXPECT_EQ(MinisignPublicKey::parse(file).key, key.key);
  // The key line is the second of the file: 42 bytes in base64 are 42 / 3 * 4 = 56 characters,
  // without padding.
  EXPECT_EQ(MinisignPublicKey::parse(file.substr(file.find('\n') + 1, 56)).key, key.key);
}

TEST(UpdateConfigured, BuildSettingsMakeAClient) {
  // These are the program's own settings and not the loopback ones of the fixture. The version
  // expected here has to change together with the program's.
  auto config = configured_update_config();
  EXPECT_EQ(config.current_version, "0.3.5");
  EXPECT_NO_THROW(channel_updater(config, "stable"));
}

}  // namespace
}  // namespace vt
