// Dump mode of the soil-column step: the file names, the range checks and
// their thresholds, the binary layout read back by an independent reader,
// the text file, the limit on files, the repair and the stop after a dump.
#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/dump_files.h"
#include "soil_dump_column.h"
#include "test_support.h"
#include "unsatzon/column_dump.h"
#include "unsatzon_step_basin.h"

namespace {

using kalmo_test::DumpColumn;
using kalmo_test::TempDir;
using soil_dump::Triggers;

using kalmo_test::InDirectory;

// Counts only the entries directly in the directory. The extension runs from the last dot to the
// end of the name, so ".dmp" does not also count the ".dmp_asc" files.
int CountFiles(const std::string& dir, const std::string& extension) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == extension) ++n;
  return n;
}

// The search resumes one character after the last hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

}  // namespace

// ModelDate lists hour, day, month and year, while the file name turns them round and pads to two
// digits: {6, 5, 3, 2017} becomes 2017030506.
TEST(SlidesDumpsSolutes, DumpFileNamesFollowTheirScheme) {
  EXPECT_EQ(DumpFileName(3, "heat(4)_", 120, 57, 2, ModelDate{6, 5, 3, 2017}, ".dmp"),
            "MPI_3_heat(4)_dump_row_120_col_57_substep_2_2017030506.dmp");
  // Sub-step 0 drops the whole substep part from the name, and an empty trigger text leaves no
  // stray underscore before "dump".
  EXPECT_EQ(DumpFileName(0, "", 1, 2, 0, ModelDate{23, 31, 12, 1999}, ".dmp_asc"),
            "MPI_0_dump_row_1_col_2_1999123123.dmp_asc");
  // The fields are set in another order than they are printed, so the name has to follow a fixed
  // order: heat, theta, dgw, thetasnow. A layer of -1 is still a finding and differs from kNone.
  Triggers all;
  all.thetaSnow = -1;
  all.dgw = true;
  all.theta = 2;
  all.heat = 4;
  EXPECT_EQ(all.NameParts(), "heat(4)_theta(2)_dgw_thetasnow(-1)_");
  EXPECT_FALSE(Triggers{}.Any());
}

// Each case puts one value of a fresh column near a threshold and names the layer that Find must
// report, or kNone.
TEST(SlidesDumpsSolutes, DumpTriggersFireAtTheirThresholds) {
  struct Case {
    const char* what;
    double theta2, temperature3, baseflow;
    int theta, heat;
    bool dgw;
  };
  // Saturation of the test column. The cases place the tolerance above it between 0.0005, which
  // passes, and 0.002, which is reported.
  const double sat = 0.43;
  // Nodata (-9999) is no event although it is negative. The baseflow limit itself is still in
  // range, as -10 shows. For temperatures the margin over the neighbours lies between 0.0009 and
  // 0.01 degrees.
  const Case cases[] = {
      {"in range", 0.3, 5, 1, Triggers::kNone, Triggers::kNone, false},
      {"nodata content", -9999, 5, 1, Triggers::kNone, Triggers::kNone, false},
      {"negative content", -0.5, 5, 1, 2, Triggers::kNone, false},
      {"just above saturation", sat + 0.0005, 5, 1, Triggers::kNone, Triggers::kNone, false},
      {"above saturation", sat + 0.002, 5, 1, 2, Triggers::kNone, false},
      {"baseflow -10", 0.3, 5, -10, Triggers::kNone, Triggers::kNone, false},
      {"baseflow 10.5", 0.3, 5, 10.5, Triggers::kNone, Triggers::kNone, true},
      {"local extreme", 0.3, 5.01, 1, Triggers::kNone, 3, false},
      {"within the margin", 0.3, 5.0009, 1, Triggers::kNone, Triggers::kNone, false},
  };
  // The column is built anew in each pass, because a value left over from the case before would
  // fire its trigger again.
  for (const Case& k : cases) {
    DumpColumn d;
    d.column.theta[2] = k.theta2;
    d.T[3] = k.temperature3;
    d.baseflow = k.baseflow;
    const Triggers t = d.Find();
    EXPECT_EQ(t.theta, k.theta) << k.what;
    EXPECT_EQ(t.heat, k.heat) << k.what;
    EXPECT_EQ(t.dgw, k.dgw) << k.what;
  }
  // 70 degC is in range where the whole column is that warm; 70.5 is not.
  for (double warm : {70.0, 70.5}) {
    // Column, both boundaries and snapshot must all be at 70 before layer 2 is changed. Against
    // neighbours or a snapshot at 5 degrees, even 70 would be reported as a local extreme.
    DumpColumn d;
    std::fill(d.T.begin(), d.T.end(), 70.0);
    d.state.boundary = d.state.lower = 70;
    d.snapshot.Take(d.state);
    d.T[2] = warm;
    EXPECT_EQ(d.Find().heat, warm > 70 ? 2 : Triggers::kNone) << warm;
  }
}

