#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/interrupt_signals.h"
#include "serial_reader.h"
#include "set_up_control_file.h"

using kalmo_test::BasinOptions;
using kalmo_test::SetUpReader;
using kalmo_test::TempDir;

namespace {

const int kDaysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

ModelDate Advance(ModelDate d, int hours) {
  d.hour += hours;
  while (d.hour > 23) {
    d.hour -= 24;
    if (++d.day > kDaysPerMonth[d.month]) {
      d.day = 1;
      if (++d.month > 12) {
        d.month = 1;
        ++d.year;
      }
    }
  }
  return d;
}

std::string Stamp(const ModelDate& d) {
  char text[32];
  std::snprintf(text, sizeof text, "%04lld%02lld%02lld%02lld", static_cast<long long>(d.year),
                static_cast<long long>(d.month), static_cast<long long>(d.day),
                static_cast<long long>(d.hour));
  return text;
}

// A basin whose standard grid "pgrid" (set-up value 1) has the keywords.
struct PeriodicBasin {
  TempDir dir;
  std::unique_ptr<SetUpReader> run;
  std::string in = dir.path() + "/in/";

  explicit PeriodicBasin(const std::string& keywords) {
    BasinOptions o;
    o.standardGrids = {"pgrid pgrid 0 readcode = 0 defaultValue = 1 " + keywords};
    run = std::make_unique<SetUpReader>(kalmo_test::WriteBasin(dir.path(), o));
    EXPECT_EQ(run->Run(), 0) << run->console();
  }
  GridEntry& Entry() { return run->registry[run->Find("pgrid")]; }
  double Value() { return Entry().grid[3][3]; }

  // The dated files read over the steps; each step offers the file of its
  // own date, holding the step's number.
  std::vector<std::string> Reads(ModelDate date, int stepHours, int steps,
                                 std::vector<double>* values = nullptr) {
    std::vector<std::string> reads;
    for (int k = 0; k < steps; ++k, date = Advance(date, stepHours)) {
      const std::string name = in + "pgrid_" + Stamp(date);
      kalmo_test::WriteTextFile(
          name, kalmo_test::AsciiGrid(kalmo_test::GridOf([&](int, int) { return 1000.0 + k; })));
      const std::string before = Entry().periodicFileName;
      run->d->UpdatePeriodicGrids(date.hour, date.day, date.month, date.year, stepHours * 60);
      if (Entry().periodicFileName != before) reads.push_back(Stamp(date));
      if (values) values->push_back(Value());
      std::remove(name.c_str());
    }
    return reads;
  }
};

using Stamps = std::vector<std::string>;

// A basin set up with the options, whose grid in "in/<file>" is then read
// again from its dated file, holding value at row 4, column 6 and others
// elsewhere: code is what the read throws (0: nothing). A base file named
// holds others everywhere at set-up.
struct ReadAgain {
  TempDir dir;
  std::unique_ptr<SetUpReader> run;
  int code = -1;

  ReadAgain(const BasinOptions& o, const std::string& file, double value, double others,
            const std::string& baseFile = "") {
    const std::string ctl = kalmo_test::WriteBasin(dir.path(), o);
    if (!baseFile.empty())
      kalmo_test::WriteTextFile(
          dir.path() + "/in/" + baseFile,
          kalmo_test::AsciiGrid(kalmo_test::GridOf([&](int, int) { return others; })));
    run = std::make_unique<SetUpReader>(ctl);
    if (run->Run() != 0) {
      ADD_FAILURE() << run->console();
      return;
    }
    kalmo_test::WriteTextFile(dir.path() + "/in/" + file + "_2001010100",
                              kalmo_test::AsciiGrid(kalmo_test::GridOf([&](int r, int c) {
                                return r == 4 && c == 6 ? value : others;
                              })));
    code = kalmo_test::ThrownCode([&] { run->d->UpdatePeriodicGrids(0, 1, 1, 2001, 60); });
  }
};

}  // namespace

