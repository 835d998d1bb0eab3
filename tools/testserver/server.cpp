#include "server.h"

#include <httplib.h>

#include <stdexcept>
#include <thread>

#include "api.h"
#include "covers.h"
#include "media_gen.h"
#include "store.h"

namespace vt::testserver {

namespace fs = std::filesystem;

constexpr std::size_t kWorkers = 64;

struct TestServer::Impl {
  ServerOptions options;
  Catalog catalog;
  std::unique_ptr<Store> store;
  std::unique_ptr<Covers> covers;
  std::unique_ptr<Api> api;
  httplib::Server http;
  std::thread thread;
  int port = 0;
};

TestServer::TestServer(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  if (options.users.empty()) throw std::runtime_error("at least one user is needed");
  if (options.media_dir.empty()) options.media_dir = options.data_dir / "media";
  fs::create_directories(options.data_dir);
  Json manifest = ensure_media(options.media_dir);
  d.catalog = build_catalog(options.media_dir, manifest, options.synthetic);
  d.store = std::make_unique<Store>(options.data_dir / "testserver.db");
  for (std::size_t i = 0; i < options.users.size(); ++i) {
    d.store->ensure_user(options.users[i].first, i == 0);
  }
  d.covers = std::make_unique<Covers>(d.catalog, *d.store, options.data_dir / "cache" / "covers");
  ApiSettings settings{options.users, options.users.front().first, options.sharing,
                       options.pacing, options.stream_body, options.refuse_streams_while,
                       options.slow_playlists, options.slow_playlist_edits};
  d.api = std::make_unique<Api>(d.catalog, *d.store, *d.covers, std::move(settings));
  d.options = std::move(options);

  // Idle keep-alive connections hold a worker; keep them short so stopping
  // does not wait long for clients that keep their connection open.
  d.http.set_keep_alive_timeout(2);
  // A client keeps several connections open (its page requests, each cover
  // it loads); with the library's default of one worker per core the next
  // connection waits until an idle one times out, seconds that a real
  // server never adds.
  d.http.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  auto rest = [&d](const httplib::Request& req, httplib::Response& res) {
    d.api->handle(req.matches[1].str(), req, res);
  };
  d.http.Get(R"(/rest/([A-Za-z0-9]+?)(?:\.view)?)", rest);
  d.http.Post(R"(/rest/([A-Za-z0-9]+?)(?:\.view)?)", rest);
  d.http.Get(R"(/share/([A-Za-z0-9]+))", [&d](const httplib::Request& req, httplib::Response& res) {
    d.api->share_page(req.matches[1].str(), req, res);
  });
  d.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "Vantorin test server: a Subsonic API under /rest/ (Navidrome dialect).\n",
        "text/plain; charset=utf-8");
  });
}

TestServer::~TestServer() { stop(); }

int TestServer::start(int port) {
  Impl& d = *impl_;
  if (port == 0) {
    d.port = d.http.bind_to_any_port("127.0.0.1");
  } else {
    d.port = d.http.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (d.port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  d.thread = std::thread([&d] { d.http.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  while (!d.http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return d.port;
}

void TestServer::stop() {
  Impl& d = *impl_;
  if (d.thread.joinable()) {
    d.http.stop();
    d.thread.join();
  }
}

int TestServer::port() const { return impl_->port; }

std::string TestServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

const Catalog& TestServer::catalog() const { return impl_->catalog; }

}  // namespace vt::testserver
