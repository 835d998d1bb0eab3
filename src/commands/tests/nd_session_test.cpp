// Signing in and the signed cover address, through the command registry
// against a local server that checks the salted token like Navidrome does.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "app/registry.h"
#include "base/tests/desktop_test_app.h"
#include "core/app_state.h"
#include "navidrome/client.h"
#include "net/tests/support/test_server.h"

namespace vt {
namespace {

using testing::TestReply;
using testing::TestRequest;
using testing::TestServer;

// A Subsonic server with one account.
TestReply subsonic(const TestRequest& r, const std::string& user, const std::string& password) {
  // The salt is the caller's own choice, so the expected token is worked out from the account's
  // password and whatever `s` arrived. The test for `s` must stay ahead of the dereference: a
  // request without one is refused instead of reading an empty optional.
  bool authentic = r.query_value("u") == user && r.query_value("s") &&
                   r.query_value("t") == subsonic_token(password, *r.query_value("s"));
  if (!authentic) {
    // The refusal travels in the body: `status` says failed, and `message` is the text the tests
    // expect back after "server error: ".
    return TestReply::json(
        R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":40,"message":"Wrong username or password"}}})");
  }
  return TestReply::json(R"({"subsonic-response":{"status":"ok","version":"1.16.1"}})");
}

class NdSession : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture, so no sign-in carries over from one test to the next.
  void SetUp() override {
    state_ = std::make_shared<AppState>();
    app_.manage(state_);
  }

  // The command's JSON text, or "! " and its error text.
  std::string invoke(const std::string& name, nlohmann::json args) {
    std::promise<CommandResult> done;
    auto answer = done.get_future();
    bool known = invoke_handler(app_, Invocation{name, std::move(args), [&done](CommandResult r) {
                                                   done.set_value(std::move(r));
                                                 }});
    EXPECT_TRUE(known);
    // A timeout only records a failure; get() below still blocks until the answer comes. That
    // matters because the callback holds `done` by reference and it must outlive the call.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    CommandResult result = answer.get();
    return result.is_error() ? "! " + result.text() : result.text();
  }

  std::string cover(const std::string& id = "al-1", std::uint32_t size = 300) {
    auto text = invoke("nd_cover_url", {{"id", id}, {"size", size}});
    // Errors pass through with their mark so that tests can compare them. A success is a JSON
    // string, and parsing it takes off the quotes and escapes.
    if (text.rfind("! ", 0) == 0) return text;
    return nlohmann::json::parse(text).get<std::string>();
  }

