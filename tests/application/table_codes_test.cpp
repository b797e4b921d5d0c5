#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "test_support.h"

using kalmo_test::ThrownCode;

namespace {

// The keyed tables, whose codes the code grids are renumbered by.
enum class Table { kLanduse, kMultilayer, kSoil, kIrrigation };

struct Reading {
  int code = 0;
  std::string console;
  std::string xml;  // the log's entries with their levels
};

// Reads a table of two entries, on lines 5 and 6 of a control file.
Reading Read(Table table, const std::string& first, const std::string& second) {
  static const char* const kHeads[] = {
      "[other]\n1\n[landuse_table]\n", "[other]\n1\n[multilayer_landuse]\n",
      "[other]\n1\n[soil_table]\n", "[irrigation]\n1\n[irrigation_table]\n"};
  kalmo_test::CapturedLog captured;
  int error = 0;
  const auto ini = std::make_unique<defaultini>(error, &captured.log(), "control", nullptr, 0,
                                                defaultini::kRichardsVariant, nullptr);
  ini->controlFile.OpenText(std::string(kHeads[static_cast<int>(table)]) + "2\n" + first + "\n" +
                            second + "\n[next]\n");
  const int variant = defaultini::kRichardsVariant;
  const int code = ThrownCode([&] {
    if (table == Table::kLanduse) ini->ReadLanduseTable(variant);
    if (table == Table::kMultilayer) ini->ReadMultilayerLanduse(variant);
    if (table == Table::kSoil) ini->ReadSoilTable(variant);
    if (table == Table::kIrrigation) ini->ReadIrrigationTables();
  });
  std::string console = captured.console();
  return {code, console, captured.FinishXml()};
}

const std::string kLanduseLine =
    " grass 0.2 60 60 60 60 60 60 60 60 60 60 60 60 1 101 201 366 2 2 2 2 0.03 0.03 0.03 0.03 "
    "0.9 0.9 0.9 0.9 0.2 0.2 0.2 0.2 1.5 3.45";
const std::string kLanduseBlock =
    " forest { method = VariableDayCount; RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45; "
    "JulDays = 1 120 240 366; Albedo = 0.1 0.2 0.3 0.4; rsc = 40 50 60 70; LAI = 1 2 3 4; "
    "Z0 = 0.1 0.2 0.3 0.4; VCF = 0.5 0.6 0.7 0.8; RootDepth = 0.2 0.3 0.4 0.5; "
    "AltDep = 0 0 0 0; }";
const std::string kMultilayer = " mixed { Landuse_Layers = 10, 20; k_extinct = 0.5; }";
const std::string kSoilLine = " loam 25 35 1e-5 300 1 0.45 0.05 3.6 1.56 10 0.3 1000 1";
const std::string kSoilBlock =
    " sand { method = MultipleHorizons; layers = 4 6; ksat = 1e-5 5e-6; theta_sat = 0.45 0.40; "
    "theta_res = 0.05 0.04; alpha = 3.6 2.0; Par_n = 1.56 1.4; thickness = 0.1 0.2; }";
const std::string kIrrigation = " maize 3 1 2.5 0.3";

// text with its first from replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// An entry of the table with its code.
std::string Entry(int code, const std::string& rest) { return std::to_string(code) + rest; }

}  // namespace

// The code grids are renumbered to the position of their code in the table:
// a code given to two entries left its cells to the later entry without a
// word. It is refused, naming both lines; a copy alike word for word (laid
// out otherwise over its line) changes nothing and passes with a WARNING.
TEST(TableCodes, ACodeGivenTwiceIsRefusedUnlessTheEntriesAreAlike) {
  struct Case {
    Table table;
    std::string kind;  // how the messages name an entry
    std::string entry;
    std::string other;  // the same code with other values
    int code;
  };
  const std::vector<Case> cases = {
      {Table::kLanduse, "land use", kLanduseLine, Replaced(kLanduseLine, "0.2 60", "0.25 60"), 29},
      {Table::kLanduse, "land use", kLanduseBlock,
       Replaced(kLanduseBlock, "LAI = 1 2 3 4", "LAI = 1 2 3 5"), 29},
      {Table::kMultilayer, "multilayer land use", kMultilayer,
       Replaced(kMultilayer, "10, 20", "20, 10"), 110},
      {Table::kSoil, "soil type", kSoilLine, Replaced(kSoilLine, "1e-5", "2e-5"), 30},
      {Table::kSoil, "soil type", kSoilBlock, Replaced(kSoilBlock, "1e-5", "2e-5"), 30},
      {Table::kIrrigation, "irrigation code", kIrrigation, Replaced(kIrrigation, "3 1", "3 2"), 29},
  };
  for (const Case& c : cases) {
    const std::string given = c.kind + " 17 given twice in " +
                              std::string(c.table == Table::kLanduse      ? "[landuse_table]"
                                          : c.table == Table::kMultilayer ? "[multilayer_landuse]"
                                          : c.table == Table::kSoil       ? "[soil_table]"
                                                                          : "[irrigation_table]") +
                              " (lines 5 and 6)";
    const Reading other = Read(c.table, Entry(17, c.entry), Entry(17, c.other));
    EXPECT_EQ(other.code, c.code) << c.entry << "\n" << other.console;
    EXPECT_NE(
        other.console.find(given + " with other values: give each code once, so that it is clear "
                                   "which entry the cells of code 17 take"),
        std::string::npos)
        << other.console;
    // Both read alone, the second entry is a sound one.
    EXPECT_EQ(Read(c.table, Entry(17, c.entry), Entry(18, c.other)).code, 0) << c.other;
    // A copy, its blanks doubled.
    std::string copy;
    for (const char ch : Entry(17, c.entry)) copy.append(ch == ' ' ? 2 : 1, ch);
    const Reading alike = Read(c.table, Entry(17, c.entry), copy);
    EXPECT_EQ(alike.code, 0) << c.entry << "\n" << alike.console;
    EXPECT_NE(
        alike.console.find(given + ", both alike: the cells of code 17 take the same values from "
                                   "either; leave out one of them"),
        std::string::npos)
        << alike.console;
    EXPECT_NE(alike.xml.find("level=\"2\" description= \"" + given), std::string::npos)
        << alike.xml;
    const Reading two = Read(c.table, Entry(17, c.entry), Entry(18, c.entry));
    EXPECT_EQ(two.code, 0) << two.console;
    EXPECT_EQ(two.console.find("given twice"), std::string::npos) << two.console;
  }
}
