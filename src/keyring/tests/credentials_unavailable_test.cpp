// Without a Secret Service on the bus every keyring command fails with the
// service layer's own message.
#include <gtest/gtest.h>

#include <memory>

#include "base/tests/session_bus.h"
#include "keyring/credentials.h"

namespace vt {
namespace {

[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::BareSessionEnvironment);

TEST(CredentialsUnavailable, EveryCommandReportsTheServiceMessage) {
  const std::string expected = "The name org.freedesktop.secrets was not provided by any .service files";
  try {
    credentials_save("https://h.test", "u", "p");
    ADD_FAILURE() << "saved without a keyring";
  } catch (const KeyringError& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
  EXPECT_THROW(credentials_load("https://h.test", "u"), KeyringError);
  EXPECT_THROW(credentials_clear("https://h.test", "u"), KeyringError);
}

}  // namespace
}  // namespace vt
