#include "framework/hru_copy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "framework/modelobject.h"
#include "model_object_builder.h"
#include "test_support.h"

namespace {

constexpr int kRows = 4, kColumns = 5;

// A list of the second process of a run: its units are numbered after the
// four of the process before it.
std::vector<HRURecord> OffsetList() { return {{}, {5, "a", 1, 1}, {6, "b", 3, 4}, {7, "c", 9, 2}}; }

// An object over 4 x 5 valid cells whose HRU grids are all masters but cell
// (2, 3), which carries the given number.
struct Units {
  kalmo_test::CapturedLog captured;
  std::unique_ptr<kalmo_test::LinkedModelObject> object;
  std::vector<HRURecord> list = OffsetList();
  Grid units, masters, values;

  explicit Units(double number, int hruSwitch = 1) {
    kalmo_test::ModelObjectBuilder builder(captured.log());
    builder.Size(kColumns, kRows).OwnRows(1, kRows);
    builder.Args().hruSwitch = hruSwitch;
    builder.Args().hruList = &list;
    object = builder.BuildLinked();
    kalmo_test::LinkedModelObject& o = *object;
    units = o.matrix(1, kRows, 1, kColumns, kRows);
    masters = o.matrix(1, kRows, 1, kColumns, kRows);
    values = o.matrix(1, kRows, 1, kColumns, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) {
        units[r][c] = masters[r][c] = 5;
        values[r][c] = 10 * r + c;
      }
    units[2][3] = number;
    masters[2][3] = kNodata;
    o.SetHruGrids(units, masters);
  }
  ~Units() {
    for (Grid g : {units, masters, values}) object->FreeMatrix(g, 1, kRows, 1, kColumns, kRows);
  }
};

}  // namespace

// A number names a unit of its process's list only within the list's own
// numbers; the fraction of a number is cut off.
TEST(HruCopy, FindHruWithinTheListsNumbers) {
  const std::vector<HRURecord> list = OffsetList();
  const struct {
    double number;
    int index;  // 0: none
  } cases[] = {{5, 1}, {6.7, 2}, {7, 3},       {4, 0},
               {8, 0}, {0, 0},   {kNodata, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    const HRURecord* unit = FindHru(list, c.number);
    if (c.index == 0) {
      EXPECT_EQ(unit, nullptr) << c.number;
    } else {
      EXPECT_EQ(unit, &list[static_cast<std::size_t>(c.index)]) << c.number;
    }
  }
  EXPECT_EQ(FindHru({HRURecord{}}, 1), nullptr);
}

// A member copies its master; a member without a unit (nodata, a number of
// no unit, a master the process does not hold) is skipped, counted and
// named in one WARNING.
TEST(HruCopy, MembersCopyTheirMasterAndTheRestAreSkipped) {
  const struct {
    const char* what;
    double number;
    double copied;  // the value the member then holds
  } cases[] = {
      {"unit of master (3, 4)", 6, 34},   {"fraction", 6.5, 34},
      {"unit of master (1, 1)", 5, 11},   {"nodata", kNodata, 23},
      {"number of no unit", 8, 23},       {"number of the process before", 4, 23},
      {"master in rows not held", 7, 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Units u(c.number);
    HruCopy copy;
    copy.Build(*u.object, nullptr, "probe");
    copy.Apply(u.values);
    EXPECT_EQ(u.values[2][3], c.copied);
    const bool skipped = c.copied == 23;
    EXPECT_EQ(copy.Skips(2, 3), skipped);
    EXPECT_FALSE(copy.Skips(3, 4));
    EXPECT_EQ(copy.SkippedCells(), skipped ? 1 : 0);
    const std::string warning = "probe: 1 cells carry no hydrologic response unit";
    EXPECT_EQ(u.captured.console().find(warning) != std::string::npos, skipped)
        << u.captured.console();
    for (int r = 1; r <= kRows; ++r)
      for (int col = 1; col <= kColumns; ++col) {
        if (r != 2 || col != 3) {
          EXPECT_EQ(u.values[r][col], 10 * r + col);
        }
      }
  }
}

// Without units nothing is copied or skipped.
TEST(HruCopy, NothingWithoutUnits) {
  Units u(6, 0);
  HruCopy copy;
  copy.Build(*u.object, nullptr, "probe");
  copy.Apply(u.values);
  EXPECT_EQ(u.values[2][3], 23);
  EXPECT_FALSE(copy.Skips(2, 3));
  EXPECT_TRUE(copy.Built());
}
