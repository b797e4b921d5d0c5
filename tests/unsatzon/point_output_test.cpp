// The control cell's point output: buffer capacity, the records and their
// dates, writing on request, when full and at the end of the run, the
// tracer files and the open failure.
#include <gtest/gtest.h>
#include <omp.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "submodel_setting.h"
#include "test_support.h"
#include "unsatzon/control_point_buffers.h"
#include "unsatzon/point_buffer.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_step_basin.h"

namespace {

using kalmo_test::PointBasin;
using kalmo_test::ReadTextFile;

// A line break at the end of the file adds no empty entry, so the size equals the number of lines
// written.
std::vector<std::string> Lines(const std::string& path) {
  std::istringstream in(ReadTextFile(path));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// An empty field between two tabs is kept, but a tab at the very end of a line adds no field.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
  return fields;
}

}  // namespace

TEST(SlidesDumpsSolutes, PointBufferCapacityFillsTwoMebibytes) {
  // A record takes 8 bytes for every value plus 32 more, so 2097152 / 120 = 17476.27, cut to
  // 17476.
  EXPECT_EQ(PointBuffer::Capacity(11), 17476u);  // 10 layers and level 0
  EXPECT_EQ(PointBuffer::Capacity(11), 2097152u / (8 * 11 + 32));
  // One record of 300000 values needs 2400032 bytes, more than the whole buffer. The plain
  // division would give 0, yet the capacity must stay at 1 or nothing could be held.
  EXPECT_EQ(PointBuffer::Capacity(300000), 1u);
  PointBuffer b("unused", 11, 1, 10, 120);
  EXPECT_EQ(b.CapacityRecords(), 17476u);
}

TEST(SlidesDumpsSolutes, PointBufferGrowsWithItsRecords) {
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog log;
  // Taken before the buffer exists, so that its construction counts too. Reserving the full
  // capacity would need 17476 * 88 bytes, about 1.5 MB, far above the 64 KiB allowed below; the
  // 100 records hold only 8800 bytes of values.
  const std::size_t before = kalmo_test::HeapBytesInUse();
  PointBuffer b(dir.file("q.txt"), 11, 1, 10, 120);
  // Record 99 gets hour 99 % 24 = 3 and day 1 + 99 / 24 = 5, with 99 in element 10. The elements
  // not set here are expected to come out as 0.
  for (int h = 0; h < 100; ++h) b.Append(ModelDate{h % 24, 1 + h / 24, 1, 2020})[10] = h;
  EXPECT_LT(kalmo_test::HeapBytesInUse() - before, 64u * 1024u);
  b.Flush(log.log());
  const std::vector<std::string> lines = Lines(dir.file("q.txt"));
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines[99], "2020\t1\t5\t3\t0\t0\t0\t0\t0\t0\t0\t0\t0\t99");
}

TEST(SlidesDumpsSolutes, PointBufferWritesItsRecordsAndKeepsThemOnFailure) {
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog log;
  PointBuffer b(dir.file("q.txt"), 3, 1, 2, 56);
  double* first = b.Append(ModelDate{5, 2, 3, 2017});
  first[1] = 0.5;
  first[2] = -1e-7;
  double* second = b.Append(ModelDate{6, 2, 3, 2017});
  // A distance of exactly three doubles, elements 0 to 2, also means that no date is stored
  // between the values of two records.
  EXPECT_EQ(second - first, 3);  // records lie side by side in one buffer
  second[1] = 2;
  b.Flush(log.log());
  EXPECT_EQ(b.Count(), 0u);
  // The date is written from year to hour, the reverse of the order in ModelDate. Element 0 is
  // left out because the written range is 1 to 2, and the unset element 2 of the second record
  // gives 0.
  EXPECT_EQ(ReadTextFile(dir.file("q.txt")), "2017\t3\t2\t5\t0.5\t-1e-07\n2017\t3\t2\t6\t2\t0\n");
  EXPECT_NE(log.console().find("write " + dir.file("q.txt")), std::string::npos);
  // Two records of 56 bytes, each 8 * 3 + 32, make the 112.
  EXPECT_NE(log.console().find("(112 of 2097152 buffer-bytes)"), std::string::npos);
  b.Flush(log.log());  // nothing held: nothing written
  EXPECT_EQ(Lines(dir.file("q.txt")).size(), 2u);

  // The directory does not exist, so opening fails with code 65. The record must still be counted
  // afterwards, because the flush may drop records only once they are written.
  PointBuffer lost(dir.file("missing/q.txt"), 3, 1, 2, 56);
  lost.Append(ModelDate{5, 2, 3, 2017});
  EXPECT_EQ(kalmo_test::ThrownCode([&] { lost.Flush(log.log()); }), 65);
  EXPECT_NE(log.console().find("error opening file " + dir.file("missing/q.txt")),
            std::string::npos);
  EXPECT_EQ(lost.Count(), 1u);
}

