/*
 * Runs HttpClient against a real server on loopback and checks what comes back. Most tests hand a
 * TestServer a function that maps a request to a scripted reply, call `get` or `stream`, and then
 * compare the result, the exact error text or the requests and connections the server recorded.
 * Replies can be chunked, cut short, given a false length or paused, which is how the body limit
 * and the time-outs are reached. The timing tests choose pauses well apart from the limits they
 * probe. The proxy test changes the process environment and puts it back when it ends.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/tests/support/test_server.h"

namespace vt {
namespace {

using testing::TestReply;
using testing::TestRequest;
using testing::TestServer;

// The iterator pair picks the range constructor, so the body is copied byte for byte and zero
// bytes do not end it.
std::string body_text(const HttpResponse& r) { return {r.body.begin(), r.body.end()}; }

// A loopback port with nothing listening on it.
std::uint16_t closed_port() {
  // The port in `addr` stays zero, so bind lets the system choose a free one. The socket never
  // listens, and after the close a connection to that port is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // getsockname reads this as the size of the buffer before it writes the real size back, so it
  // must be set first.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The socket call stores the port in network byte order; the address text needs it in host
  // order.
  return ntohs(addr.sin_port);
}

// Turns the outcome of a call into text, so that one comparison checks both that it failed and
// how. Only HttpError is caught; another exception leaves the function and fails the test.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const HttpError& e) {
    return e.what();
  }
  // Differs from every text the tests expect, so a call that wrongly succeeds shows up as a
  // mismatch.
  return "(no error)";
}

TEST(HttpClient, SendsAcceptAnyAndNoUserAgentByDefault) {
  TestServer server([](const TestRequest&) { return TestReply::bytes("hi"); });
  HttpClient client;
  auto response = client.get(server.url("/x?a=1"));
  EXPECT_EQ(response.head.status, 200);
  EXPECT_EQ(response.head.reason, "OK");
  // An empty optional never equals a number, so this also checks that a length was present.
  EXPECT_EQ(response.head.content_length, 2u);
  EXPECT_EQ(body_text(response), "hi");
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/x?a=1");
  EXPECT_EQ(seen.header("Accept"), "*/*");
  EXPECT_FALSE(seen.header("User-Agent"));
}

TEST(HttpClient, SendsItsUserAgentWhenOneIsSet) {
  TestServer server([](const TestRequest&) { return TestReply::bytes(""); });
  HttpClientOptions options;
  options.user_agent = "Vantorin/1.0 (+https://example.invalid)";
  HttpClient client(options);
  client.get(server.url("/"));
  EXPECT_EQ(server.requests().at(0).header("User-Agent"), "Vantorin/1.0 (+https://example.invalid)");
}

