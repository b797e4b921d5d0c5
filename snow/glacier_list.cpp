/*
 * Keeps a record of area, volume and elevation bands for each glacier and turns the mass balance
 * of a year into a new glacier extent. Build makes the records from the grids;
 * UpdateGlacierGeometry measures them again, converts balance to volume and volume to area, and
 * spreads the change over the cells held in the bands, the low bands most. Fractions, codes and
 * firn are changed in place in the grids of g_, while records are found by code through index_.
 * Founding a glacier can move the records, so references to them do not outlive a measuring.
 * ResetGlacierBalanceSums belongs after the geometry update.
 */
#include "snow/glacier_list.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "framework/fatal_error.h"

namespace {

constexpr double kConvergence = 1e-5;
constexpr int kPassesPerBandStep = 5;
// Below -1, so that MeasureGlaciers passes over a lost cell; with -1 it would found a glacier
// there again.
constexpr double kLostCode = -9999;

// Up, right, down, left: the neighbours a growing glacier looks at.
constexpr int kFour[4][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
// The order in which a cell of code -1 looks for a glacier to join.
constexpr int kEight[8][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}, {-1, 1}, {1, 1}, {1, -1}, {-1, -1}};

// Grids hold codes as floating-point numbers; rounding reads 2.9999 as 3, where a plain cast would
// give 2.
int Code(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

// A power law between area and volume, whose inverse serves elsewhere to get the area back.
// Scaling 0.03 and exponent 1.5 give 0.24 for area 4; backwards, 0.24 / 0.03 is 8, and 8 to the
// power 1 / 1.5 is 4.
double GlacierRecord::VolumeOf(double a) const { return scaling * std::pow(a, exponent); }

// Splits the range into bands of equal height and drops the cells and locks of the old ones. From
// 2000 to 3000 with 4 bands, band 0 runs from 2000 to 2250. A band count of 0 or less leaves no
// bands.
void GlacierRecord::BuildBands() {
  bands.assign(static_cast<std::size_t>(std::max(bandCount, 0)), ElevationBand{});
  const double width = bandCount > 0 ? (maxElevation - minElevation) / bandCount : 0;
  for (int i = 0; i < bandCount; ++i) {
    ElevationBand& b = bands[static_cast<std::size_t>(i)];
    b.lower = minElevation + i * width;
    // The same expression as the lower edge of the next band, so rounding opens no gap between the
    // two.
    b.upper = minElevation + (i + 1) * width;
    b.width = width;
  }
}

void GlacierRecord::AddCellToBand(GlacierCell cell, double x) {
  const std::size_t last = bands.size() - 1;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    ElevationBand& b = bands[i];
    // Bands include their lower edge and exclude the upper. The outer two also take what lies
    // beyond the range, since firn cells may lie outside it: 3100 in a range of 2000 to 3000 goes
    // to the last band. With a range of zero height these two conditions place the cells alone.
    const bool fits = (x >= b.lower && x < b.upper) || (i == last && x >= maxElevation) ||
                      (i == 0 && x <= minElevation);
    if (!fits) continue;
    ++b.cellCount;
    b.cells.push_back(cell);
    // Locks run parallel to cells, so both have to grow together.
    b.locks.push_back(0);
    ++assignedCells;
    return;
  }
}

// Visits the cells inside a subbasin row by row. A body that changes grids is seen by the cells
// that follow, so the order also decides which cell founds a glacier and which one joins it.
template <typename Body>
void GlacierList::Scan(Body body) const {
  for (int r = 1; r <= g_.nrows; ++r)
    for (int c = g_.rowExtent[r].first; c <= g_.rowExtent[r].last; ++c)
      if (g_.subbasins[r][c] != g_.nodata) body(r, c);
}

GlacierRecord* GlacierList::Find(int code) {
  const auto it = index_.find(code);
  return it == index_.end() ? nullptr : &records_[it->second];
}

// The index stores a position and not a pointer, because push_back may move the records. The
// returned reference holds only until the next Append.
GlacierRecord& GlacierList::Append(int code, int subbasin) {
  GlacierRecord r;
  r.code = code;
  r.cellSize = g_.cellsize;
  r.scaling = s_.VAscaling;
  r.exponent = s_.VAexponent;
  r.bandCount = s_.numElevBands;
  r.extraWeightBand0 = s_.extraWeightFactorBand0;
  r.subbasin = subbasin;
  index_[code] = records_.size();
  records_.push_back(r);
  return records_.back();
}

// A neighbour with another glacier's code makes a margin just as one without glacier does; the
// edge of the grid does not.
bool GlacierList::OnMargin(int r, int c) const {
  for (const auto& d : kFour) {
    const int nr = r + d[0], nc = c + d[1];
    if (Inside(nr, nc) && g_.codes[nr][nc] != g_.codes[r][c]) return true;
  }
  return false;
}

void GlacierList::Build() {
  records_.clear();
  index_.clear();
  Scan([&](int r, int c) {
    const double f = g_.fraction[r][c];
    const int code = Code(g_.codes[r][c]);
    if (!(f > 0) || g_.codes[r][c] <= 0) return;
    const int subbasin = Code(g_.subbasins[r][c]);
    GlacierRecord* record = Find(code);
    if (!record) record = &Append(code, subbasin);
    if (record->subbasin != subbasin)
      Fatal(log_, error_code::kGlacierList, "\n\n=======================================\n",
            "!!!! ERROR !!!! \n\n", "glacier ", code, " is located in more than one subbasin:\n",
            "First cell was found in subbasin ", record->subbasin, ",\n",
            "whereas the cell in row ", r, " and col ", c, " belongs to subbasin ", subbasin,
            ".\nPlease make sure that each single glacier belongs to one specific subbasin only.");
    ++record->cellCount;
    record->area += CellArea(f);
    const double z = g_.elevation[r][c];
    // The first cell opens the elevation range even when it carries firn, so that the range is set
    // at all; after it only cells free of firn widen it.
    if (record->cellCount == 1) {
      record->minElevation = record->maxElevation = z;
    } else if (g_.firnWater[r][c] == 0) {
      if (z > record->maxElevation)
        record->maxElevation = z;
      else if (z < record->minElevation)
        record->minElevation = z;
    }
  });
  for (GlacierRecord& record : records_) {
    // A floor for the area keeps the volume above 0 for a glacier of tiny fractions.
    if (record.area <= 0.01) record.area = 0.01;
    record.volume = record.oldVolume = record.VolumeOf(record.area);
    const double smallest = record.VolumeOf(kSmallestArea);
    // The reference volume is kept at or above that of the smallest area, and the reference area
    // is derived from the volume, so that the two agree with the power law.
    if (!(record.oldVolume > smallest)) {
      record.oldVolume = smallest;
      record.oldArea = kSmallestArea;
    } else {
      record.oldArea = std::pow(record.oldVolume / record.scaling, 1 / record.exponent);
    }
    record.BuildBands();
  }
  AssignCellsToBands(-1);
}

// Fills the bands with the cells that may gain or lose area: those partly covered or on the
// margin, and free of firn. Fully covered inner cells stay out. It needs bands already built and
// clears their cells and locks first.
void GlacierList::AssignCellsToBands(int code) {
  for (GlacierRecord& record : records_) {
    if (!Selected(record.code, code)) continue;
    for (ElevationBand& b : record.bands) b.Clear();
    record.assignedCells = 0;
  }
  // A cell that joined at the margin holds the glacier's code and fraction 0
  // until the distribution gives it area, so it is taken like a partly
  // covered cell.
  Scan([&](int r, int c) {
    if (!(g_.fraction[r][c] >= 0) || g_.codes[r][c] <= 0) return;
    GlacierRecord* record = Find(Code(g_.codes[r][c]));
    if (!record || !Selected(record->code, code) || g_.firnWater[r][c] > 0) return;
    if (g_.fraction[r][c] < 1 || OnMargin(r, c)) record->AddCellToBand({r, c}, g_.elevation[r][c]);
  });
  // A glacier whose margin holds firn everywhere takes its margin anyway.
  std::vector<char> empty(records_.size(), 0);
  bool any = false;
  // A glacier without bands is left out, since AddCellToBand could place none of its cells.
  for (std::size_t i = 0; i < records_.size(); ++i) {
    empty[i] = Selected(records_[i].code, code) && records_[i].assignedCells == 0 &&
               !records_[i].bands.empty();
    any = any || empty[i] != 0;
  }
  if (!any) return;
  Scan([&](int r, int c) {
    if (g_.codes[r][c] <= 0) return;
    const auto it = index_.find(Code(g_.codes[r][c]));
    if (it == index_.end() || empty[it->second] == 0) return;
    GlacierRecord* record = &records_[it->second];
    const double f = g_.fraction[r][c];
    if (OnMargin(r, c) || (f >= 0 && f < 1)) record->AddCellToBand({r, c}, g_.elevation[r][c]);
  });
}

void GlacierList::TakeIntoReference(GlacierRecord& record) {
  // The new cell's share of area joins last year's reference, so that it
  // does not count as growth.
  if (!(record.volume > 0)) return;
  const double area = record.oldArea + CellArea(s_.relSizeNewGlacier);
  const double v = record.VolumeOf(std::max(area, 0.0));
  // Both volumes rise by the same amount, so the gain of the year stays as it was: with old volume
  // 10, volume 12 and v 10.5, they become 10.5 and 12.5. This has to run before oldVolume is
  // overwritten.
  record.volume += v - record.oldVolume;
  record.oldVolume = v;
  record.oldArea = area;
}

// The first cell after a reset opens the elevation range; later ones widen it only if the caller
// asks. Area and count grow with each cell in either case.
void GlacierList::MeasureCell(GlacierRecord& record, int r, int c, bool widenAlways) {
  const bool first = record.cellCount == 0;
  ++record.cellCount;
  record.area += CellArea(g_.fraction[r][c]);
  const double z = g_.elevation[r][c];
  if (first) {
    record.minElevation = record.maxElevation = z;
  } else if (widenAlways) {
    if (z > record.maxElevation)
      record.maxElevation = z;
    else if (z < record.minElevation)
      record.minElevation = z;
  }
}

// A cell of code -1 takes the code of the first glacier among its eight neighbours in the same
// subbasin, or else founds its own. A positive code that has no record yet founds a glacier under
// that code.
void GlacierList::JoinOrFound(int r, int c) {
  int code = Code(g_.codes[r][c]);
  if (code == -1) {
    code = 0;
    for (const auto& d : kEight) {
      const int nr = r + d[0], nc = c + d[1];
      if (Inside(nr, nc) && g_.codes[nr][nc] > 0 && g_.subbasins[nr][nc] == g_.subbasins[r][c]) {
        code = Code(g_.codes[nr][nc]);
        break;
      }
    }
    // The index is ordered by code, so its last entry holds the highest: with codes 3 and 7 the
    // new glacier gets 8, and with no glacier at all 1.
    if (code == 0) code = (index_.empty() ? 0 : index_.rbegin()->first) + 1;
    g_.codes[r][c] = code;
  }
  // The old code follows the new one, so that the balance sums do not take the cell for one that
  // changed glaciers.
  g_.codesOld[r][c] = code;
  g_.fraction[r][c] = s_.relSizeNewGlacier;
  GlacierRecord* record = Find(code);
  if (!record) record = &Append(code, Code(g_.subbasins[r][c]));
  TakeIntoReference(*record);
  MeasureCell(*record, r, c, g_.firnWater[r][c] == 0);
}

// Adds up area and elevation range of the chosen glaciers, whose measures the caller has reset
// before. Cells that have to join or found a glacier are handled whatever code was chosen, so
// records_ may grow here and a caller's reference may become invalid.
void GlacierList::MeasureGlaciers(int code, bool widenRange) {
  Scan([&](int r, int c) {
    // Code 0 would pass this test and, having no record, found a glacier; set-up therefore turns 0
    // into nodata.
    if (g_.codes[r][c] < -1) return;
    GlacierRecord* record = Find(Code(g_.codes[r][c]));
    if (g_.codes[r][c] == -1 || !record) return JoinOrFound(r, c);
    if (!Selected(record->code, code)) return;
    // A cell with a glacier's code but no fraction is new area: it gets the starting size and
    // enters the reference, so that it is not counted as growth.
    if (g_.fraction[r][c] == g_.nodata) {
      g_.codesOld[r][c] = record->code;
      g_.fraction[r][c] = s_.relSizeNewGlacier;
      TakeIntoReference(*record);
    }
    MeasureCell(*record, r, c, widenRange);
  });
}

// Looks for cells that can be added next to fully covered cells of this glacier in the same
// subbasin. Scans 1 and 2 take cells with fraction 0, scans 3 and 4 also those with nodata; scans
// 1 and 3 want a cell without a code and a neighbour free of firn, while 2 and 4 ask for neither.
bool GlacierList::GrowthScan(GlacierRecord& record, int scan) {
  const bool anyCode = scan == 2 || scan == 4;
  const bool firnFree = scan == 1 || scan == 3;
  const int levels = s_.firn_levels;
  bool added = false;
  Scan([&](int r, int c) {
    const double f = g_.fraction[r][c];
    const bool candidate = (scan <= 2 ? f == 0 : f <= 0) && (anyCode || g_.codes[r][c] < 0);
    if (!candidate) return;
    for (const auto& d : kFour) {
      const int nr = r + d[0], nc = c + d[1];
      if (!Inside(nr, nc) || g_.subbasins[nr][nc] != g_.subbasins[r][c] ||
          g_.fraction[nr][nc] != 1 || Code(g_.codes[nr][nc]) != record.code)
        continue;
      if (firnFree && !(g_.firnWater[nr][nc] < 1e-4)) continue;
      const double firn = firnFree ? 0 : g_.firnWater[nr][nc];
      // The new cell starts with fraction 0 and gets its area from the distribution later. As
      // neighbours need fraction 1, it cannot draw in further cells during the same scan, so a
      // glacier grows by one ring at a time.
      g_.fraction[r][c] = 0;
      g_.codes[r][c] = record.code;
      g_.firnWater[r][c] = firn;
      // The neighbour's firn is spread evenly over the levels: 350 over 7 levels gives 50 each.
      for (int l = 1; l <= levels; ++l) g_.firn[r][c][l] = firn / levels;
      // Level 0 holds the sum of the levels, as on every other cell.
      g_.firn[r][c][0] = firn;
      record.AddCellToBand({r, c}, g_.elevation[r][c]);
      added = true;
      return;
    }
  });
  return added;
}

void GlacierList::AddGlacierCells(int code) {
  GlacierRecord* record = Find(code);
  if (!record) return;
  for (ElevationBand& b : record->bands) b.Clear();
  record->assignedCells = 0;
  // From the strictest conditions to the loosest; the first scan that adds a cell ends the search,
  // so firn-covered neighbours and cells with another code come in only when nothing better is
  // found.
  for (int scan = 1; scan <= 4; ++scan)
    if (GrowthScan(*record, scan)) return;
}

// Spreads the balance of lost or gained area over the glacier so that its total is kept. Cells
// with fractions 1 and 0.5 and balances -100 and -300 hold -250; if the second is lost, its -150
// is divided by the remaining 1 and the first cell becomes -250. The balances are altered in the
// last scan only, after the sums that read them.
void GlacierList::ResetGlacierBalanceSums(int code) {
  if (!s_.Dynamic()) return;
  for (GlacierRecord& record : records_)
    if (Selected(record.code, code))
      record.balanceSum = record.oldFractionSum = record.fractionSum = 0;
  auto selected = [&](double value) -> GlacierRecord* {
    if (value < 0) return nullptr;
    GlacierRecord* record = Find(Code(value));
    return record && Selected(record->code, code) ? record : nullptr;
  };
  Scan([&](int r, int c) {
    GlacierRecord* record = selected(g_.codesOld[r][c]);
    if (!record) return;
    const double balance = g_.massBalance[r][c], old = g_.fractionOld[r][c];
    record->balanceSum +=
        g_.codes[r][c] != g_.codesOld[r][c] ? balance * old : (old - g_.fraction[r][c]) * balance;
    record->oldFractionSum += old;
  });
  Scan([&](int r, int c) {
    if (GlacierRecord* record = selected(g_.codes[r][c])) record->fractionSum += g_.fraction[r][c];
  });
  // A glacier that has lost all its area has nothing to divide by and gets a mean of 0.
  for (GlacierRecord& record : records_)
    if (Selected(record.code, code))
      record.meanBalance = record.fractionSum > 0 ? record.balanceSum / record.fractionSum : 0;
  Scan([&](int r, int c) {
    if (GlacierRecord* record = selected(g_.codes[r][c]))
      g_.massBalance[r][c] += record->meanBalance;
  });
}

// Besides counting, this locks each cell that cannot move in the wanted direction: full ones when
// growing, empty ones when shrinking. A lock stays until the bands are filled again. Sign 0 locks
// nothing.
std::int64_t GlacierList::CountChangeableCells(ElevationBand& band, double sign) const {
  if (sign == 0) return 0;
  std::int64_t count = 0;
  for (std::size_t k = 0; k < band.cells.size(); ++k) {
    const double f = g_.fraction[band.cells[k].row][band.cells[k].column];
    const bool changeable = sign > 0 ? f < 1 : f > 0;
    if (changeable && band.locks[k] == 0)
      ++count;
    else
      band.locks[k] = 1;
  }
  return count;
}

// Moves each unlocked cell by f within 0 to 1 and spreads what was cut off over the cells again;
// returns what the band could not take. With f 0.5 and fractions 0.2 and 0.8, the first pass gives
// 0.7 and 1 and leaves 0.3, which the second pass adds to the first cell.
double GlacierList::ChangeCells(ElevationBand& band, double f) {
  double n = 0;
  for (int lock : band.locks) n += lock == 0 ? 1 : 0;
  double X = f * n, rest = X;
  for (int pass = 1;; ++pass) {
    // With no cell left to move, d is 0 and the open amount is handed back unchanged.
    const double d = n < 1 ? 0 : X / n;
    rest = X;
    n = 0;
    for (std::size_t k = 0; k < band.cells.size(); ++k) {
      const GlacierCell cell = band.cells[k];
      double& fraction = g_.fraction[cell.row][cell.column];
      if (band.locks[k] != 0 || g_.codes[cell.row][cell.column] < 0) continue;
      const double v = fraction + d;
      if (v < 0) {
        // An emptied cell leaves the glacier at once. Only the part of d down to 0 was used, and
        // v, the overshoot, stays in the rest.
        fraction = 0;
        g_.codes[cell.row][cell.column] = kLostCode;
        rest -= d - v;
      } else if (v > 1) {
        fraction = 1;
        rest -= d - (v - 1);
      } else {
        fraction = v;
        rest -= d;
        ++n;
      }
    }
    if (pass == kPassesPerBandStep) {
      std::cerr << "error: could not remove or add the required number of cells for the glacier"
                << std::endl;
      return rest;
    }
    // Ends when nothing is left to place or when a pass has placed nothing more.
    if (!(std::fabs(rest) > kConvergence && std::fabs(X - rest) > kConvergence)) return rest;
    X = rest;
  }
}

// Called with highest running from 0 to the top band, so band 0 is changed in each call and the
// top band once. Band 0 gets its extra rounds in each call as well, which makes the tongue change
// fastest.
double GlacierList::ChangeBands(GlacierRecord& record, int highest, double f) {
  double rest = 0;
  for (int l = 0; l <= highest; ++l) {
    ElevationBand& band = record.bands[static_cast<std::size_t>(l)];
    rest += ChangeCells(band, f);
    if (l == 0)
      for (int e = 0; e < record.extraWeightBand0; ++e) rest += ChangeCells(band, f);
  }
  record.rest = rest;
  return rest;
}

// Adds the balance gained since the last evaluation, weighted by the covered fraction, to the
// glacier's volume. Millimetres of water become metres of ice and then millions of cubic metres: 1
// m of ice lost on a fully covered cell of 100 m side is 10000 m³, or -0.01.
void GlacierList::UpdateVolumesFromBalance() {
  const double size = g_.cellsize;
  Scan([&](int r, int c) {
    const double f = g_.fraction[r][c];
    if (!(f >= 0) || g_.codes[r][c] < 0) return;
    GlacierRecord* record = Find(Code(g_.codes[r][c]));
    if (!record) return;
    const double thickness =
        f * (g_.massBalance[r][c] - g_.oldMassBalance[r][c]) / kDensityRatio / 1000;
    record->volume += size * (thickness * size) / 1e6;
  });
}

// Prepares another round when the bands could not take the whole change. Growth needs new cells
// from AddGlacierCells, while after a shrinking the lost cells already carry another code, so the
// margin has moved inwards by itself.
void GlacierList::Remeasure(GlacierRecord& record, double remaining) {
  const int code = record.code;
  record.ResetMeasure();
  if (remaining > 0) {
    log_ << "DEBUG: "
         << "growing the glacier..."
         << "[end-entry]";
    AddGlacierCells(code);
  } else {
    log_ << "DEBUG: "
         << "shrinking the glacier..."
         << "[end-entry]";
  }
  // Measuring may found glaciers and move the record.
  MeasureGlaciers(code, false);
  GlacierRecord& measured = *Find(code);
  if (measured.minElevation == 10000) {
    measured.ResetMeasure();
    MeasureGlaciers(code, true);
  }
  // New bands are empty, so the cells have to be assigned again afterwards; this also releases the
  // locks of the last round.
  Find(code)->BuildBands();
  AssignCellsToBands(code);
}

// Turns the new volume into an area and spreads the difference over the bands, opening new cells
// in further rounds if needed. Remeasure may move the records, so the record is fetched by its
// code in each round, and start is not used after its code has been read.
void GlacierList::DistributeChange(GlacierRecord& start, int position) {
  const int code = start.code;
  auto record = [&]() -> GlacierRecord& { return *Find(code); };
  GlacierRecord& r = record();
  double V = r.volume;
  // A record still without volume takes the one that belongs to its measured area as both old and
  // new, so that it shows no yearly change of volume.
  if (V == 0) {
    V = r.VolumeOf(r.area > 0 ? r.area : kSmallestArea);
    r.oldArea = r.area;
    r.volume = r.oldVolume = V;
  }
  const double smallest = r.VolumeOf(kSmallestArea);
  if (!(V > smallest)) {
    r.volume = smallest;
    r.area = kSmallestArea;
  } else {
    r.area = std::pow(std::max(V, 0.0) / r.scaling, 1 / r.exponent);
  }
  r.rest = 0;
  // Square kilometres become a number of cells: from 1.00 to 0.95 with cells of 100 m gives -0.05
  // * 1e6 / 1e4, that is -5.
  r.cellsToChange = (r.area - r.oldArea) * 1e6 / (r.cellSize * r.cellSize);
  double H = r.cellsToChange;
  const double sign = H > 0 ? 1 : (H < 0 ? -1 : 0);
  for (ElevationBand& b : r.bands) CountChangeableCells(b, sign);
  log_ << "DEBUG: "
       << "Glacier:\t" << position << "\n"
       << "Old Volume:\t" << r.oldVolume << "\n"
       << "New Volume:\t" << r.volume << "\n"
       << "Old Area:\t" << r.oldArea << "\n"
       << "New Area:\t" << r.area << "\n"
       << "[end-entry]";
  for (int j = 0; std::fabs(H) > kConvergence;) {
    GlacierRecord& g = record();
    const double s = H > 0 ? 1 : -1;
    std::int64_t K = 0;
    std::vector<std::int64_t> changeable;
    for (ElevationBand& b : g.bands) {
      changeable.push_back(CountChangeableCells(b, s));
      K += changeable.back();
    }
    // Without a changeable cell S would be 0, so the distribution is skipped and Remeasure looks
    // for cells first. H then keeps the whole open amount.
    if (K >= 1) {
      const double wanted = j == 0 ? g.cellsToChange : H;
      const int bands = static_cast<int>(g.bands.size());
      double S = 0;
      // S counts how often ChangeBands will add f in all. Three bands with 4, 2 and 1 cells and
      // extra weight 1 give 12 + 4 + 1 + 12 = 29; to place 2.9 cells, f is 0.1, and the bands get
      // 2.4, 0.4 and 0.1.
      for (int b = 0; b < bands; ++b)
        S += static_cast<double>(changeable[static_cast<std::size_t>(b)]) * (bands - b);
      S += static_cast<double>(changeable[0]) * g.extraWeightBand0 * bands;
      const double f = wanted / S;
      log_ << "DEBUG: "
           << "number of cells to add: \t" << H << "\n"
           << "number of changeable cells: \t" << K << "\n"
           << "fraction of cells to add per iteration: \t" << f << "[end-entry]";
      H = 0;
      for (int k = 0; k < bands; ++k) H += ChangeBands(g, k, f);
      if (std::fabs(H) <= kConvergence) break;
    }
    Remeasure(record(), H);
    if (++j == kPassesPerGlacier) {
      log_ << "WARNING: \n----------- WARNING: ----------\nThere were too many iterations when "
              "trying to remove or add glacier areas for glacier"
           << position << "\n-----------------------------\n"
           << "[end-entry]";
      break;
    }
  }
  log_ << "DEBUG: "
       << "---------------------------------\n\n"
       << "[end-entry]";
  GlacierRecord& done = record();
  // The area and volume held now become the reference of the next evaluation, also when the limit
  // of rounds left some cells unplaced.
  done.oldArea = done.area;
  done.oldVolume = done.volume;
}

// Starts from the reference volumes, measures, builds and fills the bands, books the balance and
// then distributes the change glacier by glacier. Each step needs the one before it: cells can
// only be assigned to bands that exist, and changed only once assigned.
void GlacierList::UpdateGlacierGeometry() {
  if (!s_.Dynamic()) return;
  for (GlacierRecord& record : records_) {
    record.ResetMeasure();
    record.volume = record.oldVolume;
  }
  MeasureGlaciers(-1, false);
  // Goes by index and asks for the size anew each time, because MeasureGlaciers may append
  // records, which would break a range loop; a glacier founded on the way gets its bands too.
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].minElevation == 10000) {
      records_[i].ResetMeasure();
      MeasureGlaciers(records_[i].code, true);
    }
    records_[i].BuildBands();
  }
  AssignCellsToBands(-1);
  // After the measuring, which settles the codes, so that the balance of a cell that has just
  // joined finds its record.
  UpdateVolumesFromBalance();
  log_ << "DEBUG: Glacierbalance\n"
       << "[end-entry]";
  // Again by index: a distribution may found glaciers, and those get their turn at the end.
  for (std::size_t i = 0; i < records_.size(); ++i)
    DistributeChange(records_[i], static_cast<int>(i));
}
