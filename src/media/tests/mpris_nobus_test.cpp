// Without a session bus every publication reports why, and nothing ends.
#include <gtest/gtest.h>

#include <cstdlib>

#include "media/mpris.h"

namespace vt {
namespace {

// Constructing the controls already fails to connect but says nothing; the first publication tries
// again and returns the reason.
TEST(MprisWithoutBus, PublicationsReportTheFailure) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantorin-test-bus", 1);
  MprisControls controls([](const RemoteEvent&) {}, "/nonexistent/art");
  auto error = controls.publish_metadata({"T", "A", "B", std::nullopt, std::nullopt});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("cannot reach the session bus: ", 0), 0u) << *error;

  ::testing::internal::CaptureStderr();
  // Clear goes straight to a playback publication, so this covers the other method and the
  // reporting to standard error.
  apply_media_cmd(MediaCmd{MediaCmd::Clear{}}, controls);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.rfind("media: update failed: cannot reach the session bus: ", 0), 0u) << log;
}

}  // namespace
}  // namespace vt