TEST(HttpClient, FailureDescriptions) {
  TestServer server([](const TestRequest& r) {
    if (r.path() == "/loop") return TestReply::redirect("/loop");
    // The head arrives whole and the connection ends after 1000 of the 5000 bytes, so the failure
    // belongs to the body and not to the request.
    if (r.path() == "/drop") {
      TestReply reply = TestReply::bytes(std::string(5000, 'x'));
      reply.drop_after = 1000;
      return reply;
    }
    // The same cut without a Content-Length: after two pieces of 500 bytes only the missing end of
    // the chunked body tells the client that the reply is incomplete.
    if (r.path() == "/drop-chunked") {
      TestReply reply = TestReply::bytes(std::string(5000, 'x'));
      reply.framing = TestReply::Framing::Chunked;
      reply.piece = 500;
      reply.drop_after = 1000;
      return reply;
    }
    return TestReply::status_only(404);
  });
  HttpClient client;
  struct Case {
    std::string url;
    std::string description;
  };
  // Texts are compared whole, so the closed-port row also proves that the query of the address
  // stays out of the message. The three builder rows lack an http or https scheme.
  const std::vector<Case> cases = {
      {"localhost:4533/rest/ping?u=me", "builder error"},
      {"ftp://127.0.0.1/rest/ping", "builder error"},
      {"not a url", "builder error"},
      {"http://127.0.0.1:" + std::to_string(closed_port()) + "/rest/ping?t=secret",
       "error sending request"},
      {server.url("/loop"), "error following redirect"},
      {server.url("/drop"), "request or response body error"},
      {server.url("/drop-chunked"), "request or response body error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { client.get(c.url); }), c.description) << c.url;
  }
}

TEST(HttpClient, FollowsAtMostTenRedirects) {
  // /r/N redirects to /r/N-1; /r/0 answers.
  TestServer server([](const TestRequest& r) {
    // Drops the three characters of "/r/", so "/r/10" gives 10.
    int n = std::stoi(r.path().substr(3));
    if (n == 0) return TestReply::bytes("landed");
    // Odd steps answer 301 and even ones 307, so a chain mixes both kinds: /r/10 sends 307 to
    // /r/9, which sends 301 to /r/8.
    return TestReply::redirect("/r/" + std::to_string(n - 1), n % 2 ? 301 : 307);
  });
  HttpClient client;
  // Reaching /r/0 from /r/10 takes exactly ten redirects, the default limit; /r/11 needs one more
  // and fails.
  EXPECT_EQ(body_text(client.get(server.url("/r/10"))), "landed");
  EXPECT_EQ(error_of([&] { client.get(server.url("/r/11")); }), "error following redirect");
}

TEST(HttpClient, StatusDescriptions) {
  struct Case {
    long status;
    std::string server_reason;
    std::string description;
  };
  // An empty phrase falls back to the standard one, and a differing server phrase wins over it.
  // 599 has no standard phrase, so the number stands alone.
  const std::vector<Case> cases = {
      {404, "Not Found", "HTTP status client error (404 Not Found)"},
      {404, "", "HTTP status client error (404 Not Found)"},
      {401, "Who Are You", "HTTP status client error (401 Who Are You)"},
      {500, "Internal Server Error", "HTTP status server error (500 Internal Server Error)"},
      {503, "Down For Maintenance", "HTTP status server error (503 Down For Maintenance)"},
      {599, "", "HTTP status server error (599)"},
  };
  for (const auto& c : cases) {
    HttpHead head;
    head.status = c.status;
    head.reason = c.server_reason;
    EXPECT_EQ(error_of([&] { check_status(head); }), c.description);
  }
  // 399 and 600 sit just outside the range that counts as an error, as 599 above sits just inside
  // it.
  for (long ok : {200L, 204L, 304L, 399L, 600L}) {
    HttpHead head;
    head.status = ok;
    EXPECT_NO_THROW(check_status(head)) << ok;
  }
}

TEST(HttpClient, ServersReasonPhraseReachesTheStatusError) {
  TestServer server([](const TestRequest&) { return TestReply::status_only(502, "Upstream Gone"); });
  HttpClient client;
  auto response = client.get(server.url("/"));
  EXPECT_EQ(response.head.status, 502);
  // `get` returned the 502 as an ordinary response; the status becomes an error only here, with
  // the phrase kept in the head.
  EXPECT_EQ(error_of([&] { check_status(response.head); }), "HTTP status server error (502 Upstream Gone)");
}

TEST(HttpClient, ChunkedBodyHasNoContentLength) {
  std::string payload(100000, 'a');
  // The alphabet repeats every 26 bytes while pieces hold 7000, which is no multiple of 26.
  // Neighbouring pieces therefore start on different letters, and a lost or swapped piece changes
  // the text.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  TestServer server([&](const TestRequest&) {
    TestReply reply = TestReply::bytes(payload);
    reply.framing = TestReply::Framing::Chunked;
    reply.piece = 7000;
    return reply;
  });
  HttpClient client;
  auto response = client.get(server.url("/"));
  EXPECT_FALSE(response.head.content_length);
  EXPECT_EQ(body_text(response), payload);
}

