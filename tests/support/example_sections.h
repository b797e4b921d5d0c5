#pragma once
// What an example's run must show of its sections: nothing unread named,
// every section its readers sought known to the program, and every head of
// the expanded copy found.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "application/known_sections.h"
#include "application/modell_application.h"
#include "framework/section_search.h"

namespace kalmo_test {

inline void ExpectEverySectionReadAndKnown(const ModellApplication& run, const std::string& console,
                                           SectionPrograms program, std::size_t headCount) {
  EXPECT_EQ(console.find("nothing reads these sections"), std::string::npos) << console;
  const std::vector<std::string>& inputs = *run.Settings().meteoNames;
  std::set<std::string> found;
  for (const SoughtSection& s : run.SectionsSought()) {
    const KnownSection* known = FindKnownSection(s.name, inputs);
    ASSERT_NE(known, nullptr) << s.name;
    EXPECT_NE(known->programs & program, 0u) << s.name;
    if (s.found) found.insert(s.name);
  }
  ControlFile copy;
  ASSERT_TRUE(copy.Open(run.Settings().compiledName));
  const std::vector<std::string> heads = SectionHeads(copy);
  EXPECT_EQ(heads.size(), headCount);
  for (const std::string& head : heads) EXPECT_EQ(found.count(head), 1u) << head;
}

}  // namespace kalmo_test
