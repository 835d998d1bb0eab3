/*
 * Checks that the embedded web extension is written to disk in a form that can be loaded and
 * reused. Each test works in its own base folder, under which install_web_extension makes one
 * folder per content and returns its path, or nothing on failure. The main test installs in
 * sequence, since the later steps build on the files of the earlier ones.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/web_extension.h"
#include "webext/protocol.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty.
std::vector<unsigned char> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process id and the test's name in the path keep parallel runs and tests apart. SetUp also
// clears the path, in case an earlier process with the same id left something there.
class WebExtensionFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() /
           ("vt-webext-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
  }
  void TearDown() override { fs::remove_all(base); }
  fs::path base;
};

TEST_F(WebExtensionFolder, TheProgramCarriesAnExtension) {
  auto bytes = embedded_web_extension();
  ASSERT_GT(bytes.size(), 4U);
  // An ELF file starts with the byte 0x7F and then these three letters, so the comparison begins
  // at the second byte.
  EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "ELF");
}

TEST_F(WebExtensionFolder, WritesOncePerContentIntoAPrivateFolderNamedByItsHash) {
  const std::vector<unsigned char> one = {1, 2, 3};
  const std::vector<unsigned char> two = {4, 5, 6, 7};
  auto first = install_web_extension(one, base);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->parent_path(), base);
  EXPECT_TRUE(first->filename().string().starts_with("webext-"));
  EXPECT_EQ(read_file(*first / webext::kFileName), one);
  struct stat info {};
  ASSERT_EQ(stat(first->c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: full access for the owner, none
  // for others.
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  // The same content again: the same folder, the file left as it is.
  const auto written = fs::last_write_time(*first / webext::kFileName);
  EXPECT_EQ(install_web_extension(one, base), first);
  // An unchanged time shows that the file was found good and not written again.
  EXPECT_EQ(fs::last_write_time(*first / webext::kFileName), written);

  // Another program version gets another folder; the first stays usable.
  auto second = install_web_extension(two, base);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(read_file(*second / webext::kFileName), two);
  EXPECT_EQ(read_file(*first / webext::kFileName), one);

  // A damaged file is replaced whole, and no temporary file stays behind.
  std::ofstream(*first / webext::kFileName, std::ios::binary | std::ios::trunc) << "x";
  EXPECT_EQ(install_web_extension(one, base), first);
  EXPECT_EQ(read_file(*first / webext::kFileName), one);
  // One entry means the library alone is left in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(*first)) ++entries;
  EXPECT_EQ(entries, 1U);
}

TEST_F(WebExtensionFolder, NothingToLoadWhenTheFolderCannotBeWritten) {
  // A plain file in the folder's place makes the creation fail even for root, which permission
  // bits would not.
  std::ofstream(base) << "a file where the folder should be";
  EXPECT_EQ(install_web_extension(std::vector<unsigned char>{1}, base), std::nullopt);
  fs::remove(base);
}

}  // namespace
}  // namespace vt
