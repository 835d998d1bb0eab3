// The saved-password store against a real Secret Service: gnome-keyring on
// a private session bus.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "app/registry.h"
#include "base/tests/desktop_test_app.h"
#include "base/tests/session_bus.h"
#include "keyring/credentials.h"

namespace vt {
namespace {

// gtest calls SetUp once before the first test and TearDown once after the last, so the tests
// share one session and one keyring.
class KeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The session comes first because the keyring is started through it.
    session_ = std::make_unique<testing::PrivateSession>();
    session_->start_keyring();
  }
  void TearDown() override { session_.reset(); }

 private:
  std::unique_ptr<testing::PrivateSession> session_;
};

// The registration has to run before the tests do, which the initialiser of a namespace-scope
// variable achieves. gtest owns the environment from then on, so nothing here deletes it.
[[maybe_unused]] auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

const std::string kServer = "https://music.example.org";

// Some tests leave their items in the shared keyring, so each test uses user names of its own.
TEST(Credentials, LoadBeforeSaveAndAfterClearIsNone) {
  EXPECT_EQ(credentials_load(kServer, "nobody"), std::nullopt);
  credentials_save(kServer, "carol", "s3cret");
  EXPECT_EQ(credentials_load(kServer, "carol"), "s3cret");
  credentials_clear(kServer, "carol");
  EXPECT_EQ(credentials_load(kServer, "carol"), std::nullopt);
  EXPECT_NO_THROW(credentials_clear(kServer, "carol"));  // a second clear is no error
}

TEST(Credentials, SecondSaveWins) {
  credentials_save(kServer, "dave", "first");
  credentials_save(kServer, "dave", "second ünïcode");
  EXPECT_EQ(credentials_load(kServer, "dave"), "second ünïcode");
}

TEST(Credentials, PairsAreSeparateItems) {
  credentials_save(kServer, "erin", "on-one");
  credentials_save("https://other.example.org", "erin", "on-other");
  credentials_save(kServer, "frank", "frank-pw");
  EXPECT_EQ(credentials_load(kServer, "erin"), "on-one");
  EXPECT_EQ(credentials_load("https://other.example.org", "erin"), "on-other");

  // Clearing must match server and user name together: the same user elsewhere and another user
  // here both keep their items.
  credentials_clear(kServer, "erin");
  EXPECT_EQ(credentials_load(kServer, "erin"), std::nullopt);
  EXPECT_EQ(credentials_load("https://other.example.org", "erin"), "on-other");
  EXPECT_EQ(credentials_load(kServer, "frank"), "frank-pw");
}

TEST(Credentials, EmptyAndBinaryPasswordsRoundTrip) {
  // An empty password is still an item, so loading gives an empty string and not nullopt.
  credentials_save(kServer, "gina", "");
  EXPECT_EQ(credentials_load(kServer, "gina"), std::string());
  // The length of 3 keeps the bytes from the NUL on; without it the string would end after "a".
  std::string with_nul("a\0b", 3);
  credentials_save(kServer, "hank", with_nul);
  EXPECT_EQ(credentials_load(kServer, "hank"), with_nul);
}

TEST(Credentials, NamesThatWouldCollideAreRefused) {
  // The five bytes are "ivy", a NUL and "x". Cut at the NUL the name would be "ivy", so the load
  // that follows checks that nothing was stored under it.
  EXPECT_THROW(credentials_save(kServer, std::string("ivy\0x", 5), "pw"), KeyringError);
  EXPECT_EQ(credentials_load(kServer, "ivy"), std::nullopt);
}

TEST(Credentials, CommandsThroughTheRegistry) {
  testing::DesktopTestApp app;  // no shared state needed
  // The handler answers through a callback; the promise turns that into a blocking call that
  // returns the result.
  auto invoke = [&](const std::string& name, nlohmann::json args) {
    std::promise<CommandResult> done;
    auto answer = done.get_future();
    invoke_handler(app, Invocation{name, std::move(args), [&done](CommandResult r) { done.set_value(std::move(r)); }});
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return answer.get();
  };
  nlohmann::json pair = {{"server", kServer}, {"username", "jo"}};
  // Results are compared as JSON text, where null means no stored password.
  EXPECT_EQ(invoke("credentials_load", pair).text(), "null");
  auto with_password = pair;
  // The quote inside the password shows that the loaded text is escaped as JSON.
  with_password["password"] = "p\"w";
  EXPECT_EQ(invoke("credentials_save", with_password).text(), "null");
  EXPECT_EQ(invoke("credentials_load", pair).text(), R"("p\"w")");
  EXPECT_EQ(invoke("credentials_clear", pair).text(), "null");
  EXPECT_EQ(invoke("credentials_clear", pair).text(), "null");
  EXPECT_EQ(invoke("credentials_load", pair).text(), "null");
  EXPECT_TRUE(invoke("credentials_save", pair).is_error());  // no password: argument error
}

}  // namespace
}  // namespace vt
