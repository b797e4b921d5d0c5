// The rule section of a reservoir or an abstraction is found as every other
// section is: once, its head the first word of its line.
#include <gtest/gtest.h>

#include <string>

#include "framework/control_file.h"
#include "routing/rule_table.h"
#include "test_support.h"

TEST(RuleSectionSearch, ASectionThatStandsTwiceIsRefused) {
  kalmo_test::CapturedLog log;
  ControlFile file;
  // The second table was passed over without a word.
  file.OpenText("[abstraction_rule_reservoir_1]\n1\n0 5\n[abstraction_rule_reservoir_1]\n1\n0 7\n");
  EXPECT_EQ(kalmo_test::ThrownCode(
                [&] { FindRuleSection(log.log(), file, "[abstraction_rule_reservoir_1]"); }),
            17);
  EXPECT_NE(log.console().find("[abstraction_rule_reservoir_1] is given twice"), std::string::npos)
      << log.console();
}
