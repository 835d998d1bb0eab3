#include "commands/artist_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt {
namespace {

Artist artist(std::string id, std::string name) { return Artist{std::move(id), std::move(name), {}, {}, {}}; }

std::vector<std::string> ids_after_sort(std::vector<Artist> artists) {
  sort_artists(artists);
  std::vector<std::string> ids;
  for (const auto& a : artists) ids.push_back(a.id);
  return ids;
}

TEST(ArtistOrder, SortKeyIsTheFullLowerCaseMapping) {
  EXPECT_EQ(artist_sort_key("ABBA feat. Zoë"), "abba feat. zoë");
  // Capital sigma: final form after a cased letter at the end of a word,
  // ordinary form elsewhere.
  EXPECT_EQ(artist_sort_key("ΟΔΟΣ ΣΑ"), "οδος σα");
  EXPECT_EQ(artist_sort_key("Σ"), "σ");
  // One character may become several, with no locale tailoring.
  EXPECT_EQ(artist_sort_key("İstanbul"), "i\xCC\x87stanbul");
  EXPECT_EQ(artist_sort_key(""), "");
}

TEST(ArtistOrder, OrderingCases) {
  // Upper-case Z after lower-case a (lower-cased first, then bytes).
  EXPECT_EQ(ids_after_sort({artist("z", "Zappa"), artist("a", "abba")}), (std::vector<std::string>{"a", "z"}));
  // A name before every longer name it begins.
  EXPECT_EQ(ids_after_sort({artist("long", "Abba Gold"), artist("short", "ABBA")}),
            (std::vector<std::string>{"short", "long"}));
  // Names differing only in case keep their merged order, either way round.
  EXPECT_EQ(ids_after_sort({artist("1", "the band"), artist("2", "The Band"), artist("0", "A")}),
            (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(ids_after_sort({artist("2", "The Band"), artist("1", "the band")}),
            (std::vector<std::string>{"2", "1"}));
  // An accented capital lower-cases to a byte above every ASCII letter.
  EXPECT_EQ(ids_after_sort({artist("e", "Étienne"), artist("z", "zzz"), artist("d", "Daft Punk")}),
            (std::vector<std::string>{"d", "z", "e"}));
  EXPECT_TRUE(compare_artist_names(artist("1", "ZZ"), artist("2", "É")));
  EXPECT_FALSE(compare_artist_names(artist("1", "abc"), artist("2", "ABC")));
}

TEST(ArtistOrder, RepeatedIdsNextToEachOtherAreDropped) {
  // The same artist from two folders comes out once.
  EXPECT_EQ(ids_after_sort({artist("x", "Xavier"), artist("b", "Beck"), artist("x", "Xavier")}),
            (std::vector<std::string>{"b", "x"}));
  // Equal ids that the sort does not bring together both stay.
  EXPECT_EQ(ids_after_sort({artist("same", "Alpha"), artist("m", "Mid"), artist("same", "Omega")}),
            (std::vector<std::string>{"same", "m", "same"}));
  EXPECT_EQ(ids_after_sort({}), std::vector<std::string>{});
  EXPECT_EQ(ids_after_sort({artist("only", "One")}), std::vector<std::string>{"only"});
}

}  // namespace
}  // namespace vt
