#pragma once
// A small tilted basin for whole calls of the surface routing: 6 x 10 cells
// of 10 m falling toward column 1, where a river runs when asked, with a
// type-3 land use and 20 mm of ponded water on every cell.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/statistics_registry.h"
#include "submodel_setting.h"
#include "surface/surfrout.h"

namespace kalmo_test {

constexpr int kRows = 6, kCols = 10;

inline std::string SurfaceRoutingSection(int method, int readMode = 0) {
  return "[SurfaceRoutingModel]\n1 switch\n60 interval\n" + std::to_string(method) +
         " method\nqd.txt 1001 QDSR\nqi.txt 1001 QISR\nqb.txt 1001 QBSR\nqg.txt 1001 "
         "QGSR\nvelo.stk name\n3 write code\nflux.stk name\n5 write code\n0.0001 error "
         "A_NL\n20 steps A_NL\n0.000001 error v\n50 steps v\n10 shortest\n600 longest\n0.01 "
         "crop depth\n1.5 concentration\n" +
         std::to_string(readMode) + " read mode\nstor.txt 1001 storage\n";
}

// A basin of kRows x kCols cells of 10 m tilting toward column 1, where a
// river runs when rivers is set; 20 mm ponded water on every cell.
class SurfaceRoutingStepRun : public ::testing::Test {
 protected:
  explicit SurfaceRoutingStepRun(const std::vector<std::string>& zoneRows =
                                     std::vector<std::string>(kRows, std::string(kCols, '1')))
      : setting(zoneRows, 10) {
    landuse.resize(2);
    landuse[1].SR_cultivation = 3;
    landuse[1].SR_K_ST = 10;
    landuse[1].SR_rough_coeff1 = landuse[1].SR_rough_coeff2 = {0, 0.0198, 0.712, 0.142};
    landuse[1].SR_CropDistX = landuse[1].SR_CropDistY = 0.3;
    landuse[1].SR_C_WR = 1.5;
    setting.args.landuseTable = &landuse;
    // A run's set-up registers the elevation model right after the zones.
    Give("[elevation_model]", "dem.asc", Elevation);
  }
  std::unique_ptr<surfaceroutingclass> Make(int method, bool rivers, bool zones = false) {
    // Zone 1 next to the river, zone 3 beyond: zone 2 stays empty.
    if (zones) Give("flow_times", "flow_times.asc", [](int, int c) { return c <= 3 ? 1.0 : 3.0; });
    for (const char* n : {"landuse1", "soil_types"})
      Give(n, std::string(n) + ".asc", [](int, int) { return 1.0; });
    for (const char* n :
         {"vegetation_coverage_degree1", "SurfStorSiltingUp", "interflow", "river_links"})
      Give(n, std::string(n) + ".asc", [](int, int) { return 0.0; });
    Give("directflow", "directflow.asc", [](int, int) { return 20.0; });
    for (const char* n : {"river_depth", "river_width"})
      Give(n, std::string(n) + ".asc",
           [rivers](int, int c) { return rivers && c == 1 ? 1.0 : -9999.0; });
    setting.WriteControlFile(SurfaceRoutingSection(method, sectionReadMode));
    int errorWord = -1;
    auto model = std::make_unique<surfaceroutingclass>(
        errorWord, SurfaceRoutingArgs{setting.args, statistics.data(), 200});
    EXPECT_EQ(errorWord, 0) << setting.Console();
    return model;
  }
  static double Elevation(int r, int c) { return 100.0 + 0.2 * c + 0.03 * ((r * 5 + c * 3) % 4); }
  // Fills the grid of that name, registered at the first call.
  void Give(const std::string& name, const std::string& fileName,
            const std::function<double(int, int)>& value) {
    Grid g = setting.reader.Get(name);
    if (!g) {
      setting.reader.Give(name, fileName, value);
      return;
    }
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = value(r, c);
  }
  // Storage and direct runoff of every cell, mm.
  double Sum(const char* name) {
    Grid g = setting.reader.Get(name);
    double sum = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) sum += g[r][c];
    return sum;
  }
  std::vector<double> Cells(const char* name) {
    Grid g = setting.reader.Get(name);
    std::vector<double> v;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) v.push_back(g[r][c]);
    return v;
  }

  // 1 reads the velocities a run left, with the storage grids.
  int sectionReadMode = 0;
  SubModelSetting setting;
  LanduseTable landuse;
  StatisticsRegistry statistics;
};

}  // namespace kalmo_test
