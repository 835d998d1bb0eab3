/*
 * Declares a wrapper around one SQLite connection, together with the plain structs that carry rows
 * in and out of it. Callers pass user names, item ids and ready-made timestamp strings, so the
 * interface takes the time from outside. Results come back by value and hold no handle to the
 * database. Lookups of a single row return an optional, which callers must test before use. One
 * mutex and one connection belong to each Store, and it cannot be copied.
 */
#pragma once
// Everything the server remembers between requests and restarts: users,
// per-user annotations (stars, ratings, play counts), playlists and shares,
// in one SQLite database. All methods are safe to call from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace vt::testserver {

struct Annotation {
  std::optional<std::string> starred;  // RFC 3339
  int rating = 0;
  std::int64_t play_count = 0;
  std::optional<std::string> played;  // RFC 3339
};

struct PlaylistRow {
  std::string id;
  std::string name;
  std::string comment;
  std::string owner;
  bool is_public = false;
  std::string created;
  std::string changed;
  std::vector<std::string> songs;
};

struct ShareRow {
  std::string id;
  std::string owner;
  std::string description;
  std::string created;
  std::optional<std::string> expires;
  std::optional<std::string> last_visited;
  std::int64_t visit_count = 0;
  std::vector<std::string> items;
};

struct PlaylistChange {
  // The optionals keep "not given" apart from an empty string or false, which are real values an
  // edit may want to store.
  std::optional<std::string> name;
  std::optional<std::string> comment;
  std::optional<bool> is_public;
  std::vector<std::string> add;
  // Zero-based positions, not song ids. Removing 0 from song-01, song-06, song-11 while adding
  // song-09 leaves song-06, song-11, song-09.
  std::vector<std::int64_t> remove_indexes;
};

class Store {
 public:
  explicit Store(const std::filesystem::path& db_path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void ensure_user(const std::string& name, bool admin);

  // Annotations of one user, keyed by item id.
  std::unordered_map<std::string, Annotation> annotations(const std::string& user);
  std::optional<Annotation> annotation(const std::string& user, const std::string& item);
  void set_starred(const std::string& user, const std::string& item, const std::string& kind,
                   const std::optional<std::string>& when);
  void set_rating(const std::string& user, const std::string& item, const std::string& kind,
                  int rating);
  void add_play(const std::string& user, const std::string& item, const std::string& kind,
                const std::string& when);

  // Playlists the user owns plus the public ones of other users.
  std::vector<PlaylistRow> playlists(const std::string& user);
  std::optional<PlaylistRow> playlist(const std::string& id);
  PlaylistRow create_playlist(const std::string& owner, const std::string& name,
                              const std::vector<std::string>& songs, const std::string& now);
  void replace_playlist_songs(const std::string& id, const std::vector<std::string>& songs,
                              const std::string& now);
  void update_playlist(const std::string& id, const PlaylistChange& change,
                       const std::string& now);
  void delete_playlist(const std::string& id);

  ShareRow create_share(const std::string& owner, const std::vector<std::string>& items,
                        const std::string& description, const std::optional<std::string>& expires,
                        const std::string& now);
  std::vector<ShareRow> shares(const std::string& owner);
  std::optional<ShareRow> share(const std::string& id);
  // The nested optional can express three requests: no value at all, a value holding no time, and
  // a value holding a new time. Flattening it would merge the first two.
  void update_share(const std::string& id, const std::optional<std::string>& description,
                    const std::optional<std::optional<std::string>>& expires);
  void delete_share(const std::string& id);
  void record_share_visit(const std::string& id, const std::string& now);

 private:
  struct DbClose {
    void operator()(sqlite3* db) const;
  };
  std::optional<PlaylistRow> playlist_locked(const std::string& id);
  std::optional<ShareRow> share_locked(const std::string& id);
  void write_playlist_songs(const std::string& id, const std::vector<std::string>& songs);

  std::mutex mutex_;
  // Declared after mutex_, so it is destroyed first and DbClose runs while the mutex still exists.
  // The deleter's body lives outside the header, so the forward declaration of sqlite3 is enough
  // here.
  std::unique_ptr<sqlite3, DbClose> db_;
};

}  // namespace vt::testserver
