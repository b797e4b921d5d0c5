// The TOPMODEL program's sections: those of its own modules are known to it
// alone, and its example reads every section it holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/known_sections.h"
#include "application/modell_application.h"
#include "example_basin_copy.h"
#include "example_sections.h"
#include "programs/topmodel_run.h"
#include "test_support.h"
#include "topmodel/bodenmod.h"
#include "topmodel/infilt.h"

// Looks up two section headers, built from the modules' own name constants, in the table of known
// sections, then builds the whole application on a copy of the example basin and checks its
// sections through the run and its captured console text.
TEST(TopmodelSections, TheSoilModelsSectionsAreKnownToThisProgramAlone) {
  for (const std::string& name :
       {std::string("[") + bodenmodellklasse::kModuleName + "]",
        std::string("[") + infiltrationsmodellklasse::kSectionName + "]"}) {
    const KnownSection* s = FindKnownSection(name, {});
    // A fatal check, since the next line dereferences the pointer.
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->programs, kTopmodelProgram) << name;
  }
}

TEST(TopmodelSections, TheExampleReadsEverySectionItHoldsAndKnowsEachItSeeks) {
  kalmo_test::ExampleBasinCopy basin("basin_topmodel.ctl");
  // Declared before the application, which takes this log, so it is destroyed after it.
  kalmo_test::CapturedLog captured;
  ModellApplication run(captured.log(), CommandLine{}, basin.ControlFile(), nullptr,
                        topmodel::TopmodelRun());
  kalmo_test::ExpectEverySectionReadAndKnown(run, captured.console(), kTopmodelProgram, 29);
}
