// The server client's hot paths: reading a large reply into records and
// writing the command result, and one signed request over a pooled
// loopback connection.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "navidrome/client.h"
#include "navidrome/records.h"
#include "navidrome/replies.h"
#include "net/tests/support/test_server.h"

namespace {

// A song as a live Navidrome sends it to an OpenSubsonic client: the
// fields we read plus the many we skip.
std::string song_json(int i) {
  // The index goes into the ids and names and also drives two numbers: i = 25 gives track 25 % 20
  // + 1 = 6 and duration 120 + 25 = 145.
  std::string n = std::to_string(i);
  return R"({"id":"mf-)" + n + R"(a1b2c3d4e5f6","parent":"al-)" + n + R"(","isDir":false,"title":"Song number )" + n +
         R"( \u0026 friends","album":"Album )" + n + R"(","artist":"Artist )" + n +
         R"(","track":)" + std::to_string(i % 20 + 1) + R"(,"year":1999,"genre":"Rock","coverArt":"mf-)" + n +
         R"(_6780abcd","size":8421341,"contentType":"audio/flac","suffix":"flac","duration":)" +
         std::to_string(120 + i % 300) + R"(,"bitRate":1011,"path":"Artist/Album/01 - Song.flac","playCount":)" + n +
         R"(,"discNumber":1,"created":"2023-02-20T14:45:00.123456789Z","albumId":"al-)" + n +
         R"(","artistId":"ar-)" + n + R"(","type":"music","userRating":4,"isVideo":false,"bpm":0,)"
         R"("comment":"","sortName":"song","mediaType":"song","musicBrainzId":"","isrc":[],)"
         R"("genres":[{"name":"Rock"}],"replayGain":{"trackGain":-7.2,"albumGain":-6.9,"trackPeak":1,"albumPeak":1},)"
         R"("channelCount":2,"samplingRate":44100,"bitDepth":16,"moods":[],"artists":[{"id":"ar-1","name":"Artist"}],)"
         R"("displayArtist":"Artist","albumArtists":[{"id":"ar-1","name":"Artist"}],"displayAlbumArtist":"Artist",)"
         R"("contributors":[],"displayComposer":"","explicitStatus":""})";
}

// Works like song_json, but only the ids, names and cover art vary with the index; the counts and
// dates are the same for every album.
std::string album_json(int i) {
  std::string n = std::to_string(i);
  return R"({"id":"al-)" + n + R"(","name":"Album )" + n + R"(","artist":"Artist )" + n + R"(","artistId":"ar-)" + n +
         R"(","coverArt":"al-)" + n + R"(_6780abcd","songCount":12,"duration":2921,"playCount":17,)"
         R"("created":"2023-02-20T14:45:00Z","year":2001,"genre":"Rock","userRating":0,"genres":[{"name":"Rock"}],)"
         R"("musicBrainzId":"","isCompilation":false,"sortName":"album","discTitles":[],"originalReleaseDate":{},)"
         R"("releaseDate":{},"releaseTypes":[],"recordLabels":[],"moods":[],"artists":[],"displayArtist":"Artist",)"
         R"("explicitStatus":"","version":""})";
}

// Builds an object with one array member by calling element(0) to element(count - 1). With key
// "song" and count 2 the text is {"song":[...,...]}, and a count of 0 gives an empty array.
template <typename Fn>
std::string list_of(const char* key, Fn element, int count) {
  std::string out = std::string("{\"") + key + "\":[";
  for (int i = 0; i < count; ++i) {
    // The comma goes before every element except the first, because JSON allows none after the
    // last.
    if (i) out += ',';
    out += element(i);
  }
  return out + "]}";
}

// Parse the reply member, read the records, write the command result.
void BM_SongReplyParseReadWrite(benchmark::State& state) {
  // The reply text is built before the loop, so only parsing, reading and writing are timed.
  const std::string reply = list_of("song", song_json, 500);
  for (auto _ : state) {
    auto songs = vt::reply::Top::deserialize(nlohmann::json::parse(reply)).song;
    std::string out = vt::to_json_text(songs);
    benchmark::DoNotOptimize(out);
  }
  // Throughput is counted in bytes of reply text read, not in bytes of JSON written.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_SongReplyParseReadWrite);

// Read and write only, from an already parsed value (as `call` hands it).
void BM_SongReplyReadWrite(benchmark::State& state) {
  const std::string reply = list_of("song", song_json, 500);
  const auto parsed = nlohmann::json::parse(reply);
  for (auto _ : state) {
    // deserialize takes the value by move, so each iteration needs its own copy of the parsed
    // tree. The timer is stopped while that deep copy is made.
    state.PauseTiming();
    nlohmann::json value = parsed;
    state.ResumeTiming();
    auto songs = vt::reply::Top::deserialize(std::move(value)).song;
    std::string out = vt::to_json_text(songs);
    benchmark::DoNotOptimize(out);
  }
  // Uses the size of the text although no text is parsed here, which keeps the rate comparable
  // with BM_SongReplyParseReadWrite. The gap between the two is the cost of parsing.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_SongReplyReadWrite);

// The album counterpart of BM_SongReplyParseReadWrite: 500 records, with the JSON parse inside the
// timed loop.
void BM_AlbumListParseReadWrite(benchmark::State& state) {
  const std::string reply = list_of("album", album_json, 500);
  for (auto _ : state) {
    auto albums = vt::reply::album_list::List::deserialize(nlohmann::json::parse(reply)).album;
    std::string out = vt::to_json_text(albums);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_AlbumListParseReadWrite);

void BM_AlbumListReadWrite(benchmark::State& state) {
  const std::string reply = list_of("album", album_json, 500);
  const auto parsed = nlohmann::json::parse(reply);
  // As with the songs, the copy that deserialize will consume is made off the clock.
  for (auto _ : state) {
    state.PauseTiming();
    nlohmann::json value = parsed;
    state.ResumeTiming();
    auto albums = vt::reply::album_list::List::deserialize(std::move(value)).album;
    std::string out = vt::to_json_text(albums);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_AlbumListReadWrite);

// One `call` (signing, GET, envelope, decoding) on a kept-alive connection.
void BM_CallRoundTripPooled(benchmark::State& state) {
  // The handler ignores the request and gives the same envelope to every path, so it serves both
  // the ping and the measured call.
  vt::testing::TestServer server([](const vt::testing::TestRequest&) {
    return vt::testing::TestReply::json(
        R"({"subsonic-response":{"status":"ok","version":"1.16.1","type":"navidrome","serverVersion":"0.63.2","openSubsonic":true,"musicFolders":{"musicFolder":[{"id":1,"name":"Music"}]}}})");
  });
  vt::NavidromeClient client(server.url(), "admin", "secret");
  // This call comes before the loop so that opening the connection isn't part of the first
  // measured round trip.
  client.call<nlohmann::json>("ping", {}, "");
  for (auto _ : state) {
    auto folders = client.call<vt::reply::Folders>("getMusicFolders", {}, "musicFolders");
    benchmark::DoNotOptimize(folders);
  }
  // Shows whether the pooling held: the count stays at 1 when every call reused the connection
  // that the ping opened, and grows if calls had to reconnect.
  state.counters["connections"] = static_cast<double>(server.connection_count());
}
// Much of a round trip is spent waiting for the server's side, which CPU time of this thread would
// leave out, hence real time. Nine repetitions are run and only their aggregates are printed, as
// single loopback timings scatter.
BENCHMARK(BM_CallRoundTripPooled)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