// Triggers holds a single layer number for each kind, yet here two contents and two temperatures
// are out of range. The repair therefore has to go through all layers and not just the reported
// one.
TEST(SlidesDumpsSolutes, DumpRepairPutsValuesBackIntoRange) {
  DumpColumn d;
  d.column.theta[1] = -0.5;
  d.column.theta[3] = 0.43 + 0.002;
  d.T[4] = 70.5;
  d.T[3] = 72;
  d.baseflow = -12;
  // The triggers are taken before the repair, which is told by them what to correct and writes
  // through the state into the column's own arrays.
  const Triggers t = d.Find();
  ASSERT_TRUE(t.Any());
  soil_dump::Repair(t, d.state, d.snapshot);
  EXPECT_EQ(d.column.theta[1], 0);
  EXPECT_EQ(d.column.theta[3], 0.43);
  // Both warm layers end at the upper limit of 70 and not at the snapshot's 5 degrees.
  EXPECT_EQ(d.T[4], 70);
  EXPECT_EQ(d.T[3], 70);
  // A baseflow is set to the nearer limit of its range, and that limit passes the next check.
  EXPECT_EQ(d.baseflow, -10);
}

// The top layer is flagged against n_f T_b and must be clipped against the
// same values, not against n_f T_air.
TEST(SlidesDumpsSolutes, DumpRepairOfTheTopLayerUsesTheBoundaryOfItsTrigger) {
  DumpColumn d;
  d.state.boundary = 5;
  d.state.nFactor = 0.8;  // n_f T_b = 4
  d.state.air = 20;       // n_f T_air = 16 would hide the maximum
  d.T[1] = 8;
  Triggers t = d.Find();
  ASSERT_EQ(t.heat, 1);
  soil_dump::Repair(t, d.state, d.snapshot);
  EXPECT_EQ(d.T[1], 5);  // the largest of 5 (snapshot), 4, 5 and 5 (layer 2)
  // Checking again shows that trigger and repair agree on the bounds. A repaired value that still
  // fired would cause another dump at the next inspection.
  EXPECT_EQ(d.Find().heat, Triggers::kNone);
}

// The deepest layer has no layer below it: the lower boundary stands in.
TEST(SlidesDumpsSolutes, DumpDeepestLayerMeetsTheLowerBoundary) {
  DumpColumn d;
  // Layer 4 is the last one of the column. At 9 degrees it is an extreme against layer 3 and its
  // own snapshot, both at 5, unless the lower boundary is as warm.
  d.T[4] = 9;  // warmed from 5 in the sub-step
  d.state.lower = 9;
  EXPECT_EQ(d.Find().heat, Triggers::kNone);
  d.state.lower = 5;
  EXPECT_EQ(d.Find().heat, 4);
  soil_dump::Repair(d.Find(), d.state, d.snapshot);
  EXPECT_EQ(d.T[4], 5);
  // The upper bound is now the lower boundary's 9, the largest of 9, the snapshot's 5 and layer
  // 3's 5, so 12 is cut to 9 and not to 5.
  d.T[4] = 12;
  d.state.lower = 9;
  soil_dump::Repair(d.Find(), d.state, d.snapshot);
  EXPECT_EQ(d.T[4], 9);
}

