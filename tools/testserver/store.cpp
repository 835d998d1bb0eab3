/*
 * Keeps users, per-user annotations, playlists and shares in one SQLite database. Apart from the
 * constructor, the destructor, the two `_locked` readers and write_playlist_songs, each Store
 * method takes `mutex_` first; those three helpers rely on their caller holding it. Work goes
 * through short-lived Stmt objects that prepare, bind, step and finalize on the shared connection.
 * Writes that must replace or create a row together with its list run between BEGIN and COMMIT,
 * and any exception rolls them back. Deleting a playlist or share relies on the foreign keys that
 * the schema switches on.
 */
#include "store.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "text.h"

namespace vt::testserver {

// Also runs for a handle whose open failed, which SQLite still wants closed.
void Store::DbClose::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

namespace {

// One prepared statement; every value reaches SQLite as a bound parameter.
class Stmt {
 public:
  // The destructor doesn't run when this throws, but nothing leaks: SQLite leaves `stmt_` null
  // when preparing fails.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
    }
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the text, so the argument may be a temporary that is gone
  // before the statement steps. Parameter numbers start at 1, while the column numbers of the
  // readers below start at 0.
  Stmt& bind(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // An empty optional is stored as SQL NULL, which opt_text turns back into an empty optional.
  Stmt& bind(int i, const std::optional<std::string>& v) {
    if (v) return bind(i, *v);
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  Stmt& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  // True while there is a row.
  bool step() {
    // Anything but a row or a normal end throws, including a broken constraint; the transactional
    // methods count on this to reach their ROLLBACK.
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(db_));
  }
  void run() {
    while (step()) {
    }
  }
  // NULL and the empty string both come back empty here; columns where the difference matters are
  // read with opt_text.
  std::string text(int col) const {
    auto p = sqlite3_column_text(stmt_, col);
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p));
  }
  // The type is asked for before the text is read, because SQLite only defines it as long as the
  // value hasn't been converted.
  std::optional<std::string> opt_text(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return text(col);
  }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Accepts several statements in one string, as the schema needs. The message is copied before
// sqlite3_free, since SQLite allocated it and the exception outlives it.
void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err != nullptr ? err : "unknown";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + msg);
  }
}

