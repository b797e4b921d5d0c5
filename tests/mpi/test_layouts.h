#pragma once
// Catchments the MPI tests divide among their processes: a small basin with
// processes of different speed, and an oval with a hole at equal speed.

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

inline std::vector<Layout> Layouts() {
  return {{"basin", kBasin, TimesOf([](int rank) { return rank + 1.0; })},
          {"oval", Oval(), TimesOf([](int) { return 1.0; })}};
}

}  // namespace kalmo_test