// A unit none of whose letters is counted, or a step M that its period
// never meets, left the grid as set up for the whole run: no dated file was
// ever opened.
TEST(PeriodicGrids, AStepThatNeverComesIsRefusedNamingTheLineAndTheRange) {
  const std::string kHours =
      "expected 1 to 24, the hour of the day counted from 1 at the day's first step";
  const std::pair<const char*, std::string> refused[] = {
      {"1 D 0", "step M: 0 read, " + kHours},
      {"1 D 25", "step M: 25 read, " + kHours},
      {"2 H -1", "step M: -1 read, " + kHours},
      {"1 D", "step M: (none) read, " + kHours},
      {"1 M 0", "step M: 0 read, expected 1 to 31, the day of the month"},
      {"1 M 32", "step M: 32 read, expected 1 to 31, the day of the month"},
      {"1 Y 13", "step M: 13 read, expected 1 to 12, the month of the year"},
      {"1 W 1",
       "unit U: W read, expected a unit of the letter D (days), H (days too), M "
       "(months) or Y (years)"},
      {"1 weeks 1", "unit U: weeks read, expected a unit of the letter D"},
  };
  for (const auto& [periodicity, message] : refused) {
    TempDir dir;
    BasinOptions o;
    o.standardGrids = {"pgrid pgrid 0 readcode = 0 periodicity = " + std::string(periodicity)};
    const std::string ctl = kalmo_test::WriteBasin(dir.path(), o);
    SetUpReader run(ctl);
    EXPECT_EQ(run.Run(), 17) << periodicity;
    const std::string text = kalmo_test::ReadTextFile(ctl);
    const auto line = 1 + std::count(text.begin(), text.begin() + text.find("pgrid pgrid"), '\n');
    const std::string expected = "impossible value in control file " + ctl + ", line " +
                                 std::to_string(line) +
                                 ", section [standard_grids], periodicity of grid 3, " + message;
    EXPECT_TRUE(run.Logged(expected)) << expected << "\n" << run.console();
  }
  for (const char* accepted : {"1 D 24", "1 H 1", "1 M 31", "1 Y 12", "-1 W 0"}) {
    TempDir dir;
    BasinOptions o;
    o.standardGrids = {"pgrid pgrid 0 readcode = 0 periodicity = " + std::string(accepted)};
    SetUpReader run(kalmo_test::WriteBasin(dir.path(), o));
    EXPECT_EQ(run.Run(), 0) << accepted << "\n" << run.console();
  }
}

TEST(PeriodicGrids, ReadingDatesOfTheCalendarUnits) {
  struct Case {
    std::string keywords;
    ModelDate start;
    int stepHours, steps;
    Stamps reads;
  };
  const ModelDate jan1{0, 1, 1, 2001};
  for (const Case& k : {
           // Days counted by the hour falling back.
           Case{"periodicity = 1 D 1", jan1, 1, 72, {"2001010100", "2001010200", "2001010300"}},
           // The first step begins period 1: the next month's first step is period 2.
           Case{"periodicity = 2 M 1", jan1, 1, 24 * 120, {"2001020100", "2001040100"}},
           // With daily steps the hour never changes.
           Case{"periodicity = 1 D 1", {12, 1, 1, 2001}, 24, 5, {"2001010112"}},
           // "H" is looked for first, so the word month in capitals counts days.
           Case{"periodicity = 1 MONTH 1", jan1, 1, 48, {"2001010100", "2001010200"}},
           // The 31st day value of a month; February has none, and the
           // period counter then passes 1 for good.
           Case{"periodicity = 1 M 31", jan1, 24, 120, {"2001013100"}},
           // Years, at the fourth month value met.
           Case{"periodicity = 1 Y 4", jan1, 24 * 15, 50, {"2001040100", "2002041100"}},
           // M counts from 1 at the day's first hour: 12 is 11 h.
           Case{"periodicity = 1 D 12", jan1, 1, 48, {"2001010111", "2001010211"}},
           // With 3-hourly steps the third hour value met is 6 h.
           Case{"periodicity = 1 D 3", jan1, 3, 16, {"2001010106", "2001010206"}},
           // No positive count: never read, whatever U and M say.
           Case{"periodicity = 0 D 1", jan1, 1, 30, {}},
           Case{"periodicity = 0 W 0", jan1, 1, 30, {}},
       }) {
    PeriodicBasin b(k.keywords);
    EXPECT_EQ(b.Reads(k.start, k.stepHours, k.steps), k.reads) << k.keywords;
  }
}

TEST(PeriodicGrids, NonPersistentGridsReturnToTheirSetUpValues) {
  {
    PeriodicBasin b("periodicity = 1 D 1 persistent = 0 5");
    std::vector<double> values;
    b.Reads({0, 1, 1, 2001}, 1, 30, &values);
    // Read at step 0, back to the default value at the fifth step after it,
    // read again at the next day's first step.
    const std::vector<double> first(values.begin(), values.begin() + 7);
    EXPECT_EQ(first, (std::vector<double>{1000, 1000, 1000, 1000, 1000, 1, 1}));
    EXPECT_EQ(values[24], 1024);
    EXPECT_EQ(values[28], 1024);
    EXPECT_EQ(values[29], 1);
  }
  {
    // A duration of 0 never returns; persistent grids stay too.
    for (const char* keywords :
         {"periodicity = 1 D 1 persistent = 0 0", "periodicity = 1 D 1 persistent = 1 3"}) {
      PeriodicBasin b(keywords);
      std::vector<double> values;
      b.Reads({0, 1, 1, 2001}, 1, 20, &values);
      EXPECT_EQ(values.back(), 1000) << keywords;
    }
  }
}

TEST(PeriodicGrids, ALandUseGridReadAgainMustHoldTablePositions) {
  struct Case {
    double value;  // at one valid cell of the dated file, the others hold 2
    int code;
  };
  for (const Case& k : {Case{2, 0}, Case{20, 31}, Case{3, 31}, Case{1.5, 31}, Case{0, 31}}) {
    BasinOptions o;
    o.landuseKeywords = "periodicity = 1 D 1";
    ReadAgain read(o, "landuse.asc", k.value, 2);
    EXPECT_EQ(read.code, k.code) << k.value;
    if (read.code == 31) {
      EXPECT_TRUE(read.run->Logged("at row 4, column 6 of the periodic grid"))
          << read.run->console();
      EXPECT_TRUE(read.run->Logged("is no position of the land use table (1 to 2)"));
    } else if (read.code == 0) {
      EXPECT_EQ(read.run->Get("landuse1")[4][6], 2);
    }
  }
}

