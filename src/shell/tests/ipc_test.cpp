/*
 * Follows a call from the page through its stages: the page's address is checked, the message is
 * read against a secret token, a built-in action runs, and the result becomes reply text. The
 * built-in tests go through the helper call(), which runs one action against a recording target
 * and returns both the answer and the log. An action that is refused must therefore show an error
 * and an empty log. URL schemes and the command line switches are checked on their own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/command.h"
#include "shell/ipc.h"
#include "shell/options.h"

namespace vt {
namespace {

TEST(Ipc, OnlyTheApplicationsOwnPagesCount) {
  EXPECT_TRUE(is_app_page_uri("app://localhost/"));
  EXPECT_TRUE(is_app_page_uri("app://localhost/index.html"));
  for (const char* uri : {"app://localhost", "app://localhost.evil/", "app://localhostx/",
                          "app://other/", "https://localhost/", "data:text/html,x",
                          "about:blank", "APP://localhost/", ""}) {
    EXPECT_FALSE(is_app_page_uri(uri)) << uri;
  }
}

TEST(Ipc, PageCallsCarryTheTokenANameAndArguments) {
  const std::string token = new_call_token();
  EXPECT_EQ(token.size(), 32U);
  EXPECT_NE(token, new_call_token());

  // The message holds the token under "t", the command name under "c" and the arguments under "a".
  // The raw string is cut open to splice in the token, which is new on each run.
  auto call = read_page_call(R"({"t":")" + token + R"(","c":"nd_get_album","a":{"id":"7"}})", token);
  ASSERT_TRUE(std::holds_alternative<PageCall>(call));
  EXPECT_EQ(std::get<PageCall>(call).name, "nd_get_album");
  EXPECT_EQ(std::get<nlohmann::json>(std::get<PageCall>(call).payload), nlohmann::json({{"id", "7"}}));

  // No arguments at all read as an empty object; raw bytes come as base64.
  auto bare = read_page_call(R"({"t":")" + token + R"(","c":"player_status"})", token);
  EXPECT_EQ(std::get<nlohmann::json>(std::get<PageCall>(bare).payload), nlohmann::json::object());
  // Bytes travel under "r" instead of "a". The base64 text AQL/ stands for the values 0, 16, 11
  // and 63 of six bits each, which regroup into the bytes 1, 2 and 255.
  auto raw = read_page_call(R"({"t":")" + token + R"(","c":"eq_set","r":"AQL/"})", token);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(std::get<PageCall>(raw).payload),
            (std::vector<std::uint8_t>{1, 2, 255}));

  // Without the right token nothing is read, whatever else the message holds.
  const std::vector<std::string> foreign = {
      R"({"c":"player_status"})", R"({"t":"","c":"player_status"})",
      R"({"t":"0123","c":"player_status"})", R"({"t":7,"c":"player_status"})", "[1]", "not json", ""};
  // Covers a missing, empty, wrong and non-string token as well as text that is no JSON object.
  // All of them get the same message, so the answer does not tell which check failed.
  for (const std::string& message : foreign) {
    auto refused = read_page_call(message, token);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused)) << message;
    EXPECT_EQ(std::get<std::string>(refused), "IPC call refused: only the application's own page may call");
  }
  // The right token does not help a call with an empty name.
  EXPECT_TRUE(std::holds_alternative<std::string>(
      read_page_call(R"({"t":")" + token + R"(","c":""})", token)));
  // An empty expected token must not match an empty one in the message, or a page could call
  // before any token was set.
  EXPECT_TRUE(std::holds_alternative<std::string>(read_page_call(R"({"t":"","c":"x"})", "")));
}

// The first character tells the page how to read the rest: "j" for JSON text, "b" for base64. JSON
// text passes through unparsed, which the key order b before a shows. Empty bytes leave the mark
// alone.
TEST(Ipc, RepliesMarkJsonAndBytes) {
  EXPECT_EQ(page_reply_text(CommandResult::null()), "jnull");
  EXPECT_EQ(page_reply_text(CommandResult::json_text(R"({"b":1,"a":2})")), R"(j{"b":1,"a":2})");
  EXPECT_EQ(page_reply_text(CommandResult::bytes({1, 2, 255})), "bAQL/");
  EXPECT_EQ(page_reply_text(CommandResult::bytes({})), "b");
}

// A scheme is returned in lower case, so callers can compare it directly. No colon, nothing before
// the colon, a leading digit or a space inside give no scheme.
TEST(Ipc, UrlSchemes) {
  EXPECT_EQ(url_scheme("https://example.com"), "https");
  EXPECT_EQ(url_scheme("MAILTO:someone@example.com"), "mailto");
  EXPECT_EQ(url_scheme("tel:+4912345"), "tel");
  EXPECT_EQ(url_scheme("/etc/passwd"), std::nullopt);
  EXPECT_EQ(url_scheme(":nothing"), std::nullopt);
  EXPECT_EQ(url_scheme("1http://x"), std::nullopt);
  EXPECT_EQ(url_scheme("java script:alert(1)"), std::nullopt);
}

// Stands in for the real window and opener: each action leaves one line in the log, so a test can
// tell both that it ran and with what argument.
class FakeTarget : public BuiltinTarget {
 public:
  std::vector<std::string> log;
  void set_title(const std::string& title) override { log.push_back("title:" + title); }
  void minimize() override { log.emplace_back("minimize"); }
  void toggle_maximize() override { log.emplace_back("toggle-maximize"); }
  void close() override { log.emplace_back("close"); }
  void start_dragging() override { log.emplace_back("drag"); }
  void open_url(const std::string& url, Responder responder) override {
    log.push_back("open:" + url);
    // Opening a URL is answered by the target itself, not by run_builtin's caller. Without this
    // answer the count in call() would stay at zero.
    responder(CommandResult::null());
  }
  void restart() override { log.emplace_back("restart"); }
};

struct Outcome {
  std::optional<CommandResult> result;
  std::vector<std::string> log;
};

// Runs one built-in action and collects what it did. The responder writes to locals by reference,
// so it has to be called before run_builtin returns, and exactly once, which the counter checks
// for refusals as well as successes.
Outcome call(const std::string& name, const nlohmann::json& args = nlohmann::json::object(),
             std::string window = "main") {
  FakeTarget target;
  BuiltinScope scope{&app_config(), std::move(window), true, true};
  Outcome out;
  int answers = 0;
  run_builtin(scope, target, name, args, [&](CommandResult r) {
    ++answers;
    out.result = std::move(r);
  });
  EXPECT_EQ(answers, 1) << name;
  out.log = target.log;
  return out;
}

TEST(Builtins, GrantedActionsRun) {
  struct Case {
    const char* name;
    nlohmann::json args;
    const char* logged;
    const char* json;
  };
  // A null in the logged column means the action answers by itself and must not touch the target.
  // Empty braces for the arguments make a JSON null, not an empty object, so actions without
  // arguments must accept that too.
  for (const auto& c :
       {Case{"__window/set-title", {{"title", "Album — Vantorin"}}, "title:Album — Vantorin", "null"},
        Case{"__window/minimize", {}, "minimize", "null"},
        Case{"__window/toggle-maximize", {}, "toggle-maximize", "null"},
        Case{"__window/internal-toggle-maximize", {}, "toggle-maximize", "null"},
        Case{"__window/close", {}, "close", "null"},
        Case{"__window/start-dragging", {}, "drag", "null"},
        Case{"__opener/open-url", {{"url", "https://example.com/a?b"}},
             "open:https://example.com/a?b", "null"},
        Case{"__opener/open-url", {{"url", "mailto:me@example.com"}}, "open:mailto:me@example.com",
             "null"},
        Case{"__app/version", {}, nullptr, "\"0.3.5\""},
        Case{"__app/name", {}, nullptr, "\"Vantorin\""}}) {
    auto out = call(c.name, c.args);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.result->kind(), CommandResult::Kind::Json) << c.name << ": " << out.result->text();
    EXPECT_EQ(out.result->text(), c.json) << c.name;
    EXPECT_EQ(out.log, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{})
        << c.name;
  }
}

// These names are well formed, so they reach the permission check and get its error, unlike the
// malformed names further down.
TEST(Builtins, ActionsOutsideTheGrantAreRefusedWithAPermissionError) {
  for (const char* name : {"__process/exit", "__window/set-size", "__window/set-position",
                           "__window/create", "__window/set-decorations", "__webview/create",
                           "__fs/read-file", "__nothing/at-all"}) {
    auto out = call(name);
    ASSERT_TRUE(out.result);
    EXPECT_TRUE(out.result->is_error()) << name;
    EXPECT_TRUE(out.result->text().starts_with("permission denied: ")) << out.result->text();
    EXPECT_TRUE(out.log.empty()) << name;
  }
  // Another window gets nothing.
  auto other = call("__window/minimize", {}, "settings");
  // The same action runs for "main" in the test before, so here the window's name alone decides.
  EXPECT_TRUE(other.result->is_error());
  EXPECT_TRUE(other.log.empty());
}

TEST(Builtins, TheOpenerTakesOnlyWebMailAndPhoneAddresses) {
  // A path without a scheme is refused like a scheme that is not allowed, and so is the
  // application's own app: scheme.
  for (const char* url : {"file:///etc/passwd", "ftp://example.com/", "javascript:alert(1)",
                          "/usr/bin/xterm", "smb://host/share", "app://localhost/index.html"}) {
    auto out = call("__opener/open-url", {{"url", url}});
    ASSERT_TRUE(out.result->is_error()) << url;
    EXPECT_TRUE(out.result->text().starts_with("permission denied: ")) << out.result->text();
    EXPECT_TRUE(out.log.empty()) << url;
  }
  // A URL that is a number must still be answered with an error; otherwise the page would wait for
  // a reply.
  auto missing = call("__opener/open-url", {{"url", 5}});
  EXPECT_TRUE(missing.result->is_error());
  EXPECT_TRUE(missing.log.empty());
}

TEST(Builtins, MalformedNamesAreNotFound) {
  // A name needs text on both sides of the slash. Here the slash, the part before it or the part
  // after it is absent, and the error repeats the name as it was given.
  for (const char* name : {"__window", "__/x", "__window/"}) {
    auto out = call(name);
    EXPECT_EQ(out.result->text(), std::string("Command ") + name + " not found");
  }
}

// The folder can follow as the next argument or after an equals sign. Unknown switches are passed
// over, but a folder switch without a value, or with an empty one, throws.
TEST(Options, Switches) {
  auto none = parse_shell_options({});
  EXPECT_FALSE(none.automation);
  EXPECT_FALSE(none.data_dir);
  auto both = parse_shell_options({"--automation", "--data-dir", "/tmp/p", "--other"});
  EXPECT_TRUE(both.automation);
  EXPECT_EQ(both.data_dir, "/tmp/p");
  EXPECT_EQ(parse_shell_options({"--data-dir=/x"}).data_dir, "/x");
  EXPECT_THROW(parse_shell_options({"--data-dir"}), std::invalid_argument);
  EXPECT_THROW(parse_shell_options({"--data-dir="}), std::invalid_argument);
}

}  // namespace
}  // namespace vt
