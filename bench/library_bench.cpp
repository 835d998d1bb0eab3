// The library commands through the server client against the test server's
// large synthetic catalogue (100,000 songs, 10,000 artists) on loopback.
//
//   BM_PageAllSongs      the whole catalogue paged with nd_get_songs, 500 per
//                        page; goal: at most 5 s for all pages together.
//   BM_SongsPage*        one page of it: the request, and the native work.
//   BM_GetArtists        nd_get_artists over 10,000 artists, request included.
//   BM_ArtistsRequest    the same getArtists request alone (HTTP, body read).
//   BM_ArtistsNative     the native work on the received body: envelope and
//                        record reading, flattening, the name sort and the
//                        JSON result; goal: at most 20 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/tests/testserver_process.h"
#include "commands/artist_order.h"
#include "commands/library.h"
#include "core/app_state.h"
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

struct QueryPairsHolder {
  vt::QueryPairs pairs{{"query", ""}, {"songCount", "500"}, {"songOffset", "50000"}, {"artistCount", "0"},
                       {"albumCount", "0"}};
};
const QueryPairsHolder& songs_page() {
  static const QueryPairsHolder page;
  return page;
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

// One page of 500 songs split into the request (HTTP, body read) and the
// native work on the body (envelope, records, JSON result).
void BM_SongsPageRequest(benchmark::State& s) {
  auto& f = fixture();
  auto client = *f.state.current_client.get();
  std::size_t bytes = 0;
  for (auto _ : s) {
    auto response = client.http()->get(client.endpoint_url("search3", songs_page().pairs));
    bytes = response.body.size();
  }
  s.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SongsPageRequest)->Unit(benchmark::kMillisecond);

void BM_SongsPageNative(benchmark::State& s) {
  auto& f = fixture();
  auto client = *f.state.current_client.get();
  const auto body = client.http()->get(client.endpoint_url("search3", songs_page().pairs)).body;
  for (auto _ : s) {
    auto doc = nlohmann::json::parse(body.begin(), body.end());
    auto reply = vt::reply::Result3::deserialize(std::move(doc.at("subsonic-response").at("searchResult3")));
    auto text = vt::to_json_text(reply.song);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_SongsPageNative)->Unit(benchmark::kMillisecond);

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

// The native work's parts, to see where it goes.
struct ArtistsBody {
  std::vector<std::uint8_t> body;
  std::vector<vt::Artist> artists;
  ArtistsBody() {
    auto client = *fixture().state.current_client.get();
    body = client.http()->get(client.endpoint_url("getArtists", {})).body;
    auto doc = nlohmann::json::parse(body.begin(), body.end());
    auto reply = vt::reply::Artists::deserialize(std::move(doc.at("subsonic-response").at("artists")));
    for (auto& bucket : reply.index) {
      for (auto& a : bucket.artist) artists.push_back(std::move(a));
    }
  }
};
ArtistsBody& artists_body() {
  static ArtistsBody b;
  return b;
}

void BM_ArtistsParseJson(benchmark::State& s) {
  const auto& body = artists_body().body;
  for (auto _ : s) {
    auto doc = nlohmann::json::parse(body.begin(), body.end());
    benchmark::DoNotOptimize(doc);
  }
  s.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ArtistsParseJson)->Unit(benchmark::kMillisecond);

void BM_ArtistsReadRecords(benchmark::State& s) {
  const auto& body = artists_body().body;
  const auto doc = nlohmann::json::parse(body.begin(), body.end());
  for (auto _ : s) {
    s.PauseTiming();
    auto copy = doc.at("subsonic-response").at("artists");
    s.ResumeTiming();
    auto reply = vt::reply::Artists::deserialize(std::move(copy));
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ArtistsReadRecords)->Unit(benchmark::kMillisecond);

void BM_ArtistsSort(benchmark::State& s) {
  for (auto _ : s) {
    s.PauseTiming();
    auto copy = artists_body().artists;
    s.ResumeTiming();
    vt::sort_artists(copy);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_ArtistsSort)->Unit(benchmark::kMillisecond);

void BM_ArtistsWrite(benchmark::State& s) {
  const auto& artists = artists_body().artists;
  for (auto _ : s) {
    auto text = vt::to_json_text(artists);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ArtistsWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
