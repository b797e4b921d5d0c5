// The soil model's [soil_model] block of the state file: its layout, the
// numbers read back exactly, every check of the read-back with its label,
// the read modes, and the clean-up that writes it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "registry_lookup.h"
#include "topmodel_basin.h"

namespace {

using kalmo_test::FileExists;
using kalmo_test::ReadTextFile;
using kalmo_test::SoilSection;
using kalmo_test::TopmodelBasin;
using kalmo_test::WriteTextFile;

std::string G17(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Two flow-time zones of an hour across the columns, in seconds; the model
// turns the grid into zone numbers, so every model gets it anew.
kalmo_test::CellValue FlowTime() {
  return [](int, int c) { return 1800.0 * c - 1500; };
}

// A basin whose model ran two steps with flow-time zones, then wrote its
// block at the end of the run.
struct WrittenBlock {
  WrittenBlock() : basin({"1122", "1223", "3333"}) {
    basin.setting.reader.Give("flow_times", "ft.asc", FlowTime());
    section.tableCode = 2001;
    EXPECT_EQ(basin.Make(section), 0) << basin.Console();
    basin.model->SelectInputWater(0);
    basin.Fill("precipitation", [](int r, int c) { return 2.0 + r + 0.5 * c; });
    basin.Step(1);
    basin.Step(2);
    basin.model->SetInitialised(1);
    EXPECT_TRUE(basin.model->WriteState(false));
    text = ReadTextFile(Path());
  }
  std::string Path() const { return basin.setting.reader.out.file("state.txt"); }
  // Builds a model that reads text as its block with read mode mode.
  int ReadBack(const std::string& block, const std::string& mode = "3") {
    WriteTextFile(Path(), block);
    basin.Fill("flow_times", FlowTime());
    basin.RefillIndex();
    SoilSection s = section;
    s.readMode = mode;
    return basin.Make(s);
  }

  TopmodelBasin basin;
  SoilSection section;
  std::string text;
};

// One line of a block replaced, and the message the refusal logs.
struct LineCase {
  std::size_t line;
  std::string text, message;
};

std::string Impossible(const WrittenBlock& w) {
  return "impossible value in storage content file " + w.Path() + ", block [soil_model], ";
}

// Each case's block stops the warm start with 71 and its message.
void ExpectRefused(WrittenBlock& w, const std::vector<std::string>& block, const std::string& mode,
                   const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    std::vector<std::string> lines = block;
    lines[c.line] = c.text;
    EXPECT_EQ(w.ReadBack(Joined(lines), mode), 71) << c.text;
    EXPECT_TRUE(w.basin.Logged(c.message)) << c.text << w.basin.Console();
  }
}

TEST(TopmodelState, BlockLayoutByteForByte) {
  WrittenBlock w;
  const bodenmodellklasse& m = *w.basin.model;
  const TopmodelSubbasins& p = m.Parameters();
  std::string expected = "[soil_model]\n3 (number of subasins)\n1\t2\t3\t(code)\n";
  const std::pair<const std::vector<double>*, const char*> lines[] = {
      {&p.m, "m:\trecession constant"},
      {&p.tkorr, "Tkorr:\ttransmissivity scaling for saturated zone"},
      {&p.kkorr, "Kkorr:\ttransmissivity scaling for unsaturated zone"},
      {&p.kQd, "k_ELS_QD:\trecession constant surface flow"},
      {&p.shmax, "SD_QI_lim:\tmaximum interflow storage capacity"},
      {&p.qiKeep, "k_ELS_QI:\trecession constant interflow"},
      {&p.suzIni, "anffuell:\tinitial interflow storage content"},
      {&p.sdIni, "anfdefi:\tinitial saturation deficit"},
      {&p.pgrenz, "Pgrenz:\tthreshold precipitation intensity for starting macropore flow"},
      {&p.rrueck, "rueck:\treinfiltrating fraction of infiltration excess"},
      {&p.qdSnow, "SR_Anteil:\tsurface runoff fraction of snowmelt"}};
  for (const auto& [values, label] : lines) {
    for (int i = 1; i <= 3; ++i) expected += G17((*values)[static_cast<std::size_t>(i)]) + "\t";
    expected += std::string("(") + label + ")\n";
  }
  for (int i = 1; i <= 3; ++i) {
    const std::vector<ZoneRecord>& z = m.FlowTimeZones(i);
    const int count = static_cast<int>(z.size()) - 1;
    expected += std::to_string(i) + " " + std::to_string(count) + " (zone " + std::to_string(i) +
                " and maxzeit)\n";
    for (int k = 1; k <= count; ++k) {
      const ZoneRecord& r = z[static_cast<std::size_t>(k)];
      expected += G17(r.n) + " " + G17(r.sx) + " " + G17(r.zonenwert) + " " + G17(r.rel) + " " +
                  G17(r.RelCellSum) + " (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n";
    }
    expected +=
        G17(m.Runoff().qdOut[static_cast<std::size_t>(i)]) + " (QD[" + std::to_string(i) + "])\n";
  }
  const TopmodelSubbasinState& q = m.Runoff();
  for (const auto& [values, label] :
       {std::pair{&q.sdMean, "SDmean:\tmean saturation deficit"},
        std::pair{&q.qb, "QB:\tbase flow"}, std::pair{&q.qbb, "QBB:\tdelayed base flow"}}) {
    for (int i = 1; i <= 3; ++i) expected += G17((*values)[static_cast<std::size_t>(i)]) + "\t";
    expected += std::string("(") + label + ")\n";
  }
  expected += "\n";
  EXPECT_EQ(w.text, expected);
  // Two zones: water in flight is stored.
  EXPECT_EQ(m.FlowTimeZones(3).size(), 3u);
}

TEST(TopmodelState, ReadBackGivesTheSameDoubles) {
  WrittenBlock w;
  const bodenmodellklasse& before = *w.basin.model;
  std::vector<std::vector<ZoneRecord>> zones;
  std::vector<double> qd;
  for (int i = 1; i <= 3; ++i) {
    zones.push_back(before.FlowTimeZones(i));
    qd.push_back(before.Runoff().qdOut[static_cast<std::size_t>(i)]);
  }
  const TopmodelSubbasinState stored = before.Runoff();
  for (const char* mode : {"1", "2", "3"}) {
    SCOPED_TRACE(mode);
    // Read mode 1 also reads the six state grids.
    for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp"})
      w.basin.model->WriteGridAsIs(w.basin.setting.reader.out.file(std::string(g) + ".asc"),
                                   w.basin.Get("saturation_deficite"), true, true);
    ASSERT_EQ(w.ReadBack(w.text, mode), 0) << w.basin.Console();
    const bodenmodellklasse& after = *w.basin.model;
    // The means go with the state grids; the other modes start the
    // saturated zone and QBB anew.
    const bool warm = mode == std::string("1");
    const TopmodelSubbasinState& q = after.Runoff();
    for (std::size_t i = 1; i <= 3; ++i) {
      EXPECT_EQ(q.sdMean[i] == stored.sdMean[i], warm) << i;
      EXPECT_EQ(q.qbb[i] == stored.qbb[i], warm) << i;
      if (warm) {
        EXPECT_EQ(q.qb[i], stored.qb[i]) << i;
      }
    }
    for (int i = 1; i <= 3; ++i) {
      const std::vector<ZoneRecord>& z = after.FlowTimeZones(i);
      ASSERT_EQ(z.size(), zones[static_cast<std::size_t>(i - 1)].size());
      for (std::size_t k = 1; k < z.size(); ++k) {
        const ZoneRecord& a = z[k];
        const ZoneRecord& b = zones[static_cast<std::size_t>(i - 1)][k];
        EXPECT_EQ(a.n, b.n);
        EXPECT_EQ(a.sx, b.sx);
        EXPECT_EQ(a.zonenwert, b.zonenwert);
        EXPECT_EQ(a.rel, b.rel);
        EXPECT_EQ(a.RelCellSum, b.RelCellSum);
      }
      EXPECT_EQ(after.Runoff().qdOut[static_cast<std::size_t>(i)],
                qd[static_cast<std::size_t>(i - 1)]);
    }
  }
}

TEST(TopmodelState, ReadModeZeroReadsNothingAndTheOthersStartAsTold) {
  TopmodelBasin b;
  ASSERT_EQ(b.Make(SoilSection()), 0);
  Grid sif = b.Get("interflow_storage");
  sif[2][2] = 7;
  for (const char* name : {"sd", "suz", "sif", "sbia", "nfkia", "ssp"})
    b.model->WriteGridAsIs(b.setting.reader.out.file(std::string(name) + ".asc"),
                           name == std::string("sif") ? sif : b.Get("saturation_deficite"), true,
                           true);
  // No state file: only the modes that read the block miss it.
  for (const char* mode : {"0", "1", "2", "3"}) {
    SoilSection s;
    s.readMode = mode;
    b.RefillIndex();
    EXPECT_EQ(b.Make(s), mode == std::string("0") ? 0 : 64) << mode;
  }
  EXPECT_TRUE(b.Logged("error opening storage content file ")) << b.Console();
  b.model->SetInitialised(1);
  ASSERT_TRUE(b.model->WriteState(false));
  for (const char* mode : {"1", "2", "3"}) {
    SoilSection s;
    s.readMode = mode;
    b.RefillIndex();
    ASSERT_EQ(b.Make(s), 0) << mode << b.Console();
    // Read mode 1 starts from the stored grids, the others from the table.
    EXPECT_EQ(b.Get("interflow_storage")[2][2], mode == std::string("1") ? 7 : 2) << mode;
  }
}

TEST(TopmodelState, EveryCheckOfTheBlockNamesItsLabel) {
  WrittenBlock w;
  const std::vector<std::string> block = Lines(w.text);
  ASSERT_EQ(block[0], "[soil_model]");
  const char* labels[] = {"m",        "Tkorr",   "Kkorr",  "k_ELS_QD", "SD_QI_lim", "k_ELS_QI",
                          "anffuell", "anfdefi", "Pgrenz", "rueck",    "SR_Anteil"};
  const std::size_t zoneHead = 14;
  const std::size_t zoneCount =
      static_cast<std::size_t>(w.basin.model->FlowTimeZones(1).size()) - 1;
  struct Case {
    std::string label;
    std::size_t line;
    std::string text;
  };
  std::vector<Case> cases = {
      {"number of subbasins", 1, "4 (number of subasins)"},
      {"number of subbasins", 1, "x (number of subasins)"},
      {"subbasin code", 2, "1\t5\t3\t(code)"},
      {"subbasin code", 2, "1\tx\t3\t(code)"},
      {"actual zone", zoneHead, "2 " + std::to_string(zoneCount) + " (zone 1 and maxzeit)"},
      {"maxzeit of actual subbasin", zoneHead,
       "1 " + std::to_string(zoneCount + 1) + " (zone 1 and maxzeit)"},
      {"number of fields for zonal statistics QD", zoneHead + 1, "1 2 3 4 (four)"},
      {"QD[1]", zoneHead + zoneCount + 1, "x (QD[1])"},
  };
  for (std::size_t k = 0; k < std::size(labels); ++k) {
    // The first value changed by 1e-3, and one that cannot be read.
    std::string changed = block[3 + k];
    const std::size_t tab = changed.find('\t');
    const double first = std::stod(changed.substr(0, tab));
    cases.push_back({labels[k], 3 + k, G17(first * 1.001 + 1e-3) + changed.substr(tab)});
    cases.push_back({labels[k], 3 + k, "x" + changed.substr(tab)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + ": " + c.text);
    std::vector<std::string> lines = block;
    lines[c.line] = c.text;
    EXPECT_EQ(w.ReadBack(Joined(lines)), 71);
    EXPECT_TRUE(w.basin.Logged("error in storage file content reading " + c.label +
                               ":\nvalue in actual control is:   "))
        << w.basin.Console();
    EXPECT_TRUE(
        w.basin.Logged("Kalmo throws...\n" + w.Path() + ", line " + std::to_string(c.line + 1)))
        << w.basin.Console();
    if (c.text[0] == 'x' || c.text.find("\tx") != std::string::npos) {
      EXPECT_TRUE(w.basin.Logged(": \"x\" read, expected a number")) << w.basin.Console();
    }
  }
  // A file cut short inside the parameter lines.
  EXPECT_EQ(w.ReadBack(Joined({block.begin(), block.begin() + 5})), 71);
  EXPECT_TRUE(w.basin.Logged(w.Path() +
                             ", line 6: the file ends there, expected a number: the state file "
                             "is cut short"))
      << w.basin.Console();
  EXPECT_TRUE(
      w.basin.Logged("number of fields for zonal statistics QD:\nvalue in actual control "
                     "is:   5\nbut value in storage file is: 4"))
      << w.basin.Console();
  // Without its head the block is missing.
  std::vector<std::string> headless = block;
  headless[0] = "[snow_model]";
  EXPECT_EQ(w.ReadBack(Joined(headless)), 71);
  EXPECT_TRUE(w.basin.Logged("error locking for the section soil_model in " + w.Path()))
      << w.basin.Console();
  // The unchanged block passes.
  EXPECT_EQ(w.ReadBack(w.text), 0) << w.basin.Console();
}

// A block of an older version, without the means, starts them as a cold
// start does, with a WARNING; a mean line that is there must be whole.
TEST(TopmodelState, BlockWithoutTheMeansStartsThemColdWithAWarning) {
  WrittenBlock w;
  const std::vector<std::string> block = Lines(w.text);
  const std::size_t means = block.size() - 4;
  ASSERT_EQ(block[means].find("(SDmean:"), block[means].find('(')) << block[means];
  // The stored SD grid's mean per subbasin (equal weights; the grid file
  // keeps 6 digits).
  const Grid stored = w.basin.Get("saturation_deficite");
  std::vector<double> sum(4, 0.0), count(4, 0.0);
  for (std::size_t r = 0; r < w.basin.rows.size(); ++r)
    for (std::size_t c = 0; c < w.basin.rows[r].size(); ++c) {
      const std::size_t zone = static_cast<std::size_t>(w.basin.rows[r][c] - '0');
      sum[zone] += stored[r + 1][c + 1];
      count[zone] += 1;
    }
  for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp"})
    w.basin.model->WriteGridAsIs(w.basin.setting.reader.out.file(std::string(g) + ".asc"), stored,
                                 true, true);
  std::vector<std::string> older(block.begin(), block.begin() + static_cast<long>(means));
  older.push_back("");
  older.push_back("[snow_model]");
  ASSERT_EQ(w.ReadBack(Joined(older), "1"), 0) << w.basin.Console();
  EXPECT_TRUE(w.basin.Logged(w.Path() + " holds no SDmean, QB and QBB in its block [soil_model]"))
      << w.basin.Console();
  const TopmodelSubbasinState& q = w.basin.model->Runoff();
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_NEAR(q.sdMean[i], sum[i] / count[i], 5e-6 * std::fabs(q.sdMean[i])) << i;
    EXPECT_EQ(q.qbb[i], w.basin.model->Parameters().qbbIni[i]) << i;
  }
  ExpectRefused(w, block, "1",
                {{means, "1\t2\t(SDmean:\tmean saturation deficit)",
                  "reading number of values of SDmean:\nvalue in actual control is:   3\nbut "
                  "value in storage file is: 2"},
                 {means + 1, "1\t2\t3\t4\t(QB:\tbase flow)", "reading number of values of QB:"},
                 {means + 2, "1\tnan\t3\t(QBB:\tdelayed base flow)",
                  "unreadable value in storage content file " + w.Path() +
                      ", block [soil_model], "
                      "QBB[2]: nan read, expected a number"},
                 {means + 2, "1\t2\t3\t(delayed base flow)", "reading QBB:"}});
}

// The lines of the written block that hold subbasin 1's first flow-time
// zone record and its routed direct runoff (after its zone records).
struct ZoneLines {
  std::size_t firstZone, qd;
};
ZoneLines ZoneLinesOf(const WrittenBlock& w) {
  constexpr std::size_t kZoneHead = 14;
  const std::size_t zones = static_cast<std::size_t>(w.basin.model->FlowTimeZones(1).size()) - 1;
  return {kZoneHead + 1, kZoneHead + zones + 1};
}

// A written block with those lines and the start of its refusals.
struct ZoneBlock {
  WrittenBlock w;
  std::vector<std::string> block = Lines(w.text);
  ZoneLines at = ZoneLinesOf(w);
  std::string where = Impossible(w);
  std::string unreadable =
      "unreadable value in storage content file " + w.Path() + ", block [soil_model], ";
};

// A stored zone record or routed direct runoff that is not a number stops
// the warm start, naming the file, the record and the value.
TEST(TopmodelState, StoredNumbersThatAreNotFiniteAreRefused) {
  ZoneBlock z;
  ASSERT_GT(z.at.qd, z.at.firstZone);
  ExpectRefused(z.w, z.block, "3",
                {{z.at.firstZone, "1 nan 1 1 1 (zone)",
                  z.unreadable + "zone 1 of subbasin 1: nan read, expected a number"},
                 {z.at.firstZone, "1 0 1 1 inf (zone)",
                  z.unreadable + "zone 1 of subbasin 1: inf read, expected a number"},
                 {z.at.qd, "-inf (QD[1])", z.unreadable + "QD[1]: -inf read, expected a number"}});
}

// Weights and direct runoff are never negative in a run: a negative routed
// direct runoff left the outlet with -193223 m3/s in the first step of a
// warm start, and a zone's negative sum reached it as its zone moved down.
TEST(TopmodelState, StoredWeightsAndDirectRunoffBelow0AreRefused) {
  ZoneBlock z;
  ASSERT_GT(z.at.qd, z.at.firstZone);
  const std::string zone = z.where + "zone 1 of subbasin 1: ";
  ExpectRefused(
      z.w, z.block, "3",
      {{z.at.firstZone, "-1 0 1 1 1 (zone)", zone + "-1 read, expected a number >= 0"},
       {z.at.firstZone, "1 -1e6 1 1 1 (zone)", zone + "-1000000 read, expected a number >= 0"},
       {z.at.firstZone, "1 0 1 1 -1 (zone)", zone + "-1 read, expected a number >= 0"},
       {z.at.qd, "-1e6 (QD[1])", z.where + "QD[1]: -1000000 read, expected a number >= 0"}});
}

TEST(TopmodelState, StoredValuesMatchWithinTheirTolerance) {
  struct Case {
    double stored, value;
    bool passes;
  } cases[] = {
      {0, 0, true},         {0, 1e-300, false},          {1, 1 + 5e-6, true},
      {1, 1 + 2e-5, false}, {-4, -4 * (1 - 5e-6), true}, {-4, -4 * (1 + 2e-5), false},
      {2.5, 2.5, true},     {1e-300, 0, false},
  };
  TopmodelBasin b;
  ASSERT_EQ(b.Make(SoilSection()), 0);
  const std::string path = b.setting.reader.out.file("numbers.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(G17(c.stored) + " " + G17(c.value));
    EXPECT_EQ(bodenmodellklasse::StoredValueMatches(c.stored, c.value), c.passes);
    WriteTextFile(path, G17(c.stored) + "\n");
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    int code = 0;
    try {
      b.model->CheckStoredValue(f, c.value, "k_ELS_QI", "state");
    } catch (int thrown) {
      code = thrown;
    }
    std::fclose(f);
    EXPECT_EQ(code, c.passes ? 0 : 71);
  }
}

TEST(TopmodelState, AnotherIntervalStopsAtTheInterflowFactor) {
  WrittenBlock w;
  WriteTextFile(w.Path(), w.text);
  SoilSection s = w.section;
  s.readMode = "3";
  s.interval = "30";
  kalmo_test::InfiltrationSection infiltration;
  infiltration.interval = "30";
  w.basin.RefillIndex();
  EXPECT_EQ(w.basin.Make(s, infiltration), 71);
  EXPECT_TRUE(w.basin.Logged("error in storage file content reading k_ELS_QI:"))
      << w.basin.Console();
}

TEST(TopmodelState, CleanupWritesPeakflowThenTheBlockOnlyWhenInitialised) {
  for (const bool initialised : {false, true}) {
    SCOPED_TRACE(initialised);
    TopmodelBasin b;
    ASSERT_EQ(b.Make(SoilSection()), 0);
    b.model->SetInitialised(initialised ? 1 : 0);
    const int peakflow = RegistryIndex(*b.model, "peakflow");
    ASSERT_GT(peakflow, 0);
    b.model->Cleanup();
    EXPECT_EQ(FileExists(b.setting.reader.out.file("peak.asc")), initialised);
    EXPECT_EQ(FileExists(b.setting.reader.out.file("state.txt")), initialised);
    // The grids are released.
    EXPECT_EQ(RegistryIndex(*b.model, "peakflow"), 0);
    EXPECT_EQ(RegistryIndex(*b.model, "saturation_deficite"), 0);
  }
}

TEST(TopmodelState, FirstWriterStartsTheFileAndLaterOnesAppend) {
  TopmodelBasin b;
  ASSERT_EQ(b.Make(SoilSection()), 0);
  const std::string path = b.setting.reader.out.file("state.txt");
  WriteTextFile(path, "[soil_model]\nstale block of an earlier run\n");
  b.model->SetInitialised(1);
  ASSERT_TRUE(b.model->WriteState(false));
  const std::string alone = ReadTextFile(path);
  EXPECT_EQ(alone.find("stale"), std::string::npos);
  // Written once: the clean-up writes no second block.
  b.model->Cleanup();
  EXPECT_EQ(ReadTextFile(path), alone);
  // After another writer the block is appended.
  b.RefillIndex();
  ASSERT_EQ(b.Make(SoilSection()), 0);
  WriteTextFile(path, "[routing_model]\n\n");
  b.model->SetInitialised(1);
  ASSERT_TRUE(b.model->WriteState(true));
  EXPECT_EQ(ReadTextFile(path), "[routing_model]\n\n" + alone);
}

TEST(TopmodelState, UnwritableStateFileIsError18AfterTheCleanup) {
  TopmodelBasin b;
  ASSERT_EQ(b.Make(SoilSection()), 0);
  const std::string dir = b.setting.reader.out.file("state.txt");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);  // a directory cannot be opened as a file
  b.model->SetInitialised(1);
  int code = 0;
  try {
    b.model->Cleanup();
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 18);
  EXPECT_TRUE(b.Logged("error writing storage content file " + dir)) << b.Console();
  EXPECT_EQ(RegistryIndex(*b.model, "peakflow"), 0);
}

TEST(TopmodelState, TracersFlushAndCleanupWithNoTracers) {
  TopmodelBasin b;
  SoilSection s;
  s.tableCode = 2001;
  ASSERT_EQ(b.Make(s), 0);
  int errorWord = -1;
  StatisticsRegistry statistics;
  b.model->InitTracers(errorWord, 0, nullptr, statistics.data(), StatisticsRegistry::kCapacity);
  EXPECT_EQ(errorWord, 0);
  b.model->SelectInputWater(0);
  b.Fill("precipitation", [](int, int) { return 3.0; });
  b.Step(1);
  const std::string table = b.setting.reader.out.file("qd.txt");
  const std::size_t before = Lines(ReadTextFile(table)).size();
  b.model->FlushStatistics();
  EXPECT_EQ(Lines(ReadTextFile(table)).size(), before + 1);
  b.model->FreeTracers();
  b.Drop();
  EXPECT_EQ(Lines(ReadTextFile(table)).size(), before + 1);
}

}  // namespace
