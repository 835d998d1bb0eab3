// The library commands through the server client against the test server's
// large synthetic catalogue (100,000 songs, 10,000 artists) on loopback.
//
//   BM_PageAllSongs      the whole catalogue paged with nd_get_songs, 500 per
//                        page; goal: at most 5 s for all pages together.
//   BM_GetArtists        nd_get_artists over 10,000 artists, request included.
//   BM_ArtistsRequest    the same getArtists request alone (HTTP, body read).
//   BM_ArtistsNative     the native work on the received body: envelope and
//                        record reading, flattening, the name sort and the
//                        JSON result; goal: at most 20 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/app_state.h"
#include "lib/artist_order.h"
#include "lib/library_commands.h"
#include "lib/tests/testserver_process.h"
#include "navidrome/client.h"
#include "navidrome/replies.h"
#include "net/http_client.h"

namespace {

struct Fixture {
  vt::testing::TestServerProcess server{VT_TESTSERVER_EXE, std::string(VT_BINARY_DIR) + "/testserver-media",
                                        {"--large"}, std::chrono::seconds(600)};
  vt::AppState state;
  Fixture() { state.current_client.set(vt::NavidromeClient(server.base_url(), "admin", "admin")); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PageAllSongs(benchmark::State& s) {
  auto& f = fixture();
  std::size_t songs = 0;
  for (auto _ : s) {
    songs = 0;
    for (std::uint32_t offset = 0;; offset += 500) {
      auto page = vt::nd_get_songs(f.state, offset, 500, std::nullopt);
      // "[]" ends the catalogue; count the records by their leading key.
      if (page == "[]") break;
      std::size_t at = 0;
      while ((at = page.find("{\"id\":", at)) != std::string::npos) ++songs, ++at;
    }
  }
  s.counters["songs"] = static_cast<double>(songs);
}
BENCHMARK(BM_PageAllSongs)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GetArtists(benchmark::State& s) {
  auto& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : s) bytes = vt::nd_get_artists(f.state, std::nullopt).size();
  s.counters["result_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetArtists)->Unit(benchmark::kMillisecond);

void BM_ArtistsRequest(benchmark::State& s) {
  auto& f = fixture();
  auto client = *f.state.current_client.get();
  for (auto _ : s) {
    auto response = client.http()->get(client.endpoint_url("getArtists", {}));
    benchmark::DoNotOptimize(response.body.data());
  }
}
BENCHMARK(BM_ArtistsRequest)->Unit(benchmark::kMillisecond);

void BM_ArtistsNative(benchmark::State& s) {
  auto& f = fixture();
  auto client = *f.state.current_client.get();
  const auto body = client.http()->get(client.endpoint_url("getArtists", {})).body;
  std::size_t artists = 0;
  for (auto _ : s) {
    auto doc = nlohmann::json::parse(body.begin(), body.end());
    auto reply = vt::reply::Artists::deserialize(std::move(doc.at("subsonic-response").at("artists")));
    std::vector<vt::Artist> all;
    for (auto& bucket : reply.index) {
      for (auto& a : bucket.artist) all.push_back(std::move(a));
    }
    vt::sort_artists(all);
    artists = all.size();
    auto text = vt::to_json_text(all);
    benchmark::DoNotOptimize(text.data());
  }
  s.counters["artists"] = static_cast<double>(artists);
}
BENCHMARK(BM_ArtistsNative)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
