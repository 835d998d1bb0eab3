#pragma once
// The test server as one object: media, catalogue, database and the HTTP
// listener on 127.0.0.1. Used by the executable and, in-process, by tests.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalog.h"
#include "paced_body.h"

namespace vt::testserver {

struct ServerOptions {
  std::filesystem::path data_dir;   // database and cover cache
  std::filesystem::path media_dir;  // generated media; empty = data_dir/media
  // name -> password; the first user is the administrator.
  std::vector<std::pair<std::string, std::string>> users = {{"admin", "admin"}};
  bool sharing = true;
  SyntheticSize synthetic;
  // How `stream` sends its bodies.
  BodyPacing pacing;
  // When set, `stream` sends this file's bytes as the body of every song.
  std::filesystem::path stream_body;
  // While this file exists, `stream` answers with a failed envelope, so
  // that a test can make the server refuse songs at a moment of its choice.
  std::filesystem::path refuse_streams_while;
  // Playlist name -> milliseconds that `getPlaylist` of a playlist of that
  // name waits before it answers, as a server that is slow to read one list.
  std::map<std::string, int> slow_playlists;
  // Playlist name -> milliseconds that `updatePlaylist` of a playlist of
  // that name waits before it makes its change and answers, as a server
  // that is slow to edit one list.
  std::map<std::string, int> slow_playlist_edits;
};

class TestServer {
 public:
  // Generates or reuses the media and opens the database. Throws on failure.
  explicit TestServer(ServerOptions options);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Binds 127.0.0.1:`port` (0 = any free port), serves in a background
  // thread and returns the bound port. Throws when the port cannot be bound.
  int start(int port);
  // Stops serving and waits for the server thread; safe to call twice.
  void stop();

  int port() const;
  std::string base_url() const;
  const Catalog& catalog() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vt::testserver
