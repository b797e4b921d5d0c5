#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "test_support.h"

using kalmo_test::ThrownCode;

namespace {

// The three tables whose entries may be blocks headed by a code and a name.
enum class Table { kLanduse, kMultilayer, kSoil };

const std::string kLanduseKeys =
    "{ method = VariableDayCount; RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45; "
    "JulDays = 1 120 240 366; Albedo = 0.1 0.2 0.3 0.4; rsc = 40 50 60 70; LAI = 1 2 3 4; "
    "Z0 = 0.1 0.2 0.3 0.4; VCF = 0.5 0.6 0.7 0.8; RootDepth = 0.2 0.3 0.4 0.5; "
    "AltDep = 0 0 0 0; }";
const std::string kMultilayerKeys = "{ Landuse_Layers = 10, 20; k_extinct = 0.5; }";
const std::string kSoilKeys =
    "{ method = MultipleHorizons; layers = 2 3; ksat = 1e-5 5e-6; theta_sat = 0.45 0.40; "
    "theta_res = 0.05 0.04; alpha = 3.6 2.0; Par_n = 1.56 1.4; thickness = 0.1 0.2; }";

// The code thrown by reading a table of one entry (on line 5), and the log.
struct Reading {
  int code = 0;
  std::string console;
};

Reading Read(Table table, const std::string& entry) {
  static const char* const kSections[] = {"[landuse_table]", "[multilayer_landuse]",
                                          "[soil_table]"};
  kalmo_test::CapturedLog captured;
  int error = 0;
  const auto ini = std::make_unique<defaultini>(error, &captured.log(), "control", nullptr, 0,
                                                defaultini::kRichardsVariant, nullptr);
  ini->controlFile.OpenText("[other]\n1\n" + std::string(kSections[static_cast<int>(table)]) +
                            "\n1\n" + entry + "\n[next]\n");
  const int variant = defaultini::kRichardsVariant;
  const int code = ThrownCode([&] {
    if (table == Table::kLanduse) ini->ReadLanduseTable(variant);
    if (table == Table::kMultilayer) ini->ReadMultilayerLanduse(variant);
    if (table == Table::kSoil) ini->ReadSoilTable(variant);
  });
  return {code, captured.console()};
}

}  // namespace

// A block's head whose code was a word, or that held no code or no name,
// was refused with the general entry and the block's text alone: the user
// was not told which line, which word or what was expected. The refusal now
// names them, before the general entry, which still follows.
TEST(TableBlockHeads, AnUnreadableCodeOrNameIsNamedWithItsLine) {
  struct Case {
    Table table;
    std::string entry;
    int code;
    std::string refused;
    std::string general;
  };
  const std::string expected = " expected a whole-number code, then a name, before the block's '{'";
  // The general entry names the code read, or the entry's place where none was.
  const auto landuseGeneral = [](int code) {
    return "landuse table code " + std::to_string(code) + ": some values could not be read";
  };
  const auto multilayerGeneral = [](int code) {
    return "multilayer_landuse_table code " + std::to_string(code) +
           ": some parameters could not be read";
  };
  const auto soilGeneral = [](int code) {
    return "Soil table code " + std::to_string(code) + ": some values could not be read";
  };
  for (const Case& c : std::vector<Case>{
           {Table::kLanduse, "x grass " + kLanduseKeys, 29,
            "unreadable value in line 5, [landuse_table], land use 1, code: x read," + expected,
            landuseGeneral(1)},
           {Table::kLanduse, "2.5 grass " + kLanduseKeys, 29,
            "line 5, [landuse_table], land use 1, code: 2.5 read," + expected, landuseGeneral(1)},
           {Table::kLanduse, "  " + kLanduseKeys, 29,
            "line 5, [landuse_table], land use 1: the block's head ends before its code," +
                expected,
            landuseGeneral(1)},
           {Table::kLanduse, "20 " + kLanduseKeys, 29,
            "line 5, [landuse_table], land use 1, code 20: the block's head ends before its "
            "name," +
                expected,
            landuseGeneral(20)},
           {Table::kMultilayer, "forest 100 " + kMultilayerKeys, 110,
            "unreadable value in line 5, [multilayer_landuse], entry 1, code: forest read," +
                expected,
            multilayerGeneral(1)},
           {Table::kMultilayer, "100 " + kMultilayerKeys, 110,
            "line 5, [multilayer_landuse], entry 1, code 100: the block's head ends before its "
            "name," +
                expected,
            multilayerGeneral(100)},
           {Table::kSoil, "3x loam " + kSoilKeys, 29,
            "unreadable value in line 5, [soil_table], soil type 1, code: 3x read," + expected,
            soilGeneral(1)},
           {Table::kSoil, "loam " + kSoilKeys, 29,
            "line 5, [soil_table], soil type 1, code: loam read," + expected, soilGeneral(1)},
           {Table::kSoil, "3 " + kSoilKeys, 29,
            "line 5, [soil_table], soil type 1, code 3: the block's head ends before its name," +
                expected,
            soilGeneral(3)},
       }) {
    const Reading read = Read(c.table, c.entry);
    EXPECT_EQ(read.code, c.code) << c.entry << "\n" << read.console;
    EXPECT_NE(read.console.find(c.refused), std::string::npos) << c.entry << "\n" << read.console;
    EXPECT_NE(read.console.find(c.general), std::string::npos) << c.entry << "\n" << read.console;
  }
  // The same heads read whole are taken.
  for (Table table : {Table::kLanduse, Table::kMultilayer, Table::kSoil}) {
    const std::string keys = table == Table::kLanduse      ? kLanduseKeys
                             : table == Table::kMultilayer ? kMultilayerKeys
                                                           : kSoilKeys;
    const Reading read = Read(table, "20 grass " + keys);
    EXPECT_EQ(read.code, 0) << read.console;
  }
}
