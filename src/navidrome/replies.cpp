/*
 * Gives each reply wrapper its reader: a one-field table per type, built by `list_wrapper` for the
 * lists, and a macro that passes the table to `record_io::read_record`. There are no writers, so
 * these types only carry data inwards. Two of the wrappers with songs also say which members of a
 * reply are worth keeping, using the keys of the Song table.
 */
#include "navidrome/replies.h"

#include <optional>

#include "navidrome/record_io.h"

namespace vt::reply {

using record_io::field;
using record_io::RecordDef;

namespace {

// A wrapper is a record of one list field; its array form can only ever be
// too long, so the array description goes unused.
template <typename W, auto M>
constexpr RecordDef<W, 1> list_wrapper(std::string_view description, std::string_view key) {
  // For Top, `M` is `&Top::song` and the key "song". Both texts are views, so they must outlive
  // the table; the string literals passed below do.
  return {description, "", {field<W, M>(key)}};
}

// Five wrappers are called List in separate namespaces and share the description "struct List", so
// an error text alone does not tell them apart.
const auto kAlbumList = list_wrapper<album_list::List, &album_list::List::album>("struct List", "album");
const auto kResult3 = list_wrapper<Result3, &Result3::song>("struct Result3", "song");
const auto kSongsByGenre =
    list_wrapper<songs_by_genre::List, &songs_by_genre::List::song>("struct List", "song");
const auto kStarred = list_wrapper<Starred, &Starred::song>("struct Starred", "song");
const auto kTop = list_wrapper<Top, &Top::song>("struct Top", "song");
const auto kSimilar = list_wrapper<Similar, &Similar::song>("struct Similar", "song");
const auto kGenres = list_wrapper<genres::List, &genres::List::genre>("struct List", "genre");
const auto kFolders = list_wrapper<Folders, &Folders::musicFolder>("struct Folders", "musicFolder");
const auto kPlaylists =
    list_wrapper<playlists::List, &playlists::List::playlist>("struct List", "playlist");
const auto kIndex = list_wrapper<Index, &Index::artist>("struct Index", "artist");
const auto kArtists = list_wrapper<Artists, &Artists::index>("struct Artists", "index");
const auto kLyrics =
    list_wrapper<lyrics::List, &lyrics::List::structuredLyrics>("struct List", "structuredLyrics");
const auto kShares = list_wrapper<Shares, &Shares::share>("struct Shares", "share");
// No list wrapper, because its one field is a string; hence the written-out array description.
const RecordDef<Share, 1> kShare{"struct Share", "struct Share with 1 element",
                                 {field<Share, &Share::url>("url")}};

}  // namespace

// The header used this macro name with one parameter for the declarations and undefined it at its
// end, which frees it for the definitions here.
#define VT_REPLY_READER(Type, def) \
  Type Type::deserialize(nlohmann::json&& value) { return record_io::read_record(def, std::move(value)); }

VT_REPLY_READER(album_list::List, kAlbumList)
VT_REPLY_READER(Result3, kResult3)
VT_REPLY_READER(songs_by_genre::List, kSongsByGenre)
VT_REPLY_READER(Starred, kStarred)
VT_REPLY_READER(Top, kTop)
VT_REPLY_READER(Similar, kSimilar)
VT_REPLY_READER(genres::List, kGenres)
VT_REPLY_READER(Folders, kFolders)
VT_REPLY_READER(playlists::List, kPlaylists)
VT_REPLY_READER(Index, kIndex)
VT_REPLY_READER(Artists, kArtists)
VT_REPLY_READER(lyrics::List, kLyrics)
VT_REPLY_READER(Shares, kShares)
VT_REPLY_READER(Share, kShare)

#undef VT_REPLY_READER

namespace {

// A page of songs holds some 45 members per song, of which a Song reads 16.
KeptMembers song_list_members() { return {{std::string("song"), std::nullopt}, Song::member_keys()}; }

}  // namespace

// The path in `song_list_members` starts at `song`, so it has to match the key in kResult3 and in
// kSongsByGenre.
KeptMembers Result3::kept_members() { return song_list_members(); }
KeptMembers songs_by_genre::List::kept_members() { return song_list_members(); }

}  // namespace vt::reply
