/*
 * Turns the grid cells of one lake into a falling table of levels and volumes and converts between
 * the two. Build gathers the ground and top elevations of the cells, stops the run on grids that
 * contradict each other, and lets Size lay out the rows from the top level down to the lowest
 * ground. The table conversions interpolate between rows, while LevelHolding solves for the level
 * from the sorted elevations. Before Build they return 0.
 */
#include "routing/level_volume_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/fatal_error.h"
#include "framework/output_file.h"
#include "routing/wq_table_file.h"

namespace {

std::size_t At(int i) { return static_cast<std::size_t>(i); }

// "lake_codes (file lakes.asc)": the grid and the file it was read from.
std::string GridFile(const GridView& entry, const char* name) {
  std::string text = name;
  if (entry && !entry.Entry().fileName.empty()) text += " (file " + entry.Entry().fileName + ")";
  return text;
}

// "max_ponding_storage" is read in m and held in mm.
constexpr double kMillimetresPerMetre = 1000;

// The depth of band 1 (steps of 1 cm) and of bands 1 and 2 (then 2 cm);
// below them steps of 5 cm.
constexpr double kBandOne = 4, kBandTwo = 10;

}  // namespace

// Both vectors need at least two rows, since xs[1] is read at once. k is the lower row of the
// segment used: with xs 10, 8, 4 and ys 100, 60, 0, x = 6 gives k = 2 and ((6 - 4) * 60 + (8 - 6)
// * 0) / 4 = 30.
double InterpolateFalling(const std::vector<double>& xs, const std::vector<double>& ys, double x) {
  const int n = static_cast<int>(xs.size());
  int k = 1;
  if (!(x >= xs[1]) && n > 2) {
    k = 2;
    while (k < n - 1 && xs[At(k)] > x) ++k;
  }
  const double span = xs[At(k - 1)] - xs[At(k)];
  if (span == 0) return ys[At(k)];
  return ((x - xs[At(k)]) * ys[At(k - 1)] + (xs[At(k - 1)] - x) * ys[At(k)]) / span;
}

void LevelVolumeTable::Build(DiagnosticsLog& log, const LakeCellGrids& g, int number,
                             int routingCode) {
  cellArea = g.cellsize * g.cellsize;
  FindCells(log, g, number, routingCode);
  // Checked before Size, which takes the minimum and maximum of the cells and cannot do so on an
  // empty list.
  if (elevations.empty())
    Fatal(log, error_code::kLakeWithoutCells, "the lake ", number, " of the routing subbasin ",
          routingCode, " has no cell in \"lake_codes\"", "\n",
          GridFile(g.lakeCodesEntry, "lake_codes"), ": no cell of the subbasin holds ", number,
          ", expected the lake's number on its cells (and a subbasin code in ",
          GridFile(g.subbasinsEntry, "zonegrid_soilmodel"), ")");
  Size();
  // A lake that holds no water at its top level kept its start volume at a
  // fixed level, without a word.
  if (!(volumes.front() > 0))
    Fatal(log, error_code::kLakeWithoutCells, "the lake ", number, " of the routing subbasin ",
          routingCode,
          " holds no water: \"max_ponding_storage\" is 0 on every one of its cells, which lie "
          "at ",
          levels.back(), " m", "\n", GridFile(g.maxPondingEntry, "max_ponding_storage"),
          ": 0 or nodata read on every cell of ", GridFile(g.lakeCodesEntry, "lake_codes"),
          " that holds ", number, ", expected a depth of water above 0 m");
}

void LevelVolumeTable::FindCells(DiagnosticsLog& log, const LakeCellGrids& g, int number,
                                 int routingCode) {
  // The box starts inside out, so that the first cell found sets all four bounds through min and
  // max.
  firstColumn = g.ncols + 1;
  firstRow = g.nrows + 1;
  lastColumn = lastRow = 0;
  elevations.clear();
  tops.clear();
  const std::vector<int>& map = *g.zoneCodeMap;
  // Subbasins are compared by their index in the map, so two codes mapped to one index count as
  // the same subbasin. routingCode itself must be a valid position in the map.
  const int ownIndex = map[At(routingCode)];
  double reference = 0;
  for (int r = 1; r <= g.nrows; ++r) {
    const RowExtent e = g.extents ? (*g.extents)[At(r)] : RowExtent{1, g.ncols};
    for (int c = e.first; c <= e.last; ++c) {
      if (g.subbasins[r][c] == g.nodata || g.lakeCodes[r][c] != number) continue;
      // A cell without a maximum storage (nodata) holds no water above its
      // ground, as the soil models take it.
      const double pond = g.maxPonding[r][c] == g.nodata ? 0.0 : g.maxPonding[r][c];
      const double top = pond / kMillimetresPerMetre + g.elevation[r][c];
      // The tolerance is measured from the first cell in row order: with 100.000 m there, cells at
      // 99.991 m and 100.009 m both pass although they lie 0.018 m apart.
      if (tops.empty()) reference = top;
      if (std::fabs(reference - top) > 0.01)
        Fatal(log, error_code::kLakeAltitude, "\n============== ERROR ====================\n",
              "Error in initialization for lake ", number, ".",
              "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n",
              "Value at row ", r, ", col ", c, " is ", g.elevation[r][c], "\n",
              "but first value of dhm for this lake was ", reference, "\n",
              "\n\n=======================================\n", "at row ", r, ", col ", c, ": ",
              GridFile(g.elevationEntry, "[elevation_model]"), " ", g.elevation[r][c], " m + ",
              GridFile(g.maxPondingEntry, "max_ponding_storage"), " ", pond / kMillimetresPerMetre,
              " m = ", top, " m read, expected ", reference,
              " m (within 0.01 m) as at the lake's first cell; the file gives the depth of water "
              "a cell holds in m");
      const int code = static_cast<int>(g.subbasins[r][c]);
      const bool known = code >= 0 && At(code) < map.size();
      if (!known || map[At(code)] != ownIndex)
        Fatal(log, error_code::kLakeOutsideSubbasin,
              " error in routing description or LAKE grid:\n", " Lake ", number,
              " must be located completely within subbasin ", routingCode, ".", "\n",
              GridFile(g.subbasinsEntry, "zonegrid_soilmodel"), " at row ", r, ", col ", c,
              " (a cell of lake ", number, " in ", GridFile(g.lakeCodesEntry, "lake_codes"),
              "): ", code, " read, expected subbasin ", routingCode);
      firstRow = std::min(firstRow, r);
      lastRow = std::max(lastRow, r);
      firstColumn = std::min(firstColumn, c);
      lastColumn = std::max(lastColumn, c);
      elevations.push_back(g.elevation[r][c]);
      tops.push_back(top);
    }
  }
}