// A server that keeps sending must not take all memory: a whole reply over
// the limit fails, however it is framed and whatever length it announces.
TEST(HttpClient, AWholeReplyOverItsLimitFails) {
  constexpr std::uint64_t kLimit = 64 * 1024;
  using Framing = TestReply::Framing;
  struct Case {
    const char* path;
    std::size_t size;
    Framing framing;
    // When set, the reply announces this length instead of its real size.
    std::optional<std::uint64_t> declared;
    bool fits;
  };
  // The limit itself is still allowed: 65536 bytes pass and 65537 fail, with either framing. The
  // last row sends 10 bytes but announces 2^40, so only a check of the announced length can give
  // the expected text.
  const std::vector<Case> cases = {
      {"/exact", kLimit, Framing::ContentLength, std::nullopt, true},
      {"/exact-chunked", kLimit, Framing::Chunked, std::nullopt, true},
      {"/over", kLimit + 1, Framing::ContentLength, std::nullopt, false},
      {"/over-chunked", kLimit + 1, Framing::Chunked, std::nullopt, false},
      {"/over-close", 3 * kLimit, Framing::Close, std::nullopt, false},
      // Refused from the head alone, before the body is read.
      {"/announced", 10, Framing::ContentLength, std::uint64_t{1} << 40, false},
  };
  // The handler reads `cases` by reference, so the table is declared before the server and
  // outlives it.
  TestServer server([&](const TestRequest& r) {
    for (const auto& c : cases) {
      if (r.path() != c.path) continue;
      TestReply reply = TestReply::bytes(std::string(c.size, 'b'));
      reply.framing = c.framing;
      reply.declared_length = c.declared;
      return reply;
    }
    return TestReply::status_only(404);
  });
  HttpClientOptions options;
  options.max_reply_bytes = kLimit;
  HttpClient client(options);
  for (const auto& c : cases) {
    if (c.fits) {
      EXPECT_EQ(client.get(server.url(c.path)).body.size(), c.size) << c.path;
    } else {
      EXPECT_EQ(error_of([&] { client.get(server.url(c.path)); }), "reply too large (over 64 KiB)") << c.path;
    }
  }
  // A request may set a limit of its own.
  HttpRequest own{server.url("/exact"), {}, kLimit - 1};
  // The request's limit wins over the client's, under which /exact fitted. 65535 is not a whole
  // number of KiB, so the text falls back to bytes.
  EXPECT_EQ(error_of([&] { client.get(own); }), "reply too large (over 65535 bytes)");
  EXPECT_EQ(HttpClientOptions{}.max_reply_bytes, kMaxReplyBytes);
  EXPECT_EQ(HttpError::too_large(kMaxReplyBytes).what(), std::string("reply too large (over 256 MiB)"));
}

TEST(HttpClient, ReusesPooledConnectionsAcrossThreads) {
  // Echoing the target lets each thread notice a reply that was meant for another request.
  TestServer server([](const TestRequest& r) { return TestReply::bytes(r.target); });
  HttpClient client;
  client.get(server.url("/warm"));
  client.get(server.url("/again"));
  // The second request must have gone over the connection the first one left in the pool.
  EXPECT_EQ(server.connection_count(), 1u);

  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop changes it while the threads run; the shared objects are
    // taken by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string target = "/t" + std::to_string(t) + "/" + std::to_string(i);
        if (body_text(client.get(server.url(target))) == target) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads with 20 requests each make 160 matching replies.
  EXPECT_EQ(good.load(), 160);
  // Never more connections than threads that ran at once (plus the first).
  EXPECT_LE(server.connection_count(), 9u);
}