  testing::DesktopTestApp app_;
  std::shared_ptr<AppState> state_;
  TestServer alpha_{[](const TestRequest& r) { return subsonic(r, "ann", "right"); }};
  // The non-ASCII letter makes the sign-in depend on the password's bytes reaching the token
  // unchanged.
  TestServer beta_{[](const TestRequest& r) { return subsonic(r, "bob", "other pässword"); }};
};

TEST_F(NdSession, CoverAddressNeedsASignIn) {
  EXPECT_EQ(cover(), "! not logged in");
}

TEST_F(NdSession, SignInInstallsTheClientOnlyOnSuccess) {
  // The extra slashes must be gone from the stored address: the cover prefix checked below has
  // `/rest` directly after the host and port.
  EXPECT_EQ(invoke("nd_login", {{"server", alpha_.url("///")}, {"username", "ann"}, {"password", "right"}}), "null");
  std::string first = cover("al-1", 300);
  std::string second = cover("al-1", 300);
  // With the prefix and suffix below fixed, two calls with equal arguments can differ only in the
  // token and salt part.
  EXPECT_NE(first, second);
  for (const auto& url : {first, second}) {
    EXPECT_EQ(url.rfind(alpha_.url("/rest/getCoverArt?u=ann&t="), 0), 0u) << url;
    EXPECT_TRUE(url.ends_with("&v=1.16.1&c=Vantorin&f=json&id=al-1&size=300")) << url;
  }
  EXPECT_TRUE(cover("x", 0).ends_with("&id=x&size=0"));
  // Zero and 4294967295, the ends of the 32-bit unsigned range, go into the address as given.
  EXPECT_TRUE(cover("x", 4294967295u).ends_with("&id=x&size=4294967295"));

  // Failed sign-ins leave the first client current.
  EXPECT_EQ(invoke("nd_login", {{"server", beta_.url()}, {"username", "bob"}, {"password", "wrong"}}),
            "! server error: Wrong username or password");
  EXPECT_EQ(invoke("nd_login", {{"server", "localhost:4533"}, {"username", "bob"}, {"password", "x"}}),
            "! network error: builder error");
  EXPECT_EQ(invoke("nd_login", {{"server", "/"}, {"username", "bob"}, {"password", "x"}}),
            "! unexpected response: invalid server url: relative URL without a base");
  EXPECT_EQ(cover().rfind(alpha_.url("/rest/getCoverArt?u=ann&"), 0), 0u);

  // A later successful sign-in replaces it.
  EXPECT_EQ(invoke("nd_login", {{"server", beta_.url()}, {"username", "bob"}, {"password", "other pässword"}}),
            "null");
  EXPECT_EQ(cover().rfind(beta_.url("/rest/getCoverArt?u=bob&"), 0), 0u);
  // The ping carried no pairs of its own and never the password.
  for (const auto& request : beta_.requests()) {
    EXPECT_EQ(request.path(), "/rest/ping");
    // The six are u, t, s, v, c and f. Building a cover address sends nothing, so both requests
    // here are sign-ins.
    EXPECT_EQ(request.query_pairs().size(), 6u);
    // Only the tail is searched for, since `ä` would be percent-encoded in a target while `ssword`
    // would stay readable.
    EXPECT_EQ(request.target.find("ssword"), std::string::npos);
  }
}

// Start-up's saved sign-in can still be waiting for a slow server when the
// user signs in to another one through the form; its late answer must not
// take the account back.
TEST_F(NdSession, ASignInOvertakenByALaterOneLeavesTheLaterCurrent) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TestServer slow{[released](const TestRequest& r) {
    released.wait();
    return subsonic(r, "ann", "right");
  }};
  std::promise<CommandResult> first_done;
  auto first = first_done.get_future();
  nlohmann::json slow_login = {{"server", slow.url()}, {"username", "ann"}, {"password", "right"}};
  // Called directly because the fixture's invoke() would wait for an answer that is held back
  // until `release` is set.
  ASSERT_TRUE(invoke_handler(app_, Invocation{"nd_login", std::move(slow_login), [&first_done](CommandResult r) {
                                                first_done.set_value(std::move(r));
                                              }}));
  while (slow.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // The slow server has the first ping by now, so that sign-in is certainly under way when this
  // one starts and finishes.
  EXPECT_EQ(invoke("nd_login", {{"server", beta_.url()}, {"username", "bob"}, {"password", "other pässword"}}),
            "null");
  release.set_value();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  CommandResult late = first.get();
  // The slow server accepts ann's password, so this error can come only from having been
  // overtaken.
  EXPECT_TRUE(late.is_error());
  EXPECT_EQ(late.text(), "a later sign-in replaced this one");
  EXPECT_EQ(cover().rfind(beta_.url("/rest/getCoverArt?u=bob&"), 0), 0u);
}

TEST_F(NdSession, ArgumentsAreCheckedBeforeTheBody) {
  // Signing in first rules out "not logged in" as the reason for the cover error below.
  EXPECT_EQ(invoke("nd_login", {{"server", alpha_.url()}, {"username", "ann"}, {"password", "right"}}), "null");
  EXPECT_EQ(invoke("nd_cover_url", {{"id", "al-1"}, {"size", -1}}).rfind("! ", 0), 0u);
  EXPECT_EQ(invoke("nd_login", {{"server", alpha_.url()}, {"username", "ann"}}).rfind("! ", 0), 0u);
  // The one request is the successful sign-in; the call lacking a password never reached the
  // server.
  EXPECT_EQ(alpha_.request_count(), 1u);
}

}  // namespace
}  // namespace vt