// Bottom and top start from the first lake cell, so that a lake below sea
// level keeps its depth.
void LevelVolumeTable::Size() {
  const double B = *std::min_element(elevations.begin(), elevations.end());
  const double w = *std::max_element(tops.begin(), tops.end());
  const double g = w - B;
  // A depth of 3.456 m gives p = 345: the regular rows end 3.44 m below the top, and the last step
  // to the bottom is 1.6 cm.
  int p = g >= kBandOne ? 400 : static_cast<int>(g / 0.01);
  const double f = g >= kBandOne ? g - kBandOne : 0.0;
  const int q = f >= kBandTwo ? 500 : static_cast<int>(f / 0.02);
  // Rounding up keeps the last step at 5 cm or less. A depth of 14.52 m gives 400 + 500 + 11 rows
  // and the bottom row, 912 in all.
  const int r = f >= kBandTwo ? static_cast<int>(std::ceil((f - kBandTwo) / 0.05)) : 0;
  // A depth below 1 cm still gets a top row beside the bottom row, the two rows InterpolateFalling
  // needs.
  if (p == 0) p = 1;
  const int n = p + q + r + 1;
  levels.assign(At(n), B);
  volumes.assign(At(n), 0.0);
  for (int i = 0; i < p; ++i) levels[At(i)] = w - 0.01 * i;
  for (int i = 0; i < q; ++i) levels[At(p + i)] = w - kBandOne - 0.02 * i;
  for (int i = 0; i < r; ++i) levels[At(p + q + i)] = w - kBandOne - kBandTwo - 0.05 * i;
  for (int i = 0; i < n - 1; ++i) volumes[At(i)] = VolumeAt(levels[At(i)]);
  rising = elevations;
  std::sort(rising.begin(), rising.end());
  risingSums.assign(rising.size() + 1, 0.0);
  for (std::size_t k = 0; k < rising.size(); ++k) risingSums[k + 1] = risingSums[k] + rising[k];
}

// With the lowest k cells wet the volume is cell area * (k L - their sum);
// the first k whose level stays below the next cell is the one.
double LevelVolumeTable::LevelHolding(double volume) const {
  if (rising.empty()) return 0.0;
  // An empty lake stands at its lowest ground, where no cell lies below the level; a volume that
  // is not a number ends here too.
  if (!(volume > 0)) return rising.front();
  const std::size_t n = rising.size();
  for (std::size_t k = 1; k < n; ++k) {
    // With cells at 10 m and 12 m of 100 m2 each, 150 m3 gives 1.5 + 10 = 11.5 m and one wet cell.
    // 500 m3 gives 15 m, above the second cell, so both are wet at (5 + 22) / 2 = 13.5 m.
    const double L = (volume / cellArea + risingSums[k]) / static_cast<double>(k);
    if (L <= rising[k]) return L;
  }
  return (volume / cellArea + risingSums[n]) / static_cast<double>(n);
}

double LevelVolumeTable::VolumeAt(double level) const {
  double v = 0;
  for (double e : elevations)
    if (e < level) v += cellArea * (level - e);
  return v;
}

void LevelVolumeTable::Write(DiagnosticsLog& log, int number,
                             const std::string* outputDirectory) const {
  std::string text =
      FormatText("waterlevel-volume-table lake %d\nLevel[m a.s.l.]\tVolume[m^3]\n", number);
  for (std::size_t i = 0; i < levels.size(); ++i)
    text += FormatText("%g\t%g\n", levels[i], volumes[i]);
  // The folder is put before the name as it stands, so it must end with its separator. Lake 7
  // gives W_V_Table_07.dat.
  const std::string path = (outputDirectory ? *outputDirectory : std::string()) +
                           FormatText("W_V_Table_%02d.dat", number);
  CreateOutputFile(log, path, text,
                   {error_code::kLakeTableFile, "error opening ",
                    " for writing the waterlevel-volume-relation to disk."},
                   "the level-volume table of lake " + std::to_string(number));
}

// Levels and volumes both fall from row to row, so the same search inverts the table when the two
// change places.
double LevelVolumeTable::VolumeToLevel(double volume) const {
  return levels.empty() ? 0.0 : InterpolateFalling(volumes, levels, volume);
}

double LevelVolumeTable::LevelToVolume(double level) const {
  return levels.empty() ? 0.0 : InterpolateFalling(levels, volumes, level);
}