TEST(HttpClient, StreamDeliversPiecesAsTheyArrive) {
  TestServer server([](const TestRequest&) {
    TestReply reply = TestReply::bytes(std::string(2000, 'z'));
    reply.stall_after = 1000;
    // If the body were held back until complete, the first piece would come at nearly the same
    // moment as the end. The check asks for 200 ms between them, half of this pause, to leave room
    // for scheduling delays.
    reply.stall = std::chrono::milliseconds(400);
    return reply;
  });
  HttpClient client;
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> first_piece;
  std::size_t received = 0;
  std::optional<std::uint64_t> announced;
  client.stream({server.url("/song"), {}},
                {[&](const HttpHead& head) {
                   announced = head.content_length;
                   return true;
                 },
                 [&](std::span<const std::uint8_t> piece) {
                   // Only the first call sets the time; later pieces must not move it.
                   if (!first_piece) first_piece = Clock::now();
                   received += piece.size();
                 }});
  auto done = Clock::now();
  EXPECT_EQ(announced, 2000u);
  EXPECT_EQ(received, 2000u);
  ASSERT_TRUE(first_piece);
  // The first half was handed over before the server's pause ended.
  EXPECT_GE(done - *first_piece, std::chrono::milliseconds(200));
}

TEST(HttpClient, StreamStopsQuietlyWhenTheHeadIsRefused) {
  TestServer server([](const TestRequest&) {
    // The 404 carries a body on purpose: had refusing the head not ended the transfer, `on_data`
    // would run and set the flag.
    TestReply reply = TestReply::bytes("not for you");
    reply.status = 404;
    return reply;
  });
  HttpClient client;
  bool data = false;
  long status = 0;
  EXPECT_NO_THROW(client.stream({server.url("/"), {}},
                                {[&](const HttpHead& head) {
                                   status = head.status;
                                   return false;
                                 },
                                 [&](std::span<const std::uint8_t>) { data = true; }}));
  EXPECT_EQ(status, 404);
  EXPECT_FALSE(data);
}

// 100 bytes, of which the last 90 come only after half a minute.
TestReply stops_after_ten_bytes() {
  TestReply reply = TestReply::bytes(std::string(100, 's'));
  reply.stall_after = 10;
  // Far longer than the tests using this reply let a transfer run, so they pass only if the client
  // gives up by itself.
  reply.stall = std::chrono::seconds(30);
  return reply;
}

HttpClientOptions with_stall_limit(std::chrono::seconds limit) {
  HttpClientOptions options;
  options.stream_stall_timeout = limit;
  return options;
}

// Asked while nothing arrives too, and even without a no-progress limit: a
// transfer given up ends at once, quietly, and its connection is not kept.
TEST(HttpClient, StreamEndsQuietlyOnceTheHandlerWantsNoMore) {
  TestServer server([](const TestRequest& r) {
    return r.path() == "/stops" ? stops_after_ten_bytes() : TestReply::bytes(std::string(100, 'k'));
  });
  // Zero switches the no-progress limit off, leaving `keep_going` as the only thing that can end
  // this transfer early.
  HttpClient client(with_stall_limit(std::chrono::seconds(0)));
  const auto start = std::chrono::steady_clock::now();
  std::size_t received = 0;
  // The head callback is left empty, which the client must take as leave to go on. `keep_going`
  // starts to refuse after 300 ms, but it is asked only about once a second, hence the looser
  // bound of 5 s below.
  HttpStreamHandler handler{nullptr, [&](std::span<const std::uint8_t> p) { received += p.size(); },
                            [&] { return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300); }};
  EXPECT_NO_THROW(client.stream({server.url("/stops"), {}}, handler));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(received, 10u);
  EXPECT_EQ(client.get(server.url("/next")).body.size(), 100u);
  // One connection for the abandoned transfer and a new one for /next; the old one still had 90
  // bytes of its body to come.
  EXPECT_EQ(server.connection_count(), 2u) << "the abandoned connection was used again";
}

TEST(HttpClient, StalledStreamFailsAsBodyError) {
  TestServer server([](const TestRequest&) { return stops_after_ten_bytes(); });
  HttpClient client(with_stall_limit(std::chrono::seconds(1)));
  std::size_t received = 0;
  // Caught here instead of through `error_of` because the kind is checked as well as the text.
  try {
    client.stream({server.url("/"), {}}, {nullptr, [&](std::span<const std::uint8_t> p) { received += p.size(); }});
    ADD_FAILURE() << "stall not detected";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::Body);
    EXPECT_STREQ(e.what(), "request or response body error: operation timed out");
  }
  // Bytes that came before the stall were still handed over, although the transfer then failed.
  EXPECT_EQ(received, 10u);
}

