#include "framework/closest_names.h"

#include <gtest/gtest.h>

#include <array>

namespace {

constexpr std::array<std::string_view, 6> kKnown = {"ksat",       "Porosity", "LayeredSnowModel",
                                                    "snow_model", "n",        "alpha"};

TEST(ClosestNames, NamesWhatAUserMostLikelyMeant) {
  struct Case {
    std::string_view typed;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"LayeredSnowmodel", {"LayeredSnowModel"}},  // case only: nearest
      {"ksat_old", {"ksat"}},                      // a kept old value holds the key
      {"old_ksat", {"ksat"}},
      {"Porosty", {"Porosity"}},  // a letter left out
      {"alhpa", {"alpha"}},       // two letters swapped
      {"snowmodel", {"snow_model", "LayeredSnowModel"}},
      {"nn", {}},  // a one-letter key is held by too many names to point at it
      {"albedo", {}},
      {"ksat", {}},  // a known name is not its own suggestion
  };
  for (const Case& c : cases) EXPECT_EQ(ClosestNames(c.typed, kKnown), c.expected) << c.typed;
}

TEST(ClosestNames, NearestFirstAndAtMostTheCountAsked) {
  constexpr std::array<std::string_view, 4> known = {"theta_r", "theta_s", "thetas", "theta"};
  EXPECT_EQ(ClosestNames("theta_s", known, 2), (std::vector<std::string>{"theta_r", "thetas"}));
  EXPECT_EQ(NameDistance("ab", "ba"), 1);
  EXPECT_EQ(NameList({"a", "b", "c"}), "a, b or c");
  EXPECT_EQ(NameList({}), "");
}

}  // namespace