// Runs at each open, so each table is created only if absent; a changed column here doesn't reach
// a database that already has the table. SQLite keeps foreign_keys per connection, and without it
// the ON DELETE CASCADE clauses would do nothing. List tables are keyed by position, so the same
// song may stand in a playlist twice.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA foreign_keys=ON;
CREATE TABLE IF NOT EXISTS user(
  name TEXT PRIMARY KEY,
  is_admin INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS annotation(
  user TEXT NOT NULL,
  item_id TEXT NOT NULL,
  item_type TEXT NOT NULL,
  starred_at TEXT,
  rating INTEGER NOT NULL DEFAULT 0,
  play_count INTEGER NOT NULL DEFAULT 0,
  play_date TEXT,
  PRIMARY KEY(user, item_id));
CREATE TABLE IF NOT EXISTS playlist(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  comment TEXT NOT NULL DEFAULT '',
  owner TEXT NOT NULL,
  public INTEGER NOT NULL DEFAULT 0,
  created TEXT NOT NULL,
  changed TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS playlist_track(
  playlist_id TEXT NOT NULL REFERENCES playlist(id) ON DELETE CASCADE,
  pos INTEGER NOT NULL,
  song_id TEXT NOT NULL,
  PRIMARY KEY(playlist_id, pos));
CREATE TABLE IF NOT EXISTS share(
  id TEXT PRIMARY KEY,
  owner TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  created TEXT NOT NULL,
  expires TEXT,
  last_visited TEXT,
  visit_count INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS share_item(
  share_id TEXT NOT NULL REFERENCES share(id) ON DELETE CASCADE,
  pos INTEGER NOT NULL,
  item_id TEXT NOT NULL,
  PRIMARY KEY(share_id, pos));
)sql";

// Makes sure the UPDATE that follows has a row to change. An existing row is left alone, with its
// star, rating and counts, and also the item_type it was first given, since the key is only user
// and item.
void ensure_annotation(sqlite3* db, const std::string& user, const std::string& item,
                       const std::string& kind) {
  Stmt(db, "INSERT OR IGNORE INTO annotation(user, item_id, item_type) VALUES(?1, ?2, ?3)")
      .bind(1, user)
      .bind(2, item)
      .bind(3, kind)
      .run();
}

}  // namespace

Store::Store(const std::filesystem::path& db_path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(db_path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  // Ownership is taken before the result is checked: SQLite usually returns a handle even when
  // opening fails, and it has to be closed. The error text below is read from that same handle,
  // which is null only when memory ran out.
  db_.reset(raw);
  if (rc != SQLITE_OK) {
    throw std::runtime_error("cannot open database " + db_path.string() + ": " +
                             (raw != nullptr ? sqlite3_errmsg(raw) : "out of memory"));
  }
  // Waits up to 5 seconds for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(db_.get(), 5000);
  exec(db_.get(), kSchema);
}

Store::~Store() = default;

// For a name already stored the admin flag is overwritten, so the role given at the latest call
// wins.
void Store::ensure_user(const std::string& name, bool admin) {
  std::lock_guard lock(mutex_);
  Stmt(db_.get(),
       "INSERT INTO user(name, is_admin) VALUES(?1, ?2) "
       "ON CONFLICT(name) DO UPDATE SET is_admin = excluded.is_admin")
      .bind(1, name)
      .bind(2, admin ? 1 : 0)
      .run();
}

std::unordered_map<std::string, Annotation> Store::annotations(const std::string& user) {
  std::lock_guard lock(mutex_);
  std::unordered_map<std::string, Annotation> out;
  Stmt st(db_.get(),
          "SELECT item_id, starred_at, rating, play_count, play_date FROM annotation "
          "WHERE user = ?1");
  st.bind(1, user);
  // The values fill Annotation by position, so the column order in the SELECT and the order of its
  // fields must change together.
  while (st.step()) {
    out.emplace(st.text(0), Annotation{st.opt_text(1), static_cast<int>(st.integer(2)),
                                       st.integer(3), st.opt_text(4)});
  }
  return out;
}

std::optional<Annotation> Store::annotation(const std::string& user, const std::string& item) {
  std::lock_guard lock(mutex_);
  Stmt st(db_.get(),
          "SELECT starred_at, rating, play_count, play_date FROM annotation "
          "WHERE user = ?1 AND item_id = ?2");
  st.bind(1, user).bind(2, item);
  // User and item form the primary key, so there is at most one row and a single step is enough.
  if (!st.step()) return std::nullopt;
  return Annotation{st.opt_text(0), static_cast<int>(st.integer(1)), st.integer(2),
                    st.opt_text(3)};
}

// An empty `when` removes the star by storing NULL; the row stays, because it may also hold a
// rating and plays.
void Store::set_starred(const std::string& user, const std::string& item, const std::string& kind,
                        const std::optional<std::string>& when) {
  std::lock_guard lock(mutex_);
  ensure_annotation(db_.get(), user, item, kind);
  Stmt(db_.get(), "UPDATE annotation SET starred_at = ?3 WHERE user = ?1 AND item_id = ?2")
      .bind(1, user)
      .bind(2, item)
      .bind(3, when)
      .run();
}

void Store::set_rating(const std::string& user, const std::string& item, const std::string& kind,
                       int rating) {
  std::lock_guard lock(mutex_);
  ensure_annotation(db_.get(), user, item, kind);
  Stmt(db_.get(), "UPDATE annotation SET rating = ?3 WHERE user = ?1 AND item_id = ?2")
      .bind(1, user)
      .bind(2, item)
      .bind(3, std::int64_t{rating})
      .run();
}

// Each call counts one play, but the date only moves forward. If a play from 10:00 is reported
// after one from 11:00 the same day, the count becomes 2 and the date stays at 11:00. The dates
// are compared as text, so they must all share a format that sorts by time.
void Store::add_play(const std::string& user, const std::string& item, const std::string& kind,
                     const std::string& when) {
  std::lock_guard lock(mutex_);
  ensure_annotation(db_.get(), user, item, kind);
  Stmt(db_.get(),
       "UPDATE annotation SET play_count = play_count + 1, "
       "play_date = CASE WHEN play_date IS NULL OR play_date < ?3 THEN ?3 ELSE play_date END "
       "WHERE user = ?1 AND item_id = ?2")
      .bind(1, user)
      .bind(2, item)
      .bind(3, when)
      .run();
}

// The caller must hold `mutex_`. The songs are read by a second query in `pos` order, which is the
// order of the playlist.
std::optional<PlaylistRow> Store::playlist_locked(const std::string& id) {
  Stmt st(db_.get(),
          "SELECT id, name, comment, owner, public, created, changed FROM playlist WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  PlaylistRow row{st.text(0), st.text(1), st.text(2), st.text(3), st.integer(4) != 0,
                  st.text(5), st.text(6), {}};
  Stmt tracks(db_.get(), "SELECT song_id FROM playlist_track WHERE playlist_id = ?1 ORDER BY pos");
  tracks.bind(1, id);
  while (tracks.step()) row.songs.push_back(tracks.text(0));
  return row;
}

// Lists the user's own playlists and the public ones of others, by name without regard to ASCII
// case, with the id settling ties. The ids are collected first, so the listing statement is
// finalized before playlist_locked starts its own queries; the lock is held throughout, so both
// steps see the same lists.
std::vector<PlaylistRow> Store::playlists(const std::string& user) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  {
    Stmt st(db_.get(),
            "SELECT id FROM playlist WHERE owner = ?1 OR public = 1 ORDER BY name COLLATE NOCASE, id");
    st.bind(1, user);
    while (st.step()) ids.push_back(st.text(0));
  }
  std::vector<PlaylistRow> out;
  for (const auto& id : ids) {
    if (auto row = playlist_locked(id)) out.push_back(std::move(*row));
  }
  return out;
}

std::optional<PlaylistRow> Store::playlist(const std::string& id) {
  std::lock_guard lock(mutex_);
  return playlist_locked(id);
}

// Replaces the whole list and numbers it from 0 without gaps, which keeps `pos` equal to the index
// that update_playlist removes by. The caller must hold `mutex_` and have a transaction open:
// otherwise a failure halfway would leave the old list deleted and the new one incomplete.
void Store::write_playlist_songs(const std::string& id, const std::vector<std::string>& songs) {
  Stmt(db_.get(), "DELETE FROM playlist_track WHERE playlist_id = ?1").bind(1, id).run();
  for (std::size_t i = 0; i < songs.size(); ++i) {
    Stmt(db_.get(), "INSERT INTO playlist_track(playlist_id, pos, song_id) VALUES(?1, ?2, ?3)")
        .bind(1, id)
        .bind(2, static_cast<std::int64_t>(i))
        .bind(3, songs[i])
        .run();
  }
}

PlaylistRow Store::create_playlist(const std::string& owner, const std::string& name,
                                   const std::vector<std::string>& songs, const std::string& now) {
  std::lock_guard lock(mutex_);
  std::string id = random_id(22);
  exec(db_.get(), "BEGIN");
  try {
    // ?4 is used twice, so a new playlist has equal created and changed times. Comment and public
    // are left to the schema's defaults, empty and private.
    Stmt(db_.get(),
         "INSERT INTO playlist(id, name, owner, created, changed) VALUES(?1, ?2, ?3, ?4, ?4)")
        .bind(1, id)
        .bind(2, name)
        .bind(3, owner)
        .bind(4, now)
        .run();
    write_playlist_songs(id, songs);
    exec(db_.get(), "COMMIT");
  } catch (...) {
    // The connection is shared, so a transaction left open would make the next BEGIN fail.
    exec(db_.get(), "ROLLBACK");
    throw;
  }
  // The row was committed above and the lock is still held, so there is a value to dereference.
  return *playlist_locked(id);
}

// For an unknown id a list with songs breaks the foreign key and throws, while an empty list
// changes nothing.
void Store::replace_playlist_songs(const std::string& id, const std::vector<std::string>& songs,
                                   const std::string& now) {
  std::lock_guard lock(mutex_);
  exec(db_.get(), "BEGIN");
  try {
    write_playlist_songs(id, songs);
    Stmt(db_.get(), "UPDATE playlist SET changed = ?2 WHERE id = ?1").bind(1, id).bind(2, now).run();
    exec(db_.get(), "COMMIT");
  } catch (...) {
    exec(db_.get(), "ROLLBACK");
    throw;
  }
}

// Fields that are not set in `change` keep their stored value; a comment set to an empty string
// clears it. An unknown id is ignored without an error.
void Store::update_playlist(const std::string& id, const PlaylistChange& change,
                            const std::string& now) {
  std::lock_guard lock(mutex_);
  // Read before any write, since the removal indexes below count positions in this copy.
  auto row = playlist_locked(id);
  if (!row) return;
  exec(db_.get(), "BEGIN");
  try {
    if (change.name) {
      Stmt(db_.get(), "UPDATE playlist SET name = ?2 WHERE id = ?1").bind(1, id).bind(2, *change.name).run();
    }
    if (change.comment) {
      Stmt(db_.get(), "UPDATE playlist SET comment = ?2 WHERE id = ?1")
          .bind(1, id)
          .bind(2, *change.comment)
          .run();
    }
    if (change.is_public) {
      Stmt(db_.get(), "UPDATE playlist SET public = ?2 WHERE id = ?1")
          .bind(1, id)
          .bind(2, std::int64_t{*change.is_public ? 1 : 0})
          .run();
    }
    // Removals come first, then additions at the end: with songs a, b, c, removing 0 and 2 and
    // adding d leaves b, d. The set makes a repeated index count once. When neither is asked for,
    // the stored tracks are not touched.
    if (!change.add.empty() || !change.remove_indexes.empty()) {
      // Indexes refer to the list before this change; out-of-range ones are ignored.
      std::set<std::int64_t> drop(change.remove_indexes.begin(), change.remove_indexes.end());
      std::vector<std::string> songs;
      for (std::size_t i = 0; i < row->songs.size(); ++i) {
        if (!drop.count(static_cast<std::int64_t>(i))) songs.push_back(row->songs[i]);
      }
      songs.insert(songs.end(), change.add.begin(), change.add.end());
      write_playlist_songs(id, songs);
    }
    // The time is stamped for any call on an existing playlist, even one that sets no field.
    Stmt(db_.get(), "UPDATE playlist SET changed = ?2 WHERE id = ?1").bind(1, id).bind(2, now).run();
    exec(db_.get(), "COMMIT");
  } catch (...) {
    exec(db_.get(), "ROLLBACK");
    throw;
  }
}

// The tracks go with the playlist through ON DELETE CASCADE. An unknown id deletes nothing and is
// no error.
void Store::delete_playlist(const std::string& id) {
  std::lock_guard lock(mutex_);
  Stmt(db_.get(), "DELETE FROM playlist WHERE id = ?1").bind(1, id).run();
}

// The caller must hold `mutex_`. Expiry and last visit may be NULL and stay optional; an expired
// share is returned like any other, so judging the expiry is up to the caller.
std::optional<ShareRow> Store::share_locked(const std::string& id) {
  Stmt st(db_.get(),
          "SELECT id, owner, description, created, expires, last_visited, visit_count "
          "FROM share WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  ShareRow row{st.text(0),      st.text(1),      st.text(2),   st.text(3),
               st.opt_text(4), st.opt_text(5), st.integer(6), {}};
  Stmt items(db_.get(), "SELECT item_id FROM share_item WHERE share_id = ?1 ORDER BY pos");
  items.bind(1, id);
  while (items.step()) row.items.push_back(items.text(0));
  return row;
}

// The share and its items are written in one transaction, so a share never appears with part of
// its list. Without `expires` the column is NULL.
ShareRow Store::create_share(const std::string& owner, const std::vector<std::string>& items,
                             const std::string& description,
                             const std::optional<std::string>& expires, const std::string& now) {
  std::lock_guard lock(mutex_);
  std::string id = random_id(10);
  exec(db_.get(), "BEGIN");
  try {
    Stmt(db_.get(),
         "INSERT INTO share(id, owner, description, created, expires) VALUES(?1, ?2, ?3, ?4, ?5)")
        .bind(1, id)
        .bind(2, owner)
        .bind(3, description)
        .bind(4, now)
        .bind(5, expires)
        .run();
    // The position is stored because a table has no order of its own; share_locked sorts by it to
    // return the items as given.
    for (std::size_t i = 0; i < items.size(); ++i) {
      Stmt(db_.get(), "INSERT INTO share_item(share_id, pos, item_id) VALUES(?1, ?2, ?3)")
          .bind(1, id)
          .bind(2, static_cast<std::int64_t>(i))
          .bind(3, items[i])
          .run();
    }
    exec(db_.get(), "COMMIT");
  } catch (...) {
    exec(db_.get(), "ROLLBACK");
    throw;
  }
  return *share_locked(id);
}

// Only the owner's shares, ordered by creation time as text and then by id. Ids are collected
// before the rows are read, as in playlists().
std::vector<ShareRow> Store::shares(const std::string& owner) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  {
    Stmt st(db_.get(), "SELECT id FROM share WHERE owner = ?1 ORDER BY created, id");
    st.bind(1, owner);
    while (st.step()) ids.push_back(st.text(0));
  }
  std::vector<ShareRow> out;
  for (const auto& id : ids) {
    if (auto row = share_locked(id)) out.push_back(std::move(*row));
  }
  return out;
}

