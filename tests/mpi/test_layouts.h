#pragma once
// Catchments the MPI tests divide among their processes: a small basin with
// processes of different speed, an oval with a hole at equal speed, and
// basins one to three cells wide or one row high.

#include <string>
#include <vector>

#include "decomposition_fixture.h"

namespace kalmo_test {

inline const std::vector<std::string> kBasin = {
    "..........", "..1112....", ".111122...", "111..22222",
    "111112222.", ".3311222..", "...33.....", "..........",
};

// Two subbasins that every process of three holds part of.
inline const std::vector<std::string> kTwoSubbasins = {
    "...11111....", "..1111111...", ".111111122..", "11111.112222",
    "111111122222", ".11111122222", "..111122222.", "...1112222..",
};

inline std::vector<std::string> Oval() {
  std::vector<std::string> rows;
  for (int r = 1; r <= 30; ++r) {
    std::string row;
    for (int c = 1; c <= 23; ++c) {
      const double y = (r - 15.5) / 14.0, x = (c - 12.0) / 11.0;
      const bool hole = (r - 15.5) * (r - 15.5) + (c - 12.0) * (c - 12.0) <= 9;
      row += (x * x + y * y <= 1 && !hole) ? char('1' + (c > 12) + 2 * (r > 15)) : '.';
    }
    rows.push_back(row);
  }
  return rows;
}

struct Layout {
  const char* name;
  std::vector<std::string> zones;
  SpeedFiles speed;
};

// Narrow basins, whose rows the division splits between processes: one and
// two columns with rows of no valid cell, three columns of speckles, and one
// row that every process shares.
inline const std::vector<std::string> kOneColumn = {".", "1", "1", "1", ".",
                                                    "1", "1", "1", "1", "."};
inline const std::vector<std::string> kTwoColumns = {"..", "12", "11", "..",
                                                     ".2", "22", "11", "22"};
inline const std::vector<std::string> kThreeColumns = {"1.1", "111", ".1.", "...",
                                                       "1.1", "121", "1.1"};
inline const std::vector<std::string> kOneRow = {"11.2.1.12"};

inline std::vector<Layout> Layouts() {
  const SpeedFiles equal = TimesOf([](int) { return 1.0; });
  return {{"basin", kBasin, TimesOf([](int rank) { return rank + 1.0; })},
          {"oval", Oval(), equal},
          {"one column", kOneColumn, equal},
          {"two columns", kTwoColumns, TimesOf([](int rank) { return rank + 1.0; })},
          {"three columns", kThreeColumns, equal},
          {"one row", kOneRow, equal}};
}

}  // namespace kalmo_test
