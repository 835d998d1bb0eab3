#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "webext/gl_drivers.h"

namespace vt {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// A setting the user had (even an empty one) comes back as it was, one the
// user did not have is gone again, and nothing of ours is left behind.
TEST(GlDrivers, HiddenWhileStartingThenBackAsTheUserHadThem) {
  setenv("LIBGL_DRIVERS_PATH", "/opt/mesa/dri", 1);
  setenv("EGL_LOG_LEVEL", "", 1);
  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  unsetenv("GDK_GL");

  webext::hide_gl_drivers();
  for (const auto& setting : webext::kHiddenGlSettings) EXPECT_EQ(env(setting.name), setting.value);

  EXPECT_TRUE(webext::restore_gl_drivers());
  EXPECT_EQ(env("LIBGL_DRIVERS_PATH"), "/opt/mesa/dri");
  EXPECT_EQ(env("EGL_LOG_LEVEL"), "");
  EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), std::nullopt);
  EXPECT_EQ(env("GDK_GL"), std::nullopt);
  for (const auto& setting : webext::kHiddenGlSettings) {
    EXPECT_EQ(env(webext::saved_setting_name(setting.name).c_str()), std::nullopt) << setting.name;
  }

  // A second restore, or one in a process that never hid anything, changes
  // nothing.
  setenv("GDK_GL", "always", 1);
  EXPECT_FALSE(webext::restore_gl_drivers());
  EXPECT_EQ(env("GDK_GL"), "always");
  EXPECT_EQ(env("LIBGL_DRIVERS_PATH"), "/opt/mesa/dri");

  unsetenv("LIBGL_DRIVERS_PATH");
  unsetenv("EGL_LOG_LEVEL");
  unsetenv("GDK_GL");
}

}  // namespace
}  // namespace vt
