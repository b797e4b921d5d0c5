// [SpinUp] and the hydrologic response units (HRUs) of the spin-up mode:
// cells alike in the classes of chosen grids, or given by a standard grid,
// each computed at one master cell.
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "application/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/first_cell.h"
#include "framework/grid_registry.h"
#include "framework/held_outputs.h"
#include "framework/label_watch.h"
#include "framework/parallel.h"
#include "framework/unknown_keyword.h"

namespace {

constexpr std::size_t kMaxHruText = 199;
constexpr double kMaxClass = 9999;

// One grid whose classes make up a part of the key.
struct HruGrid {
  std::string identifier;
  Grid grid = nullptr;
  double classWidth = 1;
  bool squareRoot = false;
};

// The HRU list and the look-up of its keys.
class HruNumbering {
 public:
  explicit HruNumbering(std::vector<HRURecord>& list) : list_(list) {
    list_.assign(1, HRURecord{});
  }
  // Numbers the cell of both grids by its key; a new key makes a new HRU
  // with this master cell.
  void Number(const std::string& key, int row, int col, Grid units, Grid masters) {
    const auto [found, inserted] = numbers_.try_emplace(key, list_.size());
    if (inserted) list_.push_back(HRURecord{found->second, key, row, col});
    const auto number = static_cast<double>(found->second);
    units[row][col] = number;
    numbered_.push_back(&units[row][col]);
    if (!inserted) return;
    masters[row][col] = number;
    numbered_.push_back(&masters[row][col]);
  }
  // Offsets the numbers by the units of the processes of lower rank, so that
  // every number names one unit of the whole basin (collective).
  void MakeUnique(int rank) {
    std::vector<std::int64_t> counts(static_cast<std::size_t>(Parallel::Size()), 0);
    counts[static_cast<std::size_t>(rank)] = static_cast<std::int64_t>(list_.size()) - 1;
    Parallel::AllReduceSum(counts.data(), counts.size());
    std::uint64_t offset = 0;
    for (int p = 0; p < rank; ++p)
      offset += static_cast<std::uint64_t>(counts[static_cast<std::size_t>(p)]);
    if (offset == 0) return;
    for (std::size_t i = 1; i < list_.size(); ++i) list_[i].number += offset;
    for (double* cell : numbered_) *cell += static_cast<double>(offset);
  }

 private:
  std::vector<HRURecord>& list_;
  std::unordered_map<std::string, std::uint64_t> numbers_;
  // The cells of both grids that carry a number of this process.
  std::vector<double*> numbered_;
};

// "sqrt" in the spacing word spaces a grid's classes by the square roots of
// its values, "lin" evenly. Another word like one of them was meant for it:
// the units would be formed otherwise than asked, so it is refused. Any
// other word spaces evenly, as it always did, and is named.
bool SquareRootSpacing(DiagnosticsLog& log, const std::string& path, const std::string& identifier,
                       const std::string& spacing) {
  static constexpr std::string_view kSpacings[] = {"lin", "linear", "sqrt"};
  if (spacing.find("sqrt") != std::string::npos) return true;
  if (spacing == kSpacings[0] || spacing == kSpacings[1]) return false;
  const std::string where = "section [SpinUp], spacing of grid " + identifier;
  if (ResemblesKeyword(spacing, kSpacings))
    RefuseUnknownKeyword(log, error_code::kControlFile, {path, where}, spacing, kSpacings);
  WarnUnknownKeyword(log, {path, where}, spacing, kSpacings, "its classes are spaced evenly (lin)");
  return false;
}

std::string ClassText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%04.0lf'", value);
  return text;
}

}  // namespace

