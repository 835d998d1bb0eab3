/*
 * Pins the compiled-in configuration to expected values and runs version parsing and ordering
 * through tables of cases. The configuration tests read the shared app_config() record and the
 * build's update settings, so they fail when a build passes settings of another shape. ASSERT
 * checks stand before a pointer, optional or span is read, so that a failure ends the test there.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/app_config.h"
#include "config/semver.h"

namespace vt {
namespace {

TEST(AppConfig, IdentityAndWindow) {
  const auto& c = app_config();
  EXPECT_EQ(c.product_name, "Vantorin");
  EXPECT_EQ(c.identifier, "dev.quenbrook.vantorin");
  ASSERT_TRUE(SemVer::parse(c.version));
  EXPECT_EQ(SemVer::parse(c.version)->to_string(), "0.3.5");
  const auto* w = c.window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->title, "Vantorin");
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->width, 1280);
  EXPECT_EQ(w->height, 800);
  EXPECT_EQ(w->min_width, 960);
  EXPECT_EQ(w->min_height, 600);
  // This tests that the optional is unset, not that its value is zero.
  EXPECT_FALSE(w->max_width);
  EXPECT_TRUE(w->resizable && w->decorations && w->title_bar_overlay && w->visible && w->focus);
  EXPECT_FALSE(c.csp);
}

TEST(AppConfig, UpdaterSettingsComeFromTheBuild) {
  const auto& c = app_config();
  ASSERT_EQ(c.updater.endpoints.size(), 1U);
  EXPECT_EQ(c.updater.endpoints[0],
            std::string(update_base()) + "/dev/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_TRUE(update_base().starts_with("https://"));
  // The ending has no slash, which the endpoint relies on when it appends "/dev/".
  EXPECT_TRUE(update_base().ends_with("/api/v1/updates"));
  // A key cut short or carrying a stray newline would change this length.
  EXPECT_EQ(c.updater.pubkey.size(), 152U);
  EXPECT_EQ(c.updater.pubkey, update_pubkey());
}

TEST(AppConfig, CapabilityGrantsOnlyTheFrontEndsActions) {
  const auto& cap = app_config().capability;
  EXPECT_TRUE(cap.applies_to("main"));
  EXPECT_FALSE(cap.applies_to("other"));
  for (const char* p : {"window:set-title", "window:minimize", "window:toggle-maximize",
                        "window:close", "window:start-dragging", "app:version",
                        "opener:open-url", "process:restart"}) {
    EXPECT_TRUE(cap.allows(p)) << p;
  }
  // These names are refused simply because the permission list lacks them; adding one there fails
  // this test.
  for (const char* p : {"process:exit", "window:set-size", "window:set-position",
                        "window:create", "window:set-decorations", "window:set-fullscreen"}) {
    EXPECT_FALSE(cap.allows(p)) << p;
  }
  for (const char* s : {"mailto", "tel", "http", "https"}) EXPECT_TRUE(cap.opener_allows_scheme(s));
  // "HTTP" shows that the match is case-sensitive, so a caller has to pass the scheme in lower
  // case.
  for (const char* s : {"file", "ftp", "javascript", "HTTP", ""}) {
    EXPECT_FALSE(cap.opener_allows_scheme(s)) << s;
  }
}

TEST(AppConfig, DefaultWindowIconIs32x32Rgba) {
  auto icon = default_window_icon();
  EXPECT_EQ(icon.width, 32U);
  EXPECT_EQ(icon.height, 32U);
  // 32 * 32 pixels of 4 bytes make 4096. The indexing below is unchecked, so a shorter span must
  // stop the test here.
  ASSERT_EQ(icon.rgba.size(), 4096U);
  // Transparent corner, opaque centre.
  EXPECT_EQ(icon.rgba[3], 0);
  // Row 16, column 16 is pixel 528, whose bytes start at 2112; its alpha is byte 2115.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(SemVer, ParsesValidVersions) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    // The expected number of pre-release identifiers, so "alpha-a.b-c" counts as 2: dashes do not
    // separate.
    std::size_t pre;
  };
  for (const auto& c : {Case{"0.3.5", 0, 3, 5, 0}, Case{"1.2.3-beta.1", 1, 2, 3, 2},
                        Case{"10.20.30+build.5", 10, 20, 30, 0},
                        Case{"1.0.0-alpha-a.b-c+x.y", 1, 0, 0, 2}}) {
    auto v = SemVer::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre.size(), c.pre);
    // The text must come back unchanged, which also shows that build metadata is kept although
    // comparison ignores it.
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVer, RefusesInvalidVersions) {
  // "-1.2.3" fails because nothing is left before the dash, and the last entry because its major
  // number exceeds 64 bits.
  for (const char* t : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                        "1.2.3-a..b", "1.2.3+", "v1.2.3", "1.2.3 ", "1.2.x", "-1.2.3",
                        "99999999999999999999.0.0"}) {
    EXPECT_FALSE(SemVer::parse(t)) << t;
  }
}

TEST(SemVer, PrecedenceFollowsTheStandard) {
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1",
                           "1.1.0", "2.0.0"};
  // Only neighbours are compared, so each new entry has to go in at its place in the order.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(*SemVer::parse(ordered[i]), *SemVer::parse(ordered[i + 1]))
        << ordered[i] << " < " << ordered[i + 1];
  }
  // Equality goes through the ordering, so these two are equal although their to_string() results
  // differ.
  EXPECT_EQ(*SemVer::parse("1.0.0+a"), *SemVer::parse("1.0.0+b"));
}

}  // namespace
}  // namespace vt
