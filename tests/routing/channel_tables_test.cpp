// The water-level/discharge tables of the routing channels against normal
// depths and common water levels found by brentq, their sub-channels, rows
// and files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <sstream>

#include "routing/channel_table.h"
#include "routing/wq_table_file.h"
#include "test_support.h"

namespace {

using kalmo_test::CapturedLog;
using kalmo_test::ThrownCode;

// One row as the Python script works it out independently of the C++ code, so both solutions must
// agree within each test's tolerance.
struct Reference {
  double depth, velocity, floodShare;
};

// Passes the channel and the table's own discharges to the script and reads back three numbers per
// row. Reading stops at the first text that is no number, so callers must check the size before
// indexing.
std::vector<Reference> References(const ChannelParameters& c, const WqTable& t) {
  std::ostringstream arguments;
  // 17 significant digits carry a double through text unchanged, so the script solves for exactly
  // the same discharges.
  arguments.precision(17);
  // The parameters keep only the root of the slope, so it is squared again for the script.
  arguments << c.Bm << ' ' << c.Mm << ' ' << c.Tm << ' ' << c.Bf << ' ' << c.Mf << ' '
            << c.sqrtSlope * c.sqrtSlope;
  for (int r = 1; r <= c.Rows(); ++r) arguments << ' ' << t.discharge[r];
  int status = -1;
  std::istringstream out(kalmo_test::RunPython("channel_tables.py", arguments.str(), &status));
  EXPECT_EQ(status, 0);
  // An empty entry at index 0 lines refs[r] up with the table's rows, which count from 1: 21 rows
  // make a size of 22.
  std::vector<Reference> rows(1);
  Reference ref{};
  while (out >> ref.depth >> ref.velocity >> ref.floodShare) rows.push_back(ref);
  return rows;
}

// Only Tm and Bf vary between the tests: Tm = 100 keeps every row within the main channel, while
// Tm = 0.4 lets the larger flows onto the flood plain.
ChannelLine Line(double Tm, double Bf) {
  ChannelLine l;
  l.Km = 1;
  l.Kf = 3;
  l.Bm = 8;
  l.Bf = Bf;
  l.Tm = Tm;
  l.Mm = 30;
  l.Mf = 15;
  l.I = 0.002;
  l.L = 5000;
  l.Ac = 150;
  return l;
}

// Specific discharges from 1 to 2000 in 20 intervals, which makes 21 rows, and 4 sub-intervals per
// time step.
const TableSettings kSettings{1, 2000, 20, 4};

}  // namespace

TEST(ChannelTables, MainChannelRowsAreNormalDepths) {
  CapturedLog log;
  ChannelParameters c = ChannelParameters::FromLine(Line(100, 50), kSettings);
  const WqTable t = BuildWqTable(c, 60, 0, log.log());
  const std::vector<Reference> refs = References(c, t);
  ASSERT_EQ(refs.size(), 22u);
  EXPECT_NEAR(t.specificDischarge[21], 2000, 1e-9);
  EXPECT_NEAR(t.specificDischarge[1], 1, 1e-12);
  for (int r = 1; r <= 21; ++r) {
    // 1 l/s/km² is 1e-9 m/s, over 3600 s 0.0036 mm; the last row's 2000 thus becomes 7.2 mm per
    // step.
    EXPECT_NEAR(t.dischargeDepth[r], 0.0036 * t.specificDischarge[r], 1e-12);
    // l/s/km² over 1000 times 150 km² gives m³/s: 0.15 in the first row, 300 in the last.
    EXPECT_NEAR(t.discharge[r], t.specificDischarge[r] / 1000 * 150, 1e-9);
    EXPECT_EQ(t.floodShare[r], 0);
    EXPECT_NEAR(t.velocity[r], refs[r].velocity, 0.005) << r;
    // The depth is Q / (B v): the velocity's tolerance carried over.
    EXPECT_NEAR(t.mainDepth[r], refs[r].depth, 0.005 * refs[r].depth / refs[r].velocity) << r;
    // The time goes with 1 / v, so a velocity error of 0.005 shifts it by at most L x 0.005 / (v -
    // 0.005)², in hours after the division by 3600.
    EXPECT_NEAR(t.travelTime[r], c.L / refs[r].velocity / 3600,
                c.L / 3600 * 0.005 / std::pow(refs[r].velocity - 0.005, 2))
        << r;
  }
}

