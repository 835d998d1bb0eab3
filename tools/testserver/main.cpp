// vantorin-testserver: serves a generated demo library over the Subsonic API
// the way Navidrome does, on 127.0.0.1 only.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "server.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;
using vt::testserver::ServerOptions;

constexpr const char* kUsage = R"(usage: vantorin-testserver [options]

  --port N             port on 127.0.0.1 (default 4533; 0 = any free port)
  --data DIR           database and caches (default: a temporary directory,
                       removed on exit)
  --media DIR          generated media files (default: DIR/media of --data);
                       reused when already generated
  --user NAME          add a user; the first user is the administrator
  --password PASS      password of the preceding --user
                       (default user: admin, password: admin)
  --no-sharing         answer the share endpoints like a server with
                       sharing turned off (HTTP 501)
  --large              add a synthetic catalogue of 100000 songs, 10000
                       artists and 20000 albums (metadata only)
  --synthetic N        add N synthetic songs (N/10 artists, N/5 albums)
  --stream-delay-ms N  pause N ms after every 16 KiB of a stream
  --throttle KIB       send streams at KIB KiB per second, as over a slow
                       network
  --chunked            send streams without a Content-Length (chunked)
  --stream-body FILE   send FILE as the body of every song's stream, as a
                       server that answers with something else than audio
  --refuse-streams-while FILE
                       answer every stream with a failed envelope while
                       FILE exists (checked at each request)
  --stall-stream ID:N  the stream of song ID stops after N bytes and the
                       connection stays open (for tests; may be repeated)
  --cut-stream ID:N[:MS]
                       the stream of song ID stops after N bytes and is
                       cut MS milliseconds later (default 0): the connection
                       is closed short of the length announced (for tests;
                       may be repeated)
  --slow-playlist NAME:MS
                       getPlaylist of the playlists named NAME answers
                       after MS milliseconds (for tests; may be repeated)
  --slow-playlist-edit NAME:MS
                       updatePlaylist of the playlists named NAME waits
                       MS milliseconds, then makes its change and answers
                       (for tests; may be repeated)
  --help               show this text

Prints "listening on 127.0.0.1:PORT" once it accepts requests; stops on
SIGINT or SIGTERM.
)";

// What the command line amounts to. temp_data is true only when parse created the data directory
// itself, and main deletes the directory on that condition alone.
struct Cli {
  ServerOptions options;
  int port = 4533;
  bool temp_data = false;
};

// Accepts 0 to 100000000, so the narrowing to int cannot overflow and callers need no check for
// negative numbers.
std::optional<int> to_int(const std::string& s) {
  auto v = vt::testserver::parse_int(s);
  if (!v || *v < 0 || *v > 100000000) return std::nullopt;
  return static_cast<int>(*v);
}

// "TEXT:N" as TEXT and N; nothing when there is no colon, TEXT is empty or N
// is not a number.
std::optional<std::pair<std::string, int>> number_after_colon(const std::string& text) {
  // The last colon is the separator, so the text may contain colons itself: "a:b:500" gives "a:b"
  // and 500.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  auto n = to_int(text.substr(colon + 1));
  if (!n) return std::nullopt;
  return std::pair{text.substr(0, colon), *n};
}

// Exits with status 2, which tells a bad command line apart from the status 1 of a failed start.
// Being noreturn, it lets callers use a value right after testing it.
[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "vantorin-testserver: " << message << "\n\n" << kUsage;
  std::exit(2);
}