void defaultini::CreateHRUs(int& spinUpSwitch, int& temperaturePreSpinUp, int& repeatCount,
                            std::vector<HRURecord>& hruList) {
  *log << "DEBUG: Creating HRUs"
       << "[end-entry]";
  HruNumbering numbering(hruList);
  spinUpSwitch = temperaturePreSpinUp = repeatCount = 0;
  RowRange rows{1, nrows};
  SetUpGridRows(rows.first, rows.last);

  if (!controlFile.Open(controlFilePath)) {
    Fatal(*log, error_code::kControlFileOpen, "Error opening ", controlFilePath);
  }
  if (!SeekSection("[SpinUp]", false)) {
    CloseControlFile();
    return;
  }
  auto readValue = [&](int& value, const std::string& label) {
    NoteLabelledRead(CurrentSection(), label);
    const std::size_t start = controlFile.WordStart(controlFile.Tell());
    RefuseKeywordLineAt(controlFile, start, label);
    if (!controlFile.ReadInt(value)) {
      RequireNumberWord(controlFile, start, label, true);
      ThrowControlFileError(label + " not found", "");
    }
    NoteLabelledValue(CurrentSection(), label, start, controlFile.Tell());
    controlFile.ReadRestOfLine();
  };
  readValue(spinUpSwitch, "SpinUp-switch");
  if (spinUpSwitch == 0) {
    // The lines after a switch 0 are read as far as the section goes: with
    // its own line missing, the switch was the next line's 0 and the spin-up
    // was dropped without a word.
    int unused = 0;
    for (const char* label : {"doTemperaturePreSpinUp", "repeatCnt", "numGrids"}) {
      const std::string word = controlFile.WordAt(controlFile.Tell());
      if (word.empty() || word.starts_with('[')) break;
      readValue(unused, label);
    }
    CloseControlFile();
    return;
  }
  int numGrids = 0;
  readValue(temperaturePreSpinUp, "doTemperaturePreSpinUp");
  readValue(repeatCount, "repeatCnt");
  readValue(numGrids, "numGrids");
  // A negative count names no grid to classify by, nor a standard grid.
  if (numGrids < 0) ThrowControlFileError("numGrids (0 or more)", "");

  const Grid zones = ZoneGridHandle().Data();
  FindExchangeGrids();
  const double rank = processNumber;
  auto ownValid = [&](int r, int c) {
    return zones[r][c] != nodata && (!mpiRegions || mpiRegions[r][c] == rank);
  };
  auto noFreeEntry = [&](const char* which) {
    Fatal(*log, error_code::kNoFreeEntry, "when trying to create ", which,
          " grid: no free grid found in memory (max position ", 1000, ")");
  };
  auto registerGrid = [&](const std::string& fileName, const std::string& internalName,
                          const char* which) {
    const int index = FirstFreeGridEntry();
    if (index == 0) noFreeEntry(which);
    const Grid grid = matrix(rows.first, rows.last, 1, ncols, nrows);
    // Cells outside the valid columns stay nodata too.
    for (int r = rows.first; r <= rows.last; ++r)
      for (int c = 1; c <= ncols; ++c) grid[r][c] = nodata;
    RegisterGrid(index, fileName, grid, nullptr, 1, internalName, 0, rows.first, rows.last);
    return index;
  };

  int hruEntry = 0, masterEntry = 0;
  if (numGrids > 0) {
    std::vector<HruGrid> classified(static_cast<std::size_t>(numGrids));
    for (HruGrid& g : classified) {
      std::string spacing;
      const std::size_t lineAt = controlFile.WordStart(controlFile.Tell());
      RefuseKeywordLineAt(controlFile, lineAt, "identifier class-width spacing");
      if (!controlFile.ReadToken(g.identifier) || !controlFile.ReadDouble(g.classWidth) ||
          !controlFile.ReadToken(spacing) || g.identifier.size() > kMaxHruText ||
          spacing.size() > kMaxHruText || !std::isfinite(g.classWidth) || g.classWidth == 0)
        ThrowControlFileError(" error reading HRU defintions ", "");
      NoteLabelledValue(CurrentSection(), "identifier class-width spacing", lineAt,
                        controlFile.Tell());
      controlFile.ReadRestOfLine();
      g.squareRoot = SquareRootSpacing(*log, controlFile.Path(), g.identifier, spacing);
      g.grid = RequireOneOfRegistered(g.identifier, "[" + g.identifier + "]", g.identifier).Data();
    }
    CloseControlFile();
    hruEntry = registerGrid("All_HydrologicResponseUnits", "HydrologicResponseUnits", "HRU");
    masterEntry =
        registerGrid("Master_HydrologicResponseUnits", "MasterHydrologicResponseUnits", "HRU");
    const Grid units = RegisteredAt(hruEntry).Data();
    const Grid masters = RegisteredAt(masterEntry).Data();
    // The own cells of the first grid, row by row.
    const auto forOwnCells = [&](auto body) {
      for (int r = rows.first; r <= rows.last; ++r) {
        const RowExtent x = domain_.RowExtents()[static_cast<std::size_t>(r)];
        for (int c = x.first; c <= x.last; ++c)
          if (classified[0].grid[r] && classified[0].grid[r][c] != nodata && ownValid(r, c))
            body(r, c);
      }
    };
    // The class of each grid at a cell, the grids in turn up to one without value.
    const auto forClasses = [&](int r, int c, auto each) {
      for (std::size_t k = 0; k < classified.size(); ++k) {
        const HruGrid& g = classified[k];
        const double v = g.squareRoot ? std::sqrt(std::fabs(g.grid[r][c])) : g.grid[r][c];
        each(k, std::floor(v / g.classWidth));
        if (k + 1 < classified.size() && classified[k + 1].grid[r][c] == nodata) break;
      }
    };
    // The first cell of the basin with a class too large, on any number of
    // processes.
    FirstCell tooLarge(ncols);
    forOwnCells([&](int r, int c) {
      forClasses(r, c, [&](std::size_t k, double cls) {
        if (cls > kMaxClass) tooLarge.Offer(r, c, cls, static_cast<int>(k));
      });
    });
    if (const auto bad = tooLarge.Agreed())
      Fatal(*log, error_code::kTooManyHrus, "Creating HRUs resulted in a re-classify result of ",
            bad->value, " for grid ", classified[static_cast<std::size_t>(bad->kind)].identifier,
            " at row=", bad->row, " and col=", bad->column,
            ". Only 10'000 Classes are allowed for each grid. Choose a larger class "
            "width or use lg2 spacing to reduce the amount of HRUs.");
    std::string key;
    forOwnCells([&](int r, int c) {
      key.clear();
      forClasses(r, c, [&](std::size_t, double cls) { key += ClassText(cls); });
      numbering.Number(key, r, c, units, masters);
    });
  } else {
    CloseControlFile();
    hruEntry = FindRegistered("HydrologicResponseUnits").Index();
    if (hruEntry == 0) {
      Fatal(*log, error_code::kHruGridMissing, "standard grid with identifier ",
            "HydrologicResponseUnits",
            " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)");
    }
    masterEntry =
        registerGrid("MasterHydrologicResponseUnits", "MasterHydrologicResponseUnits", "HRUMaster");
    const Grid units = RegisteredAt(hruEntry).Data();
    const Grid masters = RegisteredAt(masterEntry).Data();
    const int first = firstOwnRow >= 1 ? firstOwnRow : 1;
    const int last = firstOwnRow >= 1 ? lastOwnRow : nrows;
    char text[512];
    for (int r = first; r <= last; ++r) {
      const RowExtent x = domain_.RowExtents()[static_cast<std::size_t>(r)];
      for (int c = x.first; c <= x.last; ++c) {
        // The master of an HRU must be a cell this process computes.
        if (mpiRegions && mpiRegions[r][c] != rank && mpiRegions[r][c] != nodata) continue;
        std::snprintf(text, sizeof text, "%0.lf", units[r][c]);
        numbering.Number(text, r, c, units, masters);
      }
    }
  }
  numbering.MakeUnique(processNumber);

  // Each process's own units, then the units of all gathered on process 0,
  // in the output folder under the grid's own name: a given unit grid's
  // folder ("../input/", "/data/") holds the user's file of that name.
  char rankText[16];
  std::snprintf(rankText, sizeof rankText, "_%03d", processNumber);
  const auto written = [this](int index) {
    return OwnFileName(RegisteredAt(index).Entry().fileName);
  };
  for (int index : {hruEntry, masterEntry}) {
    const std::string writer = "grid " + RegisteredAt(index).Entry().internalName;
    PlanOutputFile(written(index) + rankText, false, writer);
    if (processNumber == 0) PlanOutputFile(written(index), false, writer);
  }
  held_outputs::Write(
      [this, hruEntry, masterEntry, written, rankText = std::string(rankText)] {
        for (int index : {hruEntry, masterEntry})
          WriteGridAsIs(written(index) + rankText, RegisteredAt(index).Data(), asciiGrids,
                        doubleGrids);
        for (int index : {hruEntry, masterEntry}) {
          MPIGatherGrid(index, RegisteredAt(index).Data());
          if (processNumber == 0)
            WriteGridAsIs(written(index), RegisteredAt(index).Data(), asciiGrids, doubleGrids);
        }
      },
      held_outputs::Meeting::kTogether);
}
