// Permafrost in the snow model: the thaw depth grows with the square root
// of the snow-free time and returns to 0 once snow has lain long enough.
#include <algorithm>
#include <cmath>

#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/value_check.h"
#include "framework/zonalstatistic.h"
#include "snow/permafrost_state.h"

// Links the permafrost grids, reads the settings and creates the thaw depth table; PermafrostCell
// then advances one cell by a step. Each cell keeps two counters, snow-free days and snow-cover
// days, and the water equivalent of its snow decides which one grows. The thaw depth follows from
// the first counter, the refreezing from the second, and the resulting depth limits the root
// depth.
void schneemodellklasse::SetUpPermafrost() {
  auto linkOrCreate = [this](const char* internalName) {
    const WritableGrid h = FindWritable(internalName);
    return h ? h.Data() : NewGrid("", internalName, 0, 0);
  };
  const Grid freeDays = linkOrCreate("SnowFreeDaysGrid");
  const Grid coverDays = linkOrCreate("SnowCoverDaysGrid");
  GridView coefficient;
  Grid thawDepth = nullptr;
  Grid rootDepth = nullptr;
  LookUpTogether([&] {
    coefficient = RequireDeclared("ThawCoeffPermaFrost");
    thawDepth = RequireWritable("PermafrostThawDepth").Data();
    rootDepth = RequireWritable("root_depth1").Data();
  });
  // A negative coefficient would thaw the ground to a negative depth.
  RequireGridValues(coefficient.Index(), ValueCheck::AtLeast(0).WithCode(error_code::kGridRead));
  if (!controlFile.Open(controlFilePath))
    FatalOpen(*log, error_code::kControlFileOpen, controlFilePath);
  SeekSection("[permafrost]", true);
  permafrost = std::make_unique<PermafrostState>(ReadPermafrostSettings(*this));
  controlFile.Close();
  PermafrostState& p = *permafrost;
  p.freeDays = freeDays;
  p.coverDays = coverDays;
  p.coefficient = coefficient.Data();
  p.thawDepth = thawDepth;
  p.rootDepth = rootDepth;
  SnowTable& t = p.table;
  // The copy holds records 0 to nzones, so this table's sums stay apart from the model's own zone
  // table.
  t.zones.assign(zoneTable, zoneTable + nzones + 1);
  for (ZoneRecord& z : t.zones) z.n = z.sx = 0;
  std::string fileName = p.settings.thawDepthTable.fileName;
  int failure = 0;
  t.table = std::make_unique<zonalstatistic>(failure, log, statisticsRegistry, statisticsCapacity,
                                             relCellArea, nrows, ncols, t.zones.data(), nzones,
                                             p.settings.thawDepthTable.code, 3, fileName,
                                             outputDirectory, listedZoneCount, listedZones);
  if (failure != 0) throw failure;
  t.table->WriteHeader("thaw_depth_in_m_", name, statisticsRegistry, statisticsCapacity);
  t.source = p.thawDepth;
}

// Needs the snow pack of the current step, since solid and liquid water together decide whether
// the cell counts as snow-free.
void schneemodellklasse::PermafrostCell(int row, int c) {
  PermafrostState& p = *permafrost;
  const double swe = solid[row][c] + liquid[row][c];
  double depth = p.thawDepth[row][c];
  if (swe <= p.settings.Max_SWE_SnowFree) {
    // Any snow-free step restarts the snow age, so only an unbroken cover can refreeze the ground.
    p.coverDays[row][c] = 0;
    p.freeDays[row][c] += 1 / stepsPerDay;
    // The check keeps a negative counter out of the square root. With 25 free days and a
    // coefficient of 0.1 the depth is 5 * 0.1 = 0.5 m.
    if (p.freeDays[row][c] > 0)
      p.thawDepth[row][c] = std::sqrt(p.freeDays[row][c]) * p.coefficient[row][c];
    depth = p.thawDepth[row][c];
  } else {
    p.coverDays[row][c] += 1 / stepsPerDay;
    // Until the snow is old enough, depth and free days stay as they are, so a short cover merely
    // pauses the thaw.
    if (p.coverDays[row][c] >= p.settings.Min_Snow_Age_Refreeze) {
      p.freeDays[row][c] = 0;
      p.thawDepth[row][c] = 0;
      depth = 0;
    }
  }
  // The thaw depth is an upper limit: roots of 0.8 over a thaw of 0.5 become 0.5, while roots of
  // 0.3 stay.
  p.rootDepth[row][c] = std::min(p.rootDepth[row][c], depth);
}
