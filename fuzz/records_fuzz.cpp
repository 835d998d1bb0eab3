// Feeds arbitrary bytes, parsed as JSON, to every record and reply reader.
// Besides crashes and sanitizer reports it checks two properties: a failed
// reading always names its fault in the decoder's wording, and a record that
// was read, written and read again is the same record written the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "navidrome/records.h"
#include "navidrome/replies.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool known_wording(std::string_view text) {
  for (std::string_view start : {"missing field `", "invalid type: ", "invalid value: ", "invalid length "}) {
    if (text.substr(0, start.size()) == start) return true;
  }
  return false;
}

template <typename R>
void check_record(const nlohmann::json& input) {
  try {
    R first = R::deserialize(nlohmann::json(input));
    std::string written;
    first.serialize(written);
    R second = R::deserialize(nlohmann::json::parse(written));
    require(second == first);
    std::string again;
    second.serialize(again);
    require(again == written);
  } catch (const vt::ReadError& e) {
    require(known_wording(e.what()));
  }
}

template <typename W>
void check_wrapper(const nlohmann::json& input) {
  try {
    W::deserialize(nlohmann::json(input));
  } catch (const vt::ReadError& e) {
    require(known_wording(e.what()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = nlohmann::json::parse(data, data + size, nullptr, false);
  if (input.is_discarded()) return 0;

  check_record<vt::Song>(input);
  check_record<vt::Album>(input);
  check_record<vt::Artist>(input);
  check_record<vt::Playlist>(input);
  check_record<vt::Genre>(input);
  check_record<vt::MusicFolder>(input);
  check_record<vt::LyricLine>(input);
  check_record<vt::StructuredLyrics>(input);
  check_record<vt::AlbumDetail>(input);
  check_record<vt::ArtistDetail>(input);
  check_record<vt::PlaylistDetail>(input);
  check_record<vt::SearchResult>(input);

  check_wrapper<vt::reply::album_list::List>(input);
  check_wrapper<vt::reply::Result3>(input);
  check_wrapper<vt::reply::genres::List>(input);
  check_wrapper<vt::reply::Folders>(input);
  check_wrapper<vt::reply::playlists::List>(input);
  check_wrapper<vt::reply::Artists>(input);
  check_wrapper<vt::reply::lyrics::List>(input);
  check_wrapper<vt::reply::Shares>(input);
  return 0;
}