std::optional<ShareRow> Store::share(const std::string& id) {
  std::lock_guard lock(mutex_);
  return share_locked(id);
}

// `expires` has three cases: an empty outer optional leaves the expiry alone, an outer one holding
// an empty inner one stores NULL and so removes it, and a full one sets a new time.
void Store::update_share(const std::string& id, const std::optional<std::string>& description,
                         const std::optional<std::optional<std::string>>& expires) {
  std::lock_guard lock(mutex_);
  if (description) {
    Stmt(db_.get(), "UPDATE share SET description = ?2 WHERE id = ?1")
        .bind(1, id)
        .bind(2, *description)
        .run();
  }
  if (expires) {
    Stmt(db_.get(), "UPDATE share SET expires = ?2 WHERE id = ?1").bind(1, id).bind(2, *expires).run();
  }
}

// The share's items are removed by the cascade, as with playlists.
void Store::delete_share(const std::string& id) {
  std::lock_guard lock(mutex_);
  Stmt(db_.get(), "DELETE FROM share WHERE id = ?1").bind(1, id).run();
}

// The count is raised inside the UPDATE itself, so no earlier read is needed; an unknown id
// matches no row and changes nothing.
void Store::record_share_visit(const std::string& id, const std::string& now) {
  std::lock_guard lock(mutex_);
  Stmt(db_.get(),
       "UPDATE share SET visit_count = visit_count + 1, last_visited = ?2 WHERE id = ?1")
      .bind(1, id)
      .bind(2, now)
      .run();
}

}  // namespace vt::testserver
