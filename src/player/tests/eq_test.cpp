/*
 * Checks that gain lists, whether short, overlong or empty, become ten bands within -12 to 12, and
 * that EqShared keeps gains, flag and version in step.
 */
#include "player/eq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vt {
namespace {

TEST(EqGains, FirstTenClampedMissingFlat) {
  struct Case {
    std::vector<float> in;
    EqGains want;
  };
  // Inputs reach past both limits: -20 and minus infinity land on -12, 40 on 12, and an eleventh
  // gain is dropped.
  const std::vector<Case> cases = {
      {{3, -20, 15}, {3, -12, 12, 0, 0, 0, 0, 0, 0, 0}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {{}, {}},
      {{40, -std::numeric_limits<float>::infinity()}, {12, -12, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(eq_gains_from(c.in), c.want);
}

TEST(EqShared, SetStoresGainsFlagAndBumpsVersion) {
  EqShared eq;
  EXPECT_EQ(eq.eq_version.load(), 0u);
  EXPECT_FALSE(eq.enabled.load());
  eq.set({3, -12, 12, 0, 0, 0, 0, 0, 0, 0}, true);
  // Switching off still counts as a change, so two calls take the version from 0 to 2.
  eq.set({1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false);
  EXPECT_EQ(eq.eq_version.load(), 2u);
  EXPECT_FALSE(eq.enabled.load());
  EXPECT_EQ(eq.gains_copy()[0], 1.0F);  // stored even while off
}

}  // namespace
}  // namespace vt
