/*
 * Checks how embedded files are looked up and what the application context carries. Each asset
 * test hands a table of entries to load_asset, which gives back a body with its MIME type, or
 * nothing when the path is unknown or the data does not unpack. The real table comes from
 * embedded_assets, while a small local one stands in for damaged data. The context test goes from
 * the finished context to a configuration whose version cannot be parsed.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/assets.h"
#include "shell/context.h"

namespace vt {
namespace {

TEST(Assets, EveryEmbeddedFileDecompressesToItsSize) {
  auto assets = embedded_assets();
  ASSERT_FALSE(assets.empty());
  bool script = false;
  for (const auto& asset : assets) {
    auto served = load_asset(assets, asset.path);
    ASSERT_TRUE(served) << asset.path;
    EXPECT_EQ(served->body.size(), asset.size) << asset.path;
    if (asset.path.ends_with(".js")) {
      script = true;
      EXPECT_EQ(served->mime_type, "text/javascript");
    }
  }
  // Keeps the check on script types from passing merely because no path ended in .js.
  EXPECT_TRUE(script);
}

TEST(Assets, EntryPageIsServedForTheRootWithLanguageTitleRootAndNotice) {
  auto assets = embedded_assets();
  auto root = load_asset(assets, "/");
  // The query and the fragment take no part in the lookup, so this must give the same page as "/".
  auto index = load_asset(assets, "/index.html?x=1#top");
  ASSERT_TRUE(root);
  ASSERT_TRUE(index);
  EXPECT_EQ(root->body, index->body);
  EXPECT_EQ(root->mime_type, "text/html");
  std::string html(root->body.begin(), root->body.end());
  for (const char* needle : {"lang=\"en\"", "<title>Vantorin</title>", "id=\"root\"", "<noscript>",
                             "charset=\"utf-8\"", "width=device-width, initial-scale=1",
                             "#000000", "type=\"module\""}) {
    EXPECT_NE(html.find(needle), std::string::npos) << needle;
  }
}

TEST(Assets, UnknownPathsAndDamagedDataAreNotServed) {
  auto assets = embedded_assets();
  EXPECT_FALSE(load_asset(assets, "/missing.js"));
  // A path must start with a slash, and one with ".." is not folded into a known path.
  EXPECT_FALSE(load_asset(assets, "index.html"));
  EXPECT_FALSE(load_asset(assets, "/../index.html"));
  const std::uint8_t junk[] = {1, 2, 3, 4, 5};
  // Five bytes that claim to unpack to 100: the lookup must come back empty, not with a short
  // body.
  const EmbeddedAsset broken[] = {{"/x.js", junk, 100}};
  EXPECT_FALSE(load_asset(broken, "/x.js"));
}

TEST(Assets, MimeTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The extension is matched without regard to case, and only in the last path segment: the dot in
  // "/dir.v1/file" belongs to a folder, so that path gets the fallback type.
  for (const auto& c : {Case{"/index.html", "text/html"}, Case{"/a/b.JS", "text/javascript"},
                        Case{"/s.css", "text/css"}, Case{"/logo.svg", "image/svg+xml"},
                        Case{"/i.png", "image/png"}, Case{"/f.woff2", "font/woff2"},
                        Case{"/data.json", "application/json"},
                        Case{"/noext", "application/octet-stream"},
                        Case{"/dir.v1/file", "application/octet-stream"}}) {
    EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
  }
}

TEST(Context, CarriesTheParsedVersionAssetsAndIcon) {
  AppContext context = inner();
  EXPECT_EQ(context.version.to_string(), "0.3.5");
  EXPECT_FALSE(context.assets.empty());
  ASSERT_TRUE(context.default_window_icon);
  // 4096 bytes are 1024 pixels at four bytes each.
  EXPECT_EQ(context.default_window_icon->rgba.size(), 4096U);

  AppConfig broken = app_config();
  // Two numbers do not make a version, so building the context throws.
  broken.version = "0.3";
  EXPECT_THROW(inner_from(broken, {}, std::nullopt), std::runtime_error);
}

}  // namespace
}  // namespace vt
