// The sections of a control file that nothing reads, named at the end of the
// set-up with the known sections they resemble: the table of the sections the
// programs know, the heads a run passed over, and the example basin, which
// reads every section it holds.
#include "application/unread_sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "application/modell_application.h"
#include "application/program_entry.h"
#include "application/special_output_class.h"
#include "example_basin_copy.h"
#include "example_sections.h"
#include "groundwater/gwflow.h"
#include "meteo/precicorr.h"
#include "meteo/regional_superposition.h"
#include "programs/richards_run.h"
#include "routing/abfluss.h"
#include "snow/snowmod.h"
#include "surface/siltingup.h"
#include "surface/surfrout.h"
#include "test_support.h"
#include "unsatzon/unsatzon.h"
#include "vertical/etpetr.h"
#include "vertical/expokorr.h"
#include "vertical/interzep.h"
#include "vertical/irrigate.h"

namespace {

using kalmo_test::CapturedLog;
using kalmo_test::TempDir;
using kalmo_test::WriteTextFile;

// These names decide which heads may match the table's [<input name>] entry: [temperature] is
// found through them, while [air_humidity] is unknown because it is not listed here.
const std::vector<std::string> kInputs = {"", "temperature", "precipitation"};

std::string Bracketed(std::string_view name) {
  std::string head(1, '[');
  head.append(name).append("]");
  return head;
}

}  // namespace

// The table is searched by bracketed name, so a name that stood twice would leave it open which
// entry's programs and readWhen apply. Each entry must also name at least one program and say when
// it is read, since that text goes into the note on a section left unread.
TEST(KnownSections, EachOnceAndEverySubModelsSectionForItsPrograms) {
  std::set<std::string_view> names;
  for (const KnownSection& s : KnownSections()) {
    EXPECT_TRUE(s.name.starts_with('[') && s.name.ends_with(']')) << s.name;
    EXPECT_TRUE(names.insert(s.name).second) << s.name << " twice";
    // The programs are bits of a mask; an entry with neither bit set would belong to no program at
    // all.
    EXPECT_NE(s.programs & kBothPrograms, 0u) << s.name;
    EXPECT_FALSE(s.readWhen.empty()) << s.name;
  }
  // The module names come from the classes themselves, so renaming a module without changing the
  // table makes this test fail. A new sub-model with its own section needs a row here as well as
  // in the table.
  const std::pair<const char*, SectionPrograms> modules[] = {
      {RegionalSuperposition::kModuleName, kBothPrograms},
      {precicorrclass::kModuleName, kBothPrograms},
      {expokorrklasse::kModuleName, kBothPrograms},
      {verdunstungsmodellklasse::kModuleName, kBothPrograms},
      {schneemodellklasse::kModuleName, kBothPrograms},
      {interzeptionsmodellklasse::kModuleName, kBothPrograms},
      {abflussmodellklasse::kModuleName, kBothPrograms},
      {SpecialOutputClass::kModuleName, kBothPrograms},
      {siltingupclass::kModuleName, kRichardsProgram},
      {unsatzonmodellklasse::kModuleName, kRichardsProgram},
      {surfaceroutingclass::kModuleName, kRichardsProgram},
      {irrigationclass::kModuleName, kRichardsProgram},
      {gwflowclass::kModuleName, kRichardsProgram},
  };
  for (const auto& [module, programs] : modules) {
    // No input names are passed, so a module has to be found by its own entry and cannot slip
    // through as an [<input name>].
    const KnownSection* s = FindKnownSection(Bracketed(module), {});
    ASSERT_NE(s, nullptr) << module;
    EXPECT_EQ(s->programs, programs) << module;
  }
}

// A head matches a numbered entry only if digits alone stand where <n> does: reservoir_12 matches,
// while an empty number, 1x and a number without its underscore do not. Letter case and text after
// the closing bracket count too.
TEST(KnownSections, FormedNamesMatchTheirPlaceholders) {
  const std::pair<const char*, const char*> cases[] = {
      {"[abstraction_rule_reservoir_12]", "[abstraction_rule_reservoir_<n>]"},
      {"[abstraction_rule_abstraction_2]", "[abstraction_rule_abstraction_<n>]"},
      {"[abstraction_rule_reservoir_]", nullptr},
      {"[abstraction_rule_reservoir_1x]", nullptr},
      {"[abstraction_rule_reservoir1]", nullptr},
      {"[temperature]", "[<input name>]"},
      {"[air_humidity]", nullptr},
      {"[snow_model]", "[snow_model]"},
      {"[snow_model]x", nullptr},
      {"[Snow_model]", nullptr},
  };
  for (const auto& [head, name] : cases) {
    const KnownSection* s = FindKnownSection(head, kInputs);
    // A null name marks a head that must not be found; the loop goes on here because the lines
    // below read through the pointer.
    if (!name) {
      EXPECT_EQ(s, nullptr) << head;
      continue;
    }
    ASSERT_NE(s, nullptr) << head;
    EXPECT_EQ(s->name, name) << head;
  }
  // The opposite direction: a placeholder and a number give the head that a control file would
  // hold.
  EXPECT_EQ(FormedSectionName("[abstraction_rule_reservoir_<n>]", "3"),
            "[abstraction_rule_reservoir_3]");
}