// The soil types too: a soil code in a dated soil grid was read far beyond
// the soil table and crashed the step.
TEST(PeriodicGrids, ASoilGridReadAgainMustHoldTablePositions) {
  struct Case {
    double value;  // at one valid cell of the dated file, the others hold 2
    int code;
  };
  for (const Case& k : {Case{2, 0}, Case{17, 32}, Case{3, 32}, Case{0, 32}}) {
    BasinOptions o;
    o.soilKeywords = "periodicity = 1 D 1";
    ReadAgain read(o, "soils.asc", k.value, 2);
    EXPECT_EQ(read.code, k.code) << k.value;
    if (read.code < 0) continue;
    EXPECT_EQ(read.run->Logged("soil type " + std::to_string(static_cast<int>(k.value)) +
                               " at row 4, column 6 of the periodic grid soils.asc_2001010100"),
              k.code == 32)
        << read.run->console();
    EXPECT_EQ(read.run->Logged("is no position of the soil table (1 to 2): a periodic soil grid "
                               "holds table positions, not codes"),
              k.code == 32);
  }
}

// And the irrigation types, where a value of 0 or less names no entry: an
// unknown type switched the irrigation of its cells off without a word.
TEST(PeriodicGrids, AnIrrigationGridReadAgainMustHoldTablePositions) {
  struct Case {
    double value;  // at one valid cell of the dated file, the others hold 1
    int code;
  };
  for (const Case& k : {Case{1, 0}, Case{0, 0}, Case{-3, 0}, Case{9, 31}, Case{2, 31}}) {
    BasinOptions o;
    o.irrigation = "[irrigation]\n1 switch\n[irrigation_table]\n1\n1 maize 3 1 2.5 0.3\n";
    o.standardGrids = {"irr.asc irrigation_codes 0 periodicity = 1 D 1"};
    ReadAgain read(o, "irr.asc", k.value, 1, "irr.asc");
    EXPECT_EQ(read.code, k.code) << k.value;
    if (read.code < 0) continue;
    EXPECT_EQ(read.run->Logged("irrigation type " + std::to_string(static_cast<int>(k.value)) +
                               " at row 4, column 6 of the periodic grid irr.asc_2001010100 is no "
                               "position of the irrigation table (1 to 1): a periodic irrigation "
                               "grid holds table positions, not codes"),
              k.code == 31)
        << read.run->console();
  }
}

// The land-use grid is the one of identifier landuse, whatever its file is
// called: only a file named "landuse" rebuilt the layers, a "landuse.asc"
// left them on the land uses of the set-up.
TEST(PeriodicGrids, ALandUseGridReadAgainRebuildsTheLayersWhateverItsFileIsCalled) {
  for (const std::string file : {"landuse", "landuse.asc", "lu_1990"}) {
    TempDir dir;
    BasinOptions o;
    o.multilayer =
        "[multilayer_landuse]\n2\n1 mixed { Landuse_Layers = 10, 20; }\n"
        "2 single { Landuse_Layers = 20, -9999; }\n";
    o.landuse = [](int, int) { return 1; };
    o.landuseFile = file;
    o.landuseKeywords = "periodicity = 1 D 1";
    SetUpReader run(kalmo_test::WriteBasin(dir.path(), o));
    ASSERT_EQ(run.Run(), 0) << run.console();
    const Grid first = run.Get("landuse1"), second = run.Get("landuse2");
    EXPECT_EQ(first[3][3], 1);
    EXPECT_EQ(second[3][3], 2);
    // Every cell of row 3 becomes the single-layer land use.
    kalmo_test::WriteTextFile(
        dir.path() + "/in/" + file + "_2001010100",
        kalmo_test::AsciiGrid(kalmo_test::GridOf([](int r, int) { return r == 3 ? 2 : 1; })));
    run.d->UpdatePeriodicGrids(0, 1, 1, 2001, 60);
    EXPECT_EQ(first[3][3], 2) << file;
    EXPECT_EQ(second[3][3], -9999) << file;
    EXPECT_EQ(first[2][3], 1) << file;
    EXPECT_EQ(second[2][3], 2) << file;
    // Outside the basin the layers hold nodata.
    EXPECT_EQ(first[4][5], kNodata) << file;
  }
}

// The reader leaves Ctrl-C at its default action, which would end the
// process: a grid read again inside the time loop hands it back to the menu.
TEST(PeriodicGrids, ReadingAgainLeavesCtrlCToTheMenu) {
  PeriodicBasin b("periodicity = 1 D 1");
  RestoreDefaultInterrupt();
  EXPECT_EQ(b.Reads({0, 1, 1, 2001}, 1, 2), Stamps{"2001010100"});
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, &OnInterrupt);
  RestoreDefaultInterrupt();
}
