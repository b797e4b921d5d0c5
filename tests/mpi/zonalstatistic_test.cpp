// A zone statistics table whose cells are spread over the processes and
// combined at every step equals the table of one process that adds every
// cell itself, up to the last printed digit.
#include "framework/zonalstatistic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/interrupt_signals.h"
#include "framework/parallel.h"
#include "test_support.h"

namespace {

constexpr int kRows = 10, kColumns = 7, kSteps = 9;

// Cell (1, 1) gives 1 + 4 % 4 = 1, cell (1, 2) gives 2. The seven columns of a row cover all four
// zones, so each zone has cells on every process that owns a row.
int ZoneOf(int r, int c) { return 1 + (r * 3 + c) % 4; }
// Cell (1, 2) gives 5 % 5 = 0 and so gets -9999 in place of a weight; the others get 0.5, 0.75 or
// 1.
double WeightOf(int r, int c) { return (r + 2 * c) % 5 == 0 ? -9999 : 0.5 + ((r + c) % 3) * 0.25; }
double ValueOf(int s, int r, int c) {
  return 10 * std::sin(s * 0.37 + r * 0.11 + c * 0.53) + 0.1 * s;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  // getline yields no empty part after a final separator, so a closing newline adds no row; empty
  // parts between two separators are kept.
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// Same header, same dates, values equal up to one unit of the last digit.
void ExpectSameTable(const std::string& combined, const std::string& single, int decimals) {
  const auto a = Split(combined, '\n'), b = Split(single, '\n');
  ASSERT_EQ(a.size(), b.size());
  // At least one row has to follow the three header lines, or the loop would pass without
  // comparing a single value.
  ASSERT_GT(a.size(), 3u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i < 3) {
      EXPECT_EQ(a[i], b[i]);
      continue;
    }
    const auto x = Split(a[i], '\t'), y = Split(b[i], '\t');
    ASSERT_EQ(x.size(), y.size()) << a[i];
    for (std::size_t k = 0; k < x.size(); ++k) {
      if (k < 4) {
        EXPECT_EQ(x[k], y[k]);
        continue;
      }
      const double u = std::strtod(x[k].c_str(), nullptr), v = std::strtod(y[k].c_str(), nullptr);
      // In the general format the unit is that of the sixth significant digit: 12.3456 has
      // floor(log10) = 1, so 10^(1 - 5) = 0.0001. A v of 0 makes the unit 0, and u must then be
      // exactly 0 too. With 5 fixed decimals the unit is 0.00001.
      const double unit = decimals >= zonalstatistic::kGeneralFormatDecimals
                              ? std::pow(10.0, std::floor(std::log10(std::fabs(v))) - 5)
                              : std::pow(10.0, -decimals);
      // The factor leaves room for binary rounding when two neighbouring printed values are
      // subtracted.
      EXPECT_LE(std::fabs(u - v), 1.001 * unit) << a[i] << " / " << b[i];
    }
  }
}

struct Case {
  int code;
  int decimals;
};

}  // namespace

TEST(ZonalStatisticMpi, CombinedTableEqualsSingleProcessTable) {
  const int rank = Parallel::Rank(), size = Parallel::Size();
  // Integer division gives adjoining blocks without gap or overlap: three processes own rows 1 to
  // 3, 4 to 6 and 7 to 10. With more than ten processes some own nothing, their first row lying
  // behind their last.
  const int firstOwn = 1 + rank * kRows / size, lastOwn = (rank + 1) * kRows / size;
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog captured;
  StatisticsRegistry registry;

  // Every process holds only its own weight rows; the single table sees all.
  std::vector<std::vector<double>> weights(kRows + 1, std::vector<double>(kColumns + 1));
  // Rows of other processes stay null in ownRows. Both arrays point into weights, which must not
  // be resized while a table is in use.
  std::vector<double*> ownRows(kRows + 1, nullptr), allRows(kRows + 1, nullptr);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) weights[r][c] = WeightOf(r, c);
    allRows[r] = weights[r].data();
    if (r >= firstOwn && r <= lastOwn) ownRows[r] = weights[r].data();
  }
  auto zoneTable = [] {
    std::vector<ZoneRecord> z(1);
    for (int i = 1; i <= 4; ++i) z.push_back({0, 0, 10.0 * i, 0.25, 0});
    return z;
  };
  // After the padding in slot 0 stand 20 and 40, the third field of zones 2 and 4; the count 2
  // passed along with the list leaves the padding out.
  const std::vector<int> listed = {0, 20, 40};
  const std::string directory = dir.path() + "/";

  for (const Case& c : {Case{1001, 5}, Case{2001, 5}, Case{2003, 5}, Case{3002, 5}, Case{4003, 5},
                        Case{5002, 5}, Case{6001, 5}, Case{2002, 99}}) {
    SCOPED_TRACE(c.code);
    std::vector<ZoneRecord> spread = zoneTable(), whole = zoneTable();
    std::string spreadName = "spread" + std::to_string(c.code);
    std::string wholeName = "whole" + std::to_string(c.code);
    // Starts at a value other than 0, so the check below also fails if the constructor never sets
    // it.
    int failure = -1;
    zonalstatistic combined(failure, &captured.log(), registry.data(), 200, ownRows.data(), kRows,
                            kColumns, spread.data(), 4, c.code, c.decimals, spreadName, &directory,
                            2, listed);
    ASSERT_EQ(failure, 0);
    std::unique_ptr<zonalstatistic> single;
    if (rank == 0)
      single = std::make_unique<zonalstatistic>(
          failure, &captured.log(), registry.data(), 200, allRows.data(), kRows, kColumns,
          whole.data(), 4, c.code, c.decimals, wholeName, &directory, 2, listed);
    const int position = combined.WriteHeader("q", "m", registry.data(), 200);
    EXPECT_EQ(position >= 0, rank == 0);
    if (single) single->WriteHeader("q", "m", registry.data(), 200);

    for (int s = 1; s <= kSteps; ++s) {
      combined.BeginStep();
      for (int r = firstOwn; r <= lastOwn; ++r)
        for (int col = 1; col <= kColumns; ++col)
          combined.AddCellValue(r, col, ZoneOf(r, col), ValueOf(s, r, col), 1.0);
      // The final 1, against 0 for the single table, is the only argument that differs between the
      // two calls. Every process has to get here in each step, so those without a single table
      // skip the rest only afterwards. The nine steps stay on day 28, at hours 1 to 9.
      combined.EndStep(2024, 2, 28 + s / 24, s % 24, 1);
      if (!single) continue;
      single->BeginStep();
      for (int r = 1; r <= kRows; ++r)
        for (int col = 1; col <= kColumns; ++col)
          single->AddCellValue(r, col, ZoneOf(r, col), ValueOf(s, r, col), 1.0);
      single->EndStep(2024, 2, 28 + s / 24, s % 24, 0);
    }
    combined.Finish();
    if (!single) {
      EXPECT_FALSE(kalmo_test::FileExists(spreadName)) << "only process 0 writes";
      continue;
    }
    // The table is finished before its file is read back for the comparison.
    single->Finish();
    ExpectSameTable(kalmo_test::ReadTextFile(spreadName), kalmo_test::ReadTextFile(wholeName),
                    c.decimals);
  }
  RestoreDefaultInterrupt();
}