// The file is written once with the heat block and once without it, and a separate Python script
// decodes it, so an error in the writer cannot cancel out in the reading.
TEST(SlidesDumpsSolutes, DumpBinaryLayoutReadsBackFieldByField) {
  TempDir dir;
  kalmo_test::CapturedLog log;
  for (bool heat : {true, false}) {
    DumpColumn d(heat);
    d.column.theta[2] = 0.25;  // current: the file holds the snapshot's 0.3
    const std::string path = dir.file(heat ? "heat.dmp" : "plain.dmp");
    soil_dump::WriteBinaryDump(log.log(), path, d.state, d.snapshot);
    // Starts at a failing value, so the check below passes only if the run has set it to 0.
    int status = -1;
    const std::string out = kalmo_test::RunPython(
        "soil_dump_reader.py", path + " 4 0 1 " + (heat ? "1" : "0") + " 0", &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    // Four layers plus level 0, the length of each array in the file.
    const std::size_t N = 5;
    // Sums to 652 bytes without heat: 560 for the 14 arrays and 92 for the single values. The heat
    // block adds 280 + 36, which makes 968.
    const std::size_t bytes = 4 + 3 * 8 + 2 * 8 + 14 * N * 8 + 4 + 8 + 16 + 16 + 4 +
                              (heat ? 7 * N * 8 + 8 + 8 + 4 + 16 : 0);
    // The reader ends with two byte counts, and both must equal the expected size.
    EXPECT_EQ(all.back(), "bytes " + std::to_string(bytes) + " " + std::to_string(bytes));
    // Returns the rest of the first line that starts with the name. The space after the name keeps
    // "theta" from matching a longer name with the same beginning, and "missing" makes an absent
    // field show up in the failure text.
    auto field = [&](const std::string& name) {
      for (const std::string& l : all)
        if (l.rfind(name + " ", 0) == 0) return l.substr(name.size() + 1);
      return std::string("missing");
    };
    EXPECT_EQ(field("roots"), "2");
    EXPECT_EQ(field("suction"), "1.25");
    EXPECT_EQ(field("input_rate"), "2e-07");
    EXPECT_EQ(field("real_transpiration"), "0.4 0.3");
    EXPECT_EQ(field("theta"), "0.3 0.3 0.3 0.3 0.3");
    EXPECT_EQ(field("z"), "500.0 499.75 499.5 499.25 499.0");
    EXPECT_EQ(field("soil_type"), "3");
    EXPECT_EQ(field("landuse"), "7.0");
    EXPECT_EQ(field("date"), "6 5 3 2017");
    EXPECT_EQ(field("n_w"), "4.0");
    EXPECT_EQ(field("top"), "0");
    if (heat) {
      EXPECT_EQ(field("heat_flux"), "0.25 0.25 0.25 0.25 0.25");
      EXPECT_EQ(field("dt_h"), "900.0");
      EXPECT_EQ(field("k_h"), "1");
      EXPECT_EQ(field("t_air_t_b"), "5.0 5.0");
    }
  }
}

TEST(SlidesDumpsSolutes, DumpTextFileShowsCurrentAndSnapshotValues) {
  TempDir dir;
  kalmo_test::CapturedLog log;
  DumpColumn d;
  // Changed after the snapshot was taken, so the current line must show 7.5 for layer 2 and the
  // line with the dump prefix still 5.
  d.T[2] = 7.5;
  soil_dump::WriteTextDump(log.log(), dir.file("x.dmp_asc"), d.state, d.snapshot);
  const std::string text = kalmo_test::ReadTextFile(dir.file("x.dmp_asc"));
  // The heading is compared to the letter, its spelling included. A find position of 0 means that
  // the file begins with it.
  EXPECT_EQ(text.rfind("this file contains some values in human readabel format for layered "
                       "snow model and heat transfer model\n",
                       0),
            0u);
  EXPECT_NE(text.find("     temper_sl 5\t7.5\t5\t5\t\ndump.temper_sl 5\t5\t5\t5\t\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    Tsurf 5\t\ndump.Tsurf 5\t\n"), std::string::npos);
  EXPECT_EQ(text.find("swes"), std::string::npos);
}

// Five events with a limit of two: two files of each kind, the repair
// message on the first two events only, the second with its closing words.
TEST(SlidesDumpsSolutes, DumpLimitWritesTwoFilesOfEachKind) {
  // A limit of 0 means no limit: all five events write their files, and the repair message is not
  // printed at all.
  for (std::int64_t most : {2, 0}) {
    TempDir dir;
    InDirectory here(dir.path());
    kalmo_test::CapturedLog log;
    DumpOptions options;
    options.dumpMode = options.repairAfterDump = true;
    options.maxDumpFiles = most;
    soil_dump::ColumnDumper dumper(options, 3, log.log());
    for (int event = 0; event < 5; ++event) {
      DumpColumn d;
      // The row is part of the file name, so each event gets its own file. With equal names the
      // count of five could not be reached.
      d.state.row = 10 + event;
      d.column.theta[2] = -0.5;
      dumper.Inspect(d.state, d.snapshot);
      // The repair goes on after the limit is used up: the content is set back in all five events,
      // with or without a file.
      EXPECT_EQ(d.column.theta[2], 0);
    }
    // Events past the limit are counted as well.
    EXPECT_EQ(dumper.Events(), 5);
    EXPECT_EQ(CountFiles(dir.path(), ".dmp"), most ? 2 : 5);
    EXPECT_EQ(CountFiles(dir.path(), ".dmp_asc"), most ? 2 : 5);
    EXPECT_TRUE(kalmo_test::FileExists(
        dir.file("MPI_3_theta(2)_dump_row_10_col_57_substep_2_2017030506.dmp")));
    const std::string console = log.console();
    EXPECT_EQ(Occurrences(console, "-repairAfterDump active!"), most ? 2 : 0) << console;
    EXPECT_EQ(Occurrences(console, "continuing from now on without that message..."), most ? 1 : 0);
  }
}

// Every row of a four-thread loop dumps; the stop leaves the loop through
// its recorded error, once, with the entry of the first row.
TEST(SlidesDumpsSolutes, DumpCloseAfterDumpEndsTheLoopWith199) {
  TempDir dir;
  // The dumper gets no path and writes to the working directory, so the test moves into its
  // temporary one.
  InDirectory here(dir.path());
  kalmo_test::CapturedLog log;
  DumpOptions options;
  options.dumpMode = options.closeAfterDump = true;
  soil_dump::ColumnDumper dumper(options, 0, log.log());
  omp_set_num_threads(4);
  // An exception must not leave an OpenMP region, so the error can reach this point only after the
  // parallel part has ended.
  const int code = kalmo_test::ThrownCode([&] {
    ForEachRow(&log.log(), RowRange{1, 16}, [&](int r) {
      DumpColumn d;
      d.state.row = r;
      d.baseflow = 50;
      dumper.Inspect(d.state, d.snapshot);
    });
  });
  // Puts the global OpenMP setting back for the tests that follow.
  omp_set_num_threads(1);
  EXPECT_EQ(code, 199);
  const std::string console = log.console();
  EXPECT_EQ(Occurrences(console, "-------- command line option -closeAfterDump active!"), 1)
      << console;
  EXPECT_NE(console.find(" a dumpfile has been written and Kalmo aborts now."), std::string::npos);
  // Row 1 must have its file whichever thread stops first.
  EXPECT_TRUE(
      kalmo_test::FileExists(dir.file("MPI_0_dgw_dump_row_1_col_57_substep_2_2017030506.dmp")));
}

// Nothing out of range: dump mode leaves the results as they are, for any
// thread count.
TEST(SlidesDumpsSolutes, DumpModeWithoutEventsChangesNoResult) {
  TempDir dir;
  InDirectory here(dir.path());
  std::vector<double> results[2];
  for (int mode = 0; mode < 2; ++mode)
    for (int threads : {1, 4}) {
      omp_set_num_threads(threads);
      kalmo_test::PointBasin b(2);
      // Dump mode is the only setting that differs between the two passes.
      b.setting.args.dump.dumpMode = mode == 1;
      ASSERT_EQ(b.Build("0 0"), 0) << b.setting.Console();
      for (int hour = 1; hour <= 3; ++hour) b.Step(hour);
      // Without this check equal results could also come from a repaired column.
      EXPECT_EQ(b.model->Dumps().Events(), 0);
      std::vector<double> values;
      Stack theta = b.GetStack("theta");
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
          for (int j = 1; j <= 4; ++j) values.push_back(theta[r][c][j]);
      // The run with one thread sets the reference for its mode, and the run with four threads is
      // then compared with it. The values must be equal exactly, without a tolerance.
      if (results[mode].empty()) results[mode] = values;
      EXPECT_EQ(values, results[mode]) << threads;
    }
  omp_set_num_threads(1);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(CountFiles(dir.path(), ".dmp"), 0);
}

// A baseflow far out of range in every cell: with 4 threads the step ends
// with 199 through the cell loop's recorded error, the entry once.
TEST(SlidesDumpsSolutes, DumpCloseAfterDumpStopsTheSoilStepWith199) {
  for (int threads : {1, 4}) {
    TempDir dir;
    InDirectory here(dir.path());
    omp_set_num_threads(threads);
    kalmo_test::PointBasin b(1);
    b.setting.args.dump.dumpMode = b.setting.args.dump.closeAfterDump = true;
    ASSERT_EQ(b.Build("0 0"), 0) << b.setting.Console();
    Grid baseflow = b.setting.reader.Get("baseflow");
    // Cells without data keep their nodata value, so only cells that already had a baseflow get
    // the bad one.
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c)
        if (baseflow[r][c] != kNodata) baseflow[r][c] = 50;
    // The two halves of a step are called separately here, so that only RunStep lies inside the
    // check for the thrown code.
    b.model->BeginStep(1, 5, 3, 2017);
    EXPECT_EQ(kalmo_test::ThrownCode([&] { b.model->RunStep(1, 5, 3, 2017); }), 199);
    omp_set_num_threads(1);
    const std::string console = b.setting.Console();
    EXPECT_EQ(Occurrences(console, "command line option -closeAfterDump active!"), 1) << console;
    EXPECT_TRUE(
        kalmo_test::FileExists(dir.file("MPI_0_dgw_dump_row_1_col_1_substep_1_2017030501.dmp")))
        << threads;
  }
}

// With repair the offending baseflow is set back once and the step goes on.
TEST(SlidesDumpsSolutes, DumpRepairLetsTheSoilStepGoOn) {
  TempDir dir;
  InDirectory here(dir.path());
  kalmo_test::PointBasin b(1);
  // Dump and repair are on, closing is off, and at most three files of a kind are written.
  b.setting.args.dump = DumpOptions{true, false, true, 3};
  ASSERT_EQ(b.Build("0 0"), 0) << b.setting.Console();
  b.setting.reader.Get("baseflow")[2][2] = -50;
  b.Step(1);
  // One event for the whole hour: once the value is back in range, no later inspection of the cell
  // fires again.
  EXPECT_EQ(b.model->Dumps().Events(), 1);
  EXPECT_EQ(CountFiles(dir.path(), ".dmp"), 1);
  EXPECT_EQ(CountFiles(dir.path(), ".dmp_asc"), 0);  // neither heat nor layered snow
  EXPECT_EQ(Occurrences(b.setting.Console(), "-repairAfterDump active!"), 1);
}
