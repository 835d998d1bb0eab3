// Song bodies come from the network: whatever a body names (a segment on
// another host, a session on a UDP port), opening it reads the body's own
// bytes and nothing else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "decode/byte_decoder.h"

namespace vt {
namespace {

using namespace std::chrono_literals;


sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// A TCP listener on loopback that accepts every connection, counts it and
// never answers: a host that would hold a client waiting for good.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const sockaddr_in addr = loopback(0);
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_.get(), 16) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = bound_port(fd_.get());
    thread_ = std::thread([this] { run(); });
  }
  ~SilentListener() {
    hang_up();
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return count_.load(); }
  // Closes every accepted connection, so that a client waiting on one
  // learns that nothing will come.
  void hang_up() {
    std::lock_guard guard(mutex_);
    for (auto& c : accepted_) ::shutdown(c.get(), SHUT_RDWR);
    accepted_.clear();
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      UniqueFd conn(::accept(fd_.get(), nullptr, nullptr));
      if (conn.get() < 0) continue;
      ++count_;
      std::lock_guard guard(mutex_);
      accepted_.push_back(std::move(conn));
    }
  }

  UniqueFd fd_;
  std::uint16_t port_ = 0;
  std::atomic<int> count_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<UniqueFd> accepted_;
  std::thread thread_;
};

// An even UDP port whose pair (RTP, RTCP) was free a moment ago.
std::uint16_t free_udp_pair() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    UniqueFd probe(::socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in any = loopback(0);
    if (::bind(probe.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) continue;
    const std::uint16_t port = bound_port(probe.get()) & 0xFFFE;
    probe.reset();
    UniqueFd a(::socket(AF_INET, SOCK_DGRAM, 0));
    UniqueFd b(::socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in pa = loopback(port);
    const sockaddr_in pb = loopback(static_cast<std::uint16_t>(port + 1));
    if (::bind(a.get(), reinterpret_cast<const sockaddr*>(&pa), sizeof pa) == 0 &&
        ::bind(b.get(), reinterpret_cast<const sockaddr*>(&pb), sizeof pb) == 0) {
      return port;
    }
  }
  ADD_FAILURE() << "no free UDP port pair";
  return 0;
}

// Whether a UDP socket of this machine is bound to `port` on any address.
bool udp_port_bound(std::uint16_t port) {
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      // "  sl  local_address rem_address ...": the local port ends the
      // second field.
      std::istringstream fields(line);
      std::string slot, local;
      fields >> slot >> local;
      if (local.size() >= 5 && local.compare(local.size() - 5, 5, hex) == 0) return true;
    }
  }
  return false;
}

std::string with(std::string text, const std::string& marker, std::uint16_t port) {
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
    text.replace(at, marker.size(), std::to_string(port));
  }
  return text;
}

struct ForeignCase {
  const char* name;
  // TCP_PORT stands for the silent listener, UDP_PORT for a free UDP port.
  const char* body;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

// What opening a body did while it was watched.
struct Watched {
  // "opened", or the decoder's error.
  std::string outcome;
  bool udp_bound = false;
  bool hung = false;
};

// Opens `body` as the engine opens songs, from a download that has ended,
// while watching `host` and the UDP port `udp` (0: none).
Watched open_watched(const std::string& body, SilentListener& host, std::uint16_t udp) {
  StreamBuf buf;
  buf.push(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  buf.finish();
  std::promise<std::string> answer;
  auto answered = answer.get_future();
  std::thread opening([&] {
    auto res = ByteDecoder::new_stream(buf);
    answer.set_value(res ? std::string("opened") : res.error);
  });

  // Watched while opening runs: a socket bound or a connection made there
  // and then is what matters, whatever the opening makes of it later.
  Watched seen;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (answered.wait_for(2ms) != std::future_status::ready) {
    seen.udp_bound = seen.udp_bound || (udp != 0 && udp_port_bound(udp));
    if (seen.udp_bound || host.connections() > 0) break;
    seen.hung = std::chrono::steady_clock::now() > deadline;
    if (seen.hung) break;
  }
  // Lets an opening that waits on the listener go, so that the test ends.
  host.hang_up();
  opening.join();
  seen.outcome = answered.get();
  return seen;
}

class ForeignBody : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignBody, IsRefusedWithoutReachingOut) {
  SilentListener host;
  const std::uint16_t udp = free_udp_pair();
  const std::string body = with(with(GetParam().body, "TCP_PORT", host.port()), "UDP_PORT", udp);
  ASSERT_FALSE(udp_port_bound(udp));