// UnreadSections takes the heads of the file, the sections a run sought, the program and its
// inputs. It returns the heads that were not read, leaving out those that only the other program
// knows, so [soil_model] passes silently in a Richards run while the misspelt [soil_modell] is
// still reported in a Topmodel run.
TEST(UnreadSections, NamedWithTheSectionsTheyResembleButNotTheOtherProgramsOnes) {
  struct Case {
    std::vector<std::string> heads;
    std::vector<std::string> found;
    SectionPrograms program;
    // Each unread head, in file order, with a part of its note.
    std::vector<std::pair<std::string, std::string>> unread;
  };
  const Case cases[] = {
      {{"[unsatzon_model]", "[LayeredSnowmodel]"},
       {"[unsatzon_model]"},
       kRichardsProgram,
       {{"[LayeredSnowmodel]", "did you mean [LayeredSnowModel]?"}}},
      // Sections of the other program: a control file may serve both.
      {{"[soil_model]", "[infiltration_model]", "[SpinUp]"}, {"[SpinUp]"}, kRichardsProgram, {}},
      {{"[unsatzon_model]", "[heat_transfer]", "[SpinUp]", "[soil_modell]"},
       {},
       kTopmodelProgram,
       {{"[soil_modell]", "did you mean [soil_model]"}}},
      // A known section of the program that a setting left unread.
      {{"[irrigation]", "[irrigation_table]"},
       {"[irrigation]"},
       kRichardsProgram,
       {{"[irrigation_table]", "read when [irrigation] is on"}}},
      {{"[abstraction_rule_reservoir_2]"},
       {},
       kBothPrograms,
       {{"[abstraction_rule_reservoir_2]",
         "read when [routing_model] is on and a description holds the reservoir SP 2"}}},
      // Numbered and input sections by the names they were meant as.
      {{"[abstraction_rule_reservoir1]", "[temprature]"},
       {"[temperature]"},
       kRichardsProgram,
       {{"[abstraction_rule_reservoir1]", "did you mean [abstraction_rule_reservoir_1]"},
        {"[temprature]", "did you mean [temperature]?"}}},
      {{"[LayeredSnowModel"},
       {},
       kRichardsProgram,
       {{"[LayeredSnowModel", "did you mean [LayeredSnowModel]?"}}},
      {{"[notes]"},
       {},
       kRichardsProgram,
       {{"[notes]", "no program reads a section of this name, and no input of [meteo_names]"}}},
  };
  for (const Case& c : cases) {
    std::vector<SoughtSection> sought;
    // Each name is entered as sought and found; a head that is in no such entry counts as unread.
    for (const std::string& name : c.found) sought.push_back({name, true});
    const std::vector<UnreadSection> unread = UnreadSections(c.heads, sought, c.program, kInputs);
    // The sizes must agree before the loop below uses one index for both lists. The last head of
    // the case serves as its label in the failure message.
    ASSERT_EQ(unread.size(), c.unread.size()) << c.heads.back();
    for (std::size_t k = 0; k < unread.size(); ++k) {
      EXPECT_EQ(unread[k].head, c.unread[k].first);
      // Only a part of the note is compared, so its remaining wording may change without touching
      // the table above.
      EXPECT_NE(unread[k].note.find(c.unread[k].second), std::string::npos) << unread[k].note;
    }
  }
}

TEST(UnreadSections, OneWarningNamesEachWithItsLineInTheControlFile) {
  TempDir dir;
  const std::string control = dir.file("run.ctl");
  // The copy lacks the comment line, so its lines are not the user's.
  WriteTextFile(control,
                "# a comment\n[snow_model]\n1\n[LayeredSnowmodel]\n1\n  [notes] here\n"
                "[snow_model_old]\n");
  WriteTextFile(control + ".$$$",
                "[snow_model]\n1\n[LayeredSnowmodel]\n1\n  [notes] here\n[snow_model_old]\n");
  CapturedLog captured;
  WarnUnreadSections(captured.log(), control, control + ".$$$", {{"[snow_model]", true}},
                     kRichardsProgram, kInputs);
  const std::string console = captured.console();
  // The head is named without the blanks before it and the word after it, although the file has "
  // [notes] here".
  EXPECT_NE(console.find("nothing reads these sections of the control file " + control +
                         ", so their lines take no effect:\n"
                         "  [LayeredSnowmodel] (line 4): did you mean [LayeredSnowModel]?\n"
                         "  [notes] (line 6): no program reads"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("  [snow_model_old] (line 7): did you mean [snow_model]?"),
            std::string::npos)
      << console;
  // The first and the last occurrence are the same one, so the three sections share a single
  // warning.
  EXPECT_EQ(console.find("nothing reads"), console.rfind("nothing reads")) << console;
  const std::string xml = captured.FinishXml();
  EXPECT_NE(xml.find("level=\"2\" description= \"nothing reads these sections"), std::string::npos)
      << xml;

  // Every section read: nothing to say.
  CapturedLog quiet;
  // The sought names are spelt as the file spells them, mistakes included, because a head counts
  // as read only under its own name. The new log keeps the earlier warning out of the check.
  WarnUnreadSections(quiet.log(), control, control + ".$$$",
                     {{"[snow_model]", true},
                      {"[LayeredSnowmodel]", true},
                      {"[notes]", true},
                      {"[snow_model_old]", true}},
                     kRichardsProgram, kInputs);
  EXPECT_EQ(quiet.console().find("nothing reads"), std::string::npos) << quiet.console();
}

TEST(UnreadSections, TheExampleBasinReadsEverySectionItHoldsAndKnowsEachItSeeks) {
  kalmo_test::ExampleBasinCopy basin;
  CapturedLog captured;
  // Constructing the application does the whole set-up, at whose end the unread sections are
  // reported, so no time step has to be run.
  ModellApplication run(captured.log(), CommandLine{}, basin.ControlFile(), nullptr,
                        richards::RichardsRun());
  kalmo_test::ExpectEverySectionReadAndKnown(run, captured.console(), kRichardsProgram, 39);
}