TEST(ChannelTables, FloodPlainRowsShareACommonLevel) {
  CapturedLog log;
  ChannelParameters c = ChannelParameters::FromLine(Line(0.4, 60), kSettings);
  const WqTable t = BuildWqTable(c, 60, 0, log.log());
  const std::vector<Reference> refs = References(c, t);
  ASSERT_EQ(refs.size(), 22u);
  int flooded = 0;
  for (int r = 1; r <= 21; ++r) {
    if (refs[r].floodShare == 0) continue;
    ++flooded;
    EXPECT_NEAR(t.mainDepth[r], refs[r].depth, 0.01) << r;
    // Both water surfaces stand at one level, so the depths differ by the height Tm of the flood
    // plain above the main channel's bed.
    EXPECT_NEAR(t.mainDepth[r] - t.floodDepth[r], c.Tm, 0.01) << r;
    EXPECT_NEAR(t.floodShare[r], refs[r].floodShare, 0.05) << r;
  }
  // Without this the loop would pass even if no row were flooded and nothing had been compared.
  EXPECT_GT(flooded, 5);
}

TEST(ChannelTables, SubChannelsDelaysAndRows) {
  // The spread of the two times over the step decides: 4.5 steps give 5 sub-channels, 0.9 and 1.0
  // give 1, 1.5 gives 2.
  EXPECT_EQ(SubChannelCount(6.5, 2.0, 1.0), 5);
  EXPECT_EQ(SubChannelCount(2.9, 2.0, 1.0), 1);
  EXPECT_EQ(SubChannelCount(3.0, 2.0, 1.0), 1);
  EXPECT_EQ(SubChannelCount(3.5, 2.0, 1.0), 2);
  CapturedLog log;
  ChannelParameters c = ChannelParameters::FromLine(Line(100, 50), kSettings);
  const WqTable t = BuildWqTable(c, 60, 2, log.log());
  EXPECT_EQ(t.subChannels, SubChannelCount(t.travelTime[1], t.travelTime[21], 1.0));
  int largest = 0;
  for (int r = 1; r <= 21; ++r) {
    // The delay counts whole sub-intervals per sub-channel, cut off and not rounded: 6.5 h over 5
    // sub-channels is 4 x 6.5 / 5 = 5.2, so 5.
    EXPECT_EQ(t.delay[r], static_cast<int>(4 * t.travelTime[r] / t.subChannels));
    largest = std::max(largest, t.delay[r]);
  }
  // Each sub-channel has room for the longest delay and one more step of 4 sub-intervals; a
  // longest delay of 5 in 5 sub-channels needs 45 elements.
  EXPECT_EQ(t.storageElements, static_cast<int>((largest + 4) * t.subChannels));
  EXPECT_EQ(t.Qaus.size(), static_cast<std::size_t>(t.subChannels) + 2);
  EXPECT_EQ(t.surplusStore.size(), 3u);
  EXPECT_DOUBLE_EQ(c.kmFactor, std::exp(-1.0));
  EXPECT_EQ(GetTableRow(c, 0.0, 60), 1);
  // Flows outside the table are held to its first and last rows, here 0.5 against 1 and below 5000
  // against 2000.
  EXPECT_EQ(GetTableRow(c, 0.0036 * 0.5, 60), 1);
  EXPECT_EQ(GetTableRow(c, 0.0036 * 5000, 60), 21);
  EXPECT_EQ(GetTableRow(c, 0.0036 * 1.2, 60), 1);
  // Flows that are no number or endless still give a row of the table.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(GetTableRow(c, nan, 60), 1);
  EXPECT_EQ(GetTableRow(c, -inf, 60), 1);
  EXPECT_EQ(GetTableRow(c, inf, 60), 21);
  // Finite, but far beyond an int: in C++ such a conversion is undefined, as it is for NaN, so the
  // limits have to apply before it.
  EXPECT_EQ(GetTableRow(c, 1e300, 60), 21);
  // Equal limits leave no spacing between the 11 rows, so a lookup cannot divide by it; every flow
  // gets row 1.
  const TableSettings flat{5, 5, 10, 4};
  ChannelParameters same = ChannelParameters::FromLine(Line(1, 50), flat);
  const WqTable s = BuildWqTable(same, 60, 0, log.log());
  for (int r = 1; r <= 11; ++r) EXPECT_DOUBLE_EQ(s.discharge[r], s.discharge[1]);
  for (double q : {0.0, 1.0, 1e6}) EXPECT_EQ(GetTableRow(same, q, 60), 1);
}

