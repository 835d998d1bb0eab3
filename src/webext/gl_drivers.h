#pragma once
// Without a GPU, Mesa's only driver is the software renderer, which brings
// LLVM with it (about 45 MB resident in every process that loads it). The web
// process draws with it; the program itself paints the web process's
// pictures without OpenGL, yet GTK and WebKit set up OpenGL in it at start.
// So the program starts with Mesa's driver folder pointing at a place that
// holds no driver (their set-up then fails quietly and they fall back to
// drawing without OpenGL), and hands the true settings on through variables
// of its own: the extension puts them back as the first thing in the web
// process, before WebKit sets up its renderer there, and the program once the
// web process has started, so that nothing started later inherits the change.
#include <array>
#include <cstdlib>
#include <string>

namespace vt::webext {

struct HiddenSetting {
  const char* name;
  const char* value;  // while hidden
};

// WEBKIT_DISABLE_DMABUF_RENDERER lets the program carry on when its OpenGL
// set-up fails (instead of ending); GDK_GL keeps GTK from trying at all;
// EGL_LOG_LEVEL keeps Mesa from reporting the driver it did not find.
inline constexpr std::array<HiddenSetting, 4> kHiddenGlSettings{{
    {"LIBGL_DRIVERS_PATH", "/dev/null"},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    {"GDK_GL", "disable"},
    {"EGL_LOG_LEVEL", "fatal"},
}};

// The true value of a hidden setting travels as "=" + value, or "-" when it
// was not set.
inline std::string saved_setting_name(const char* name) { return std::string("VANTORIN_SAVED_") + name; }

// Called before the toolkit and WebKit start, which read these settings.
inline void hide_gl_drivers() {
  for (const auto& setting : kHiddenGlSettings) {
    const char* now = std::getenv(setting.name);
    std::string saved = now != nullptr ? std::string("=") + now : std::string("-");
    setenv(saved_setting_name(setting.name).c_str(), saved.c_str(), 1);
    setenv(setting.name, setting.value, 1);
  }
}

// Puts back what hide_gl_drivers() changed; does nothing in a process that
// did not inherit the change, and nothing the second time. True when it put
// something back.
inline bool restore_gl_drivers() {
  bool restored = false;
  for (const auto& setting : kHiddenGlSettings) {
    std::string saved_name = saved_setting_name(setting.name);
    const char* saved = std::getenv(saved_name.c_str());
    if (saved == nullptr) continue;
    if (saved[0] == '=') {
      setenv(setting.name, saved + 1, 1);
    } else {
      unsetenv(setting.name);
    }
    unsetenv(saved_name.c_str());
    restored = true;
  }
  return restored;
}

}  // namespace vt::webext