  const Watched seen = open_watched(body, host, udp);
  const std::string& error = seen.outcome;

  EXPECT_EQ(host.connections(), 0) << "opening the body connected to the host it names";
  EXPECT_FALSE(seen.udp_bound) << "opening the body bound the UDP port it names";
  EXPECT_FALSE(seen.hung) << "opening the body did not answer";
  EXPECT_EQ(error.rfind("unrecognized audio format: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("unrecognized audio format: ").size());
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, ForeignBody,
    ::testing::Values(
        ForeignCase{"DashManifest",
                    R"(<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011"
     type="static" mediaPresentationDuration="PT3S" minBufferTime="PT1S">
  <Period>
    <AdaptationSet mimeType="audio/mp4">
      <Representation id="audio" bandwidth="128000" codecs="mp4a.40.2" audioSamplingRate="44100">
        <BaseURL>http://127.0.0.1:TCP_PORT/seg.mp4</BaseURL>
      </Representation>
    </AdaptationSet>
  </Period>
</MPD>
)"},
        ForeignCase{"SessionDescription",
                    "v=0\r\n"
                    "o=- 0 0 IN IP4 127.0.0.1\r\n"
                    "s=song\r\n"
                    "c=IN IP4 127.0.0.1\r\n"
                    "t=0 0\r\n"
                    "m=audio UDP_PORT RTP/AVP 14\r\n"},
        ForeignCase{"HlsPlaylist",
                    "#EXTM3U\n"
                    "#EXT-X-VERSION:3\n"
                    "#EXT-X-TARGETDURATION:10\n"
                    "#EXT-X-MEDIA-SEQUENCE:0\n"
                    "#EXTINF:10.0,\n"
                    "http://127.0.0.1:TCP_PORT/seg0.ts\n"
                    "#EXT-X-ENDLIST\n"}),
    [](const ::testing::TestParamInfo<ForeignCase>& p) { return std::string(p.param.name); });

// A song made by ffmpeg in `format` with `codec`, whose tags all name `url`.
std::string song_tagged_with(const std::string& url, const char* format, const char* codec) {
  const std::string path = std::string(VT_BINARY_DIR) + "/tagged-song-" + std::to_string(::getpid()) + "." + format;
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                    "sine=frequency=440:sample_rate=44100:duration=1 -ac 2 -c:a ";
  cmd += codec;
  for (const char* key : {"title", "comment", "WM/AuthorURL", "WM/PromotionURL", "URL"}) {
    cmd += std::string(" -metadata '") + key + "=" + url + "'";
  }
  cmd += std::string(" -f ") + format + " '" + path + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(path.c_str());
  return bytes;
}

// Songs may carry addresses in their tags (WMA's author and promotion
// links, APEv2 tags at the end of WavPack): they play, and nothing is
// fetched from those addresses.
TEST(ForeignBody, SongTagsNamingAnAddressAreNotFollowed) {
  struct Song {
    const char* format;
    const char* codec;
  };
  for (const Song& song : {Song{"asf", "wmav2"}, Song{"wv", "wavpack"}}) {
    SCOPED_TRACE(song.format);
    SilentListener host;
    const std::string body =
        song_tagged_with("http://127.0.0.1:" + std::to_string(host.port()) + "/more.wma", song.format, song.codec);
    ASSERT_FALSE(body.empty());
    const Watched seen = open_watched(body, host, 0);
    EXPECT_EQ(host.connections(), 0) << "opening the song connected to the host its tags name";
    EXPECT_FALSE(seen.hung) << "opening the song did not answer";
    EXPECT_EQ(seen.outcome, "opened");
  }
}

}  // namespace
}  // namespace vt