TEST(ChannelTables, DefaultsAndCountsBeyondMemory) {
  const ChannelParameters d = ChannelParameters::FromLine(ChannelLine{}, kSettings);
  EXPECT_EQ(d.kmFactor, 0.01);
  EXPECT_EQ(d.Bm, 0.1);
  EXPECT_EQ(d.Tm, 0.1);
  EXPECT_EQ(d.Mf, 1.0);
  EXPECT_EQ(d.sqrtSlope, 0.0316);
  EXPECT_EQ(d.L, 1.0);
  EXPECT_EQ(d.Ac, 1e-6);
  CapturedLog log;
  ChannelParameters huge = ChannelParameters::FromLine(Line(1, 50), {1, 2000, 1e12, 4});
  EXPECT_EQ(ThrownCode([&] { BuildWqTable(huge, 60, 0, log.log()); }), 1);
  EXPECT_NE(log.console().find("memory allocation error 1017 "), std::string::npos);
}

// A table of 10^12 rows asked for in [routing_model] was refused with
// "memory allocation error 1017 " and nothing more. Now the entry names the
// module, what it needed (10^12 values of 8 bytes, 7629395 MiB) and the
// room the process has left.
TEST(ChannelTables, ATableBeyondTheMemoryNamesItsNeedAndTheRoomLeft) {
  CapturedLog log;
  ChannelParameters huge = ChannelParameters::FromLine(Line(1, 50), {1, 2000, 1e12, 4});
  EXPECT_EQ(ThrownCode([&] { BuildWqTable(huge, 60, 0, log.log()); }), 1);
  // 8e12 bytes / 1048576 = 7629394.53 MiB, shown as 7629395.
  EXPECT_NE(log.console().find("memory allocation error 1017 ([routing_model] needs 7629395 MiB "
                               "more for the water-level/discharge tables of its channels, but "),
            std::string::npos)
      << log.console();
  // The room left depends on the machine, so only its form and unit are checked.
  EXPECT_TRUE(
      std::regex_search(log.console(), std::regex(R"( leaves it [\d.]+ (bytes|KiB|MiB) \()")))
      << log.console();
}

TEST(ChannelTables, TableFileLinesFollowTheirFormats) {
  kalmo_test::TempDir dir;
  CapturedLog log;
  ChannelParameters c = ChannelParameters::FromLine(Line(0.4, 60), kSettings);
  const WqTable t = BuildWqTable(c, 60, 0, log.log());
  const std::string path = dir.file("wq_table.007");
  WriteWqTableFile(log.log(), path, "title\n", c, t);
  std::istringstream in(kalmo_test::ReadTextFile(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u + 2 + 16 + 4 + 21);
  EXPECT_EQ(lines[3], "storage constant mean channel [h] :    1.00");
  EXPECT_EQ(lines[4], "storage constant flood plain [h]  :    3.00");
  EXPECT_EQ(lines[10], "slope angle            [1/1]      :  0.0020");
  EXPECT_EQ(lines[15], "intervals for w-q-table[-]        :      21");
  EXPECT_EQ(lines[16], "sub-intervals (time)   [-]        :       4  ");
  EXPECT_EQ(lines[19], std::string(79, '-'));
  EXPECT_EQ(lines[20],
            "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q ");
  EXPECT_EQ(lines[21],
            "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]");
  EXPECT_EQ(lines[22], std::string(79, '-'));
  // Columns are padded with blanks to fixed widths, and regex_match must cover the whole line, so
  // a value that outgrows its column fails.
  const std::regex row(
      R"(( {2}\d| \d\d)  \d\.\d{3} [ \d]{3}\d\.\d [ \d]{3}\d\.\d\d  [ \d]\d\.\d\d [ \d]\d\.\d\d )"
      R"([ \d]\d\.\d\d  [ \d]\d\.\d\d  [ \d]\d\.\d\d  [ \d]\d\.\d\d  [ \d]{2}\d   \d\.\d{3})");
  for (int r = 1; r <= 21; ++r)
    EXPECT_TRUE(std::regex_match(lines[static_cast<std::size_t>(22 + r)], row)) << lines[22 + r];
  // The directory does not exist: the failed opening is logged and the call returns without
  // throwing.
  WriteWqTableFile(log.log(), dir.file("missing/wq_table.001"), "t\n", c, t);
  EXPECT_NE(log.console().find("error opening file " + dir.file("missing/wq_table.001") +
                               " (check user rights or disk space)"),
            std::string::npos);
}