TEST(SlidesDumpsSolutes, PointTracerValuesAreConcentrationsOfTheLayerWater) {
  struct Case {
    double stored, theta;
    bool evaporating;
    double shown;
  };
  // The first case gives 2 / 20 = 0.1. An evaporating tracer shows its stored amount unchanged,
  // even at theta 0 where a division would fail. Otherwise a theta of 1e-5 gives the fixed 1e9,
  // while 2e-5 is already divided normally, to 1000.
  for (const Case& k :
       {Case{2, 0.2, false, 2 / (0.2 * 0.1 * 1000)}, Case{2, 0.2, true, 2},
        Case{2, 1e-5, false, 1e9}, Case{2, 2e-5, false, 2 / (2e-5 * 100)}, Case{3, 0, true, 3}})
    EXPECT_DOUBLE_EQ(TracerPointValue(k.stored, k.evaporating, k.theta, 0.1), k.shown);
}

// Four inner sub-steps give four lines of the step's date in every file;
// a flush on request and the end of the run append the lines held.
TEST(SlidesDumpsSolutes, PointFilesGetOneLinePerSubStepWithTheStepsDate) {
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    PointBasin b(4);
    ASSERT_EQ(b.Build(), 0) << b.setting.Console();
    ASSERT_TRUE(b.model->ControlPoint().Here());
    // The theta stack doubles as the tracer's amount. Theta then cancels out of the concentration,
    // and the expected value does not depend on what the model computes.
    b.model->AddTracerPointBuffer(b.setting.reader.outputDirectory + "t01point.stat", "tr_amount",
                                  b.GetStack("theta"), false);
    b.Step(1);
    b.model->FlushBuffers();  // Ctrl-C, choice 3
    // One header and the four sub-steps of the first step.
    EXPECT_EQ(Lines(b.File(76)).size(), 5u);
    b.Step(2);
    b.model->SetInitialised(1);
    Stack theta = b.GetStack("theta");
    // Read while the model still exists, to be compared with the last line of file 76.
    const double top = theta[2][3][1];
    b.model->Finish();
    b.model.reset();
    omp_set_num_threads(1);
    // q_bottom, theta, heads, other data, evapotranspiration, interflow.
    const std::pair<int, std::size_t> files[] = {{75, 4},  {76, 4}, {77, 4},
                                                 {78, 24}, {79, 5}, {80, 4}};
    // Nine lines are the header plus two steps of four sub-steps. A data line has four date fields
    // before its values, so file 78 has 28 fields.
    for (const auto& [k, values] : files) {
      const std::vector<std::string> lines = Lines(b.File(k));
      ASSERT_EQ(lines.size(), 9u) << k;
      for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        ASSERT_EQ(f.size(), 4 + values) << k << " " << lines[i];
        EXPECT_EQ(f[0] + f[1] + f[2] + f[3], i <= 4 ? "2020111" : "2020112") << k;
      }
    }
    EXPECT_EQ(Lines(b.File(78))[0].rfind("YY\tMM\tDD\tHH\totherdata[2][3]QD\tQI", 0), 0u);
    EXPECT_NEAR(std::stod(Fields(Lines(b.File(76)).back())[4]), top, 1e-6);  // six digits
    // Water entered the soil through its top in every sub-step.
    EXPECT_GT(std::stod(Fields(Lines(b.File(78))[1])[7]), 0);
    const std::vector<std::string> tracer =
        Lines(b.setting.reader.outputDirectory + "t01point.stat");
    ASSERT_EQ(tracer.size(), 9u);
    EXPECT_EQ(tracer[0], "YY\tMM\tDD\tHH\ttr_amount[2][3][1]\t[2]\t[3]\t[4]\t");
    EXPECT_EQ(Fields(tracer[8])[4], "0.004");  // theta held as amount: 1 / (0.25 m x 1000)
  }
}

TEST(SlidesDumpsSolutes, PointControlRowZeroFlushesOnlyTheStatistics) {
  PointBasin b(1);
  ASSERT_EQ(b.Build("0 0"), 0) << b.setting.Console();
  EXPECT_FALSE(b.model->ControlPoint().Here());
  b.Step(1);
  b.model->FlushBuffers();
  // The flush was requested after a step, so a missing file shows that no point record was held,
  // not that writing was still due.
  EXPECT_FALSE(kalmo_test::FileExists(b.File(76)));
  EXPECT_EQ(b.setting.Console().find("write "), std::string::npos);
}