// Works in two passes: the loop collects the options in the order given, then users are checked
// and a missing data directory is filled in. Those steps wait for the end because a later argument
// can still supply what they look for.
Cli parse(int argc, char** argv) {
  Cli cli;
  std::vector<std::pair<std::string, std::string>> users;
  // Takes the index by reference and moves it onto the value, so the loop's own increment then
  // goes on to the next option.
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) usage_error(std::string("missing value after ") + argv[i]);
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (arg == "--port") {
      auto p = to_int(value(i));
      if (!p || *p > 65535) usage_error("--port needs a number from 0 to 65535");
      cli.port = *p;
    } else if (arg == "--data") {
      cli.options.data_dir = value(i);
    } else if (arg == "--media") {
      cli.options.media_dir = value(i);
    } else if (arg == "--user") {
      // The password starts out empty and is filled by a following --password; one that is still
      // empty after the loop is an error.
      users.emplace_back(value(i), "");
    } else if (arg == "--password") {
      std::string pass = value(i);
      // A --password before the first --user belongs to admin, so "--password x" alone sets up
      // admin with password x. Otherwise it goes to the user named last.
      if (users.empty()) users.emplace_back("admin", "");
      users.back().second = pass;
    } else if (arg == "--no-sharing") {
      cli.options.sharing = false;
    } else if (arg == "--large") {
      // The order is songs, artists, albums. --synthetic writes the same field, so the later of
      // the two options wins.
      cli.options.synthetic = {100000, 10000, 20000};
    } else if (arg == "--synthetic") {
      auto n = to_int(value(i));
      if (!n) usage_error("--synthetic needs a song count");
      auto songs = static_cast<std::size_t>(*n);
      // Integer division would give no artists for fewer than 10 songs and no albums for fewer
      // than 5, hence the minimum of one: 7 songs get 1 artist and 1 album.
      cli.options.synthetic = {songs, std::max<std::size_t>(1, songs / 10),
                               std::max<std::size_t>(1, songs / 5)};
    } else if (arg == "--stream-delay-ms") {
      auto n = to_int(value(i));
      if (!n) usage_error("--stream-delay-ms needs a number");
      cli.options.pacing.delay_ms = *n;
    } else if (arg == "--throttle") {
      auto n = to_int(value(i));
      // Zero is refused because it would be a rate at which nothing is ever sent.
      if (!n || *n == 0) usage_error("--throttle needs a rate in KiB per second (1 or more)");
      cli.options.pacing.throttle_kib = *n;
    } else if (arg == "--chunked") {
      cli.options.pacing.chunked = true;
    } else if (arg == "--stream-body") {
      cli.options.stream_body = value(i);
      if (!fs::is_regular_file(cli.options.stream_body)) usage_error("--stream-body needs a readable file");
    } else if (arg == "--refuse-streams-while") {
      cli.options.refuse_streams_while = value(i);
    } else if (arg == "--stall-stream") {
      auto song_and_count = number_after_colon(value(i));
      if (!song_and_count) usage_error("--stall-stream needs a song id and a byte count: ID:N");
      auto [song, count] = *song_and_count;
      cli.options.pacing.stalled[song] = static_cast<std::size_t>(count);
    } else if (arg == "--cut-stream") {
      // ID:N:MS, or ID:N
      auto last = number_after_colon(value(i));
      // Splitting a second time tells the two forms apart. "song-01:5000:250" first gives
      // "song-01:5000" and 250, then "song-01" and 5000, so 250 is the delay. For "song-01:5000"
      // the second split finds no colon, so 5000 is the byte count and the delay is 0.
      auto first = last ? number_after_colon(last->first) : std::nullopt;
      if (!last) usage_error("--cut-stream needs a song id, a byte count and optionally milliseconds: ID:N[:MS]");
      const auto& [song, count] = first ? *first : *last;
      const int hold_ms = first ? last->second : 0;
      cli.options.pacing.cut[song] =
          vt::testserver::BodyStop{static_cast<std::size_t>(count), std::chrono::milliseconds(hold_ms)};
    } else if (arg == "--slow-playlist") {
      auto name_and_delay = number_after_colon(value(i));
      if (!name_and_delay) usage_error("--slow-playlist needs a playlist name and milliseconds: NAME:MS");
      auto [name, ms] = *name_and_delay;
      cli.options.slow_playlists[name] = ms;
    } else if (arg == "--slow-playlist-edit") {
      auto name_and_delay = number_after_colon(value(i));
      if (!name_and_delay) usage_error("--slow-playlist-edit needs a playlist name and milliseconds: NAME:MS");
      auto [name, ms] = *name_and_delay;
      cli.options.slow_playlist_edits[name] = ms;
    } else {
      usage_error("unknown option " + arg);
    }
  }
  for (const auto& [name, pass] : users) {
    if (name.empty()) usage_error("user names cannot be empty");
    if (pass.empty()) usage_error("--user " + name + " needs a --password");
  }
  // Users from the command line replace the preset list instead of adding to it; without them the
  // list in ServerOptions stays as it is.
  if (!users.empty()) cli.options.users = users;
  if (cli.options.data_dir.empty()) {
    // mkdtemp overwrites the six X characters in place with a unique ending, so it needs a
    // writable string, and templ holds the real path afterwards.
    std::string templ = (fs::temp_directory_path() / "vantorin-testserver-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
      std::cerr << "vantorin-testserver: cannot create a temporary directory\n";
      std::exit(1);
    }
    cli.options.data_dir = templ;
    cli.temp_data = true;
  }
  return cli;
}

}  // namespace

// Order matters here: options first, then allocator and signal setup while no server thread
// exists, then the server, and the temporary directory last.
int main(int argc, char** argv) {
  Cli cli = parse(argc, argv);

  // A page of the large catalogue is half a megabyte of text, made and
  // dropped on every request: keep that memory in the heap instead of
  // mapping it afresh (and faulting it in) each time.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  // Up to 256 MiB of free memory at the top of the heap stays with the process, so the next large
  // answer can reuse it.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);

  // Every thread started from here on inherits the blocked mask, so the
  // signals reach only the sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed then fails with an error in the writing thread
  // instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  int rc = 0;
  try {
    std::cerr << "vantorin-testserver: preparing the library in " << cli.options.data_dir.string()
              << "\n";
    // The server lives inside the try block, so it is destroyed, on success or failure, before the
    // data directory is removed below.
    vt::testserver::TestServer server(cli.options);
    // The returned port is the one to announce, since a requested port of 0 leaves the choice
    // open.
    int port = server.start(cli.port);
    std::cerr << "vantorin-testserver: " << server.catalog().songs.size() << " songs, "
              << server.catalog().albums.size() << " albums, "
              << server.catalog().artists.size() << " artists; users:";
    for (const auto& user : cli.options.users) std::cerr << " " << user.first;
    std::cerr << "\n";
    // Standard output carries just this line while progress goes to standard error, so a calling
    // program can wait for it. endl flushes it: text buffered for a pipe would otherwise sit there
    // during the wait below.
    std::cout << "listening on 127.0.0.1:" << port << std::endl;
    int sig = 0;
    // A signal that arrived during preparation is still pending because it was blocked, so sigwait
    // returns at once and the server stops in the normal way.
    sigwait(&stop_signals, &sig);
    std::cerr << "vantorin-testserver: stopping\n";
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "vantorin-testserver: " << e.what() << "\n";
    rc = 1;
  }
  if (cli.temp_data) {
    std::error_code ec;
    // Runs after a failed start too. With the error code overload a directory that cannot be
    // removed neither throws nor changes the exit status.
    fs::remove_all(cli.options.data_dir, ec);
  }
  return rc;
}