// Every request has the no-progress limit, not only streamed ones: a server
// that accepts and never answers, or stops in the middle of a body, fails
// with the usual texts, named as timed out; one that pauses for less than the limit each time is
// never cut, however long the whole transfer takes.
TEST(HttpClient, EveryRequestFailsAfterTheNoProgressLimit) {
  TestServer server([](const TestRequest& r) {
    TestReply reply = TestReply::bytes(std::string(100, 'w'));
    if (r.path() == "/silent") {
      reply.stall_before_head = true;
      reply.stall = std::chrono::seconds(60);
    } else if (r.path() == "/stops") {
      reply.stall_after = 10;
      reply.stall = std::chrono::seconds(60);
    } else {
      // One pause of 700 ms before the head and another after 50 bytes: each is under the 1 s
      // limit, together they exceed it.
      reply.stall_before_head = true;
      reply.stall_after = 50;
      reply.stall = std::chrono::milliseconds(700);
    }
    return reply;
  });
  HttpClientOptions options;
  options.stream_stall_timeout = std::chrono::seconds(1);
  HttpClient client(options);
  struct Case {
    const char* path;
    HttpErrorKind kind;
    const char* text;
  };
  for (const Case& c :
       {Case{"/silent", HttpErrorKind::Request, "error sending request: operation timed out"},
        Case{"/stops", HttpErrorKind::Body, "request or response body error: operation timed out"}}) {
    // Both ways of reading must end in the same kind and text, so each path runs twice.
    for (bool streamed : {false, true}) {
      try {
        if (streamed) {
          client.stream({server.url(c.path), {}}, {nullptr, [](std::span<const std::uint8_t>) {}});
        } else {
          client.get(server.url(c.path));
        }
        ADD_FAILURE() << c.path << " did not fail";
      } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), c.kind) << c.path;
        EXPECT_STREQ(e.what(), c.text) << c.path;
      }
    }
  }
  auto start = std::chrono::steady_clock::now();
  auto slow = client.get(server.url("/slow"));
  // Two pauses of 700 ms make at least 1400 ms, which shows that the limit measures the time
  // without progress and not the whole transfer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  EXPECT_EQ(slow.body, std::vector<std::uint8_t>(100, 'w'));
}

TEST(HttpClient, ExtraRequestHeadersAreSent) {
  TestServer server([](const TestRequest&) { return TestReply::bytes(""); });
  HttpClient client;
  client.get(HttpRequest{server.url("/"), {{"X-Probe", "1"}}});
  EXPECT_EQ(server.requests().at(0).header("X-Probe"), "1");
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// Sets environment variables for one scope and restores them after.
class ScopedEnv {
 public:
  // Saves the present value before changing it, with an empty optional for a variable that was not
  // set, so that unset and empty stay distinct. A null `value` removes the variable.
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Newest first, so that a name set twice ends at its oldest value: from unset, setting "a" and
    // then "b" saves nothing and "a"; going back restores "a" and then removes the variable.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HttpClient, HonoursTheSystemProxyVariables) {
  TestServer proxy([](const TestRequest&) { return TestReply::bytes("via proxy"); });
  ScopedEnv env;
  // Both spellings are removed, since an exception list on the machine running the test could make
  // the client bypass the proxy.
  env.set("no_proxy", nullptr);
  env.set("NO_PROXY", nullptr);
  env.set("http_proxy", proxy.url().c_str());
  HttpClient client;
  // Names under .invalid are reserved and never resolve, so an answer can only have come through
  // the proxy.
  auto response = client.get("http://music.invalid:4533/rest/ping?u=x");
  EXPECT_EQ(body_text(response), "via proxy");
  // A plain http request to a proxy carries the full address as its target, not just the path.
  EXPECT_EQ(proxy.requests().at(0).target, "http://music.invalid:4533/rest/ping?u=x");
}

}  // namespace
}  // namespace vt
