#pragma once
// Dump mode over the layered snow pack. Inside the cell loop every cell's
// layers are checked for snow above an empty layer and for liquid water in
// a layer without snow, which only marks the row; after the loop the marked
// rows are handled in row order: the dump file of each such cell, the
// count, and the stop or the notes the command line asks for. Handling
// them in row order makes the files written under a maximum, and the cell
// that stops the run, the same for any number of threads.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/dump_files.h"
#include "framework/model_types.h"

class SnowLayerStacks;
class teilmodellklasse;

// What a dump file holds beside the layers: the snow model's grids and
// switches (null grids write 0).
struct SnowDumpSources {
  const SnowLayerStacks* layers = nullptr;
  ConstGrid evaporation = nullptr, solid = nullptr, liquid = nullptr, total = nullptr;
  ConstGrid temperature = nullptr, albedo = nullptr;
  const std::vector<ConstGrid>* landuse = nullptr;  // 1..layers
  ConstGrid elevation = nullptr, precipitation = nullptr;
  bool glaciers = false;
  ConstGrid glacier = nullptr;
  bool energyBalance = false, degreeDay = false;
  ConstGrid snowTemperature = nullptr, surfaceTemperature = nullptr, energyBalanceGrid = nullptr;
  ConstGrid humidity = nullptr, cloudiness = nullptr, radiation = nullptr;
  ConstStack firn = nullptr;  // dynamic glaciers
  int firnLevels = 0;
  bool lakes = false;
  ConstGrid lakeCodes = nullptr, ponding = nullptr;
  ConstGrid wind = nullptr, radiationCorrection = nullptr;
  bool closeAfterDump = false, repairAfterDump = false;
};

// The first index l (1-based, top down) of each kind of disorder; 0 when
// the kind was not found.
struct SnowLayerFindings {
  int snowAboveEmpty = 0;     // solid_l > 0 and solid_(l+1) <= 0
  int liquidWithoutSnow = 0;  // liquid_l > 0 and solid_l <= 0
  bool Any() const { return snowAboveEmpty > 0 || liquidWithoutSnow > 0; }
  // "swes(1)_swel(2)_": the file-name parts of the findings.
  std::string NameParts() const;
};

// Levels 1..layers of a cell's solid and liquid stacks; layers >= 2.
SnowLayerFindings FindSnowLayerDisorder(const double* solid, const double* liquid, int layers);

class SnowDumper {
 public:
  // The glacier pack's grids are looked up once here in the host's
  // registry; the layered snow pack must have at least two layers.
  SnowDumper(const teilmodellklasse& host, const SnowDumpSources& sources,
             std::int64_t maximumFiles);

  // In the cell loop, for the cell's state after its step: marks the row
  // when the layers are out of order. Allocates nothing.
  void Check(int row, int column) {
    if (FindSnowLayerDisorder(solid_[row][column], liquid_[row][column], layers_).Any())
      marked_[static_cast<std::size_t>(row)] = 1;
  }
  // After the loop, on the calling thread: takes the row's mark.
  bool TakeMark(int row) {
    const bool marked = marked_[static_cast<std::size_t>(row)] != 0;
    marked_[static_cast<std::size_t>(row)] = 0;
    return marked;
  }
  // A cell of a marked row: with a finding, the file (while below the
  // maximum), the count, then the stop (199) or the notes.
  void Dump(int row, int column, const ModelDate& date);
  std::int64_t Events() const { return counter_.Events(); }

 private:
  void WriteFile(const std::string& fileName, int row, int column, const ModelDate& date) const;
  void LogAfterDump(std::int64_t count) const;

  const teilmodellklasse& host_;
  SnowDumpSources sources_;
  std::int64_t maximum_;  // files, 0 for no limit
  int layers_;
  ConstStack solid_, liquid_;
  // Looked up by name: null when the run has no such grid.
  ConstGrid solidOnGlacier_ = nullptr, liquidOnGlacier_ = nullptr, evaporationOnGlacier_ = nullptr;
  ConstGrid snowTemperatureOnGlacier_ = nullptr, surfaceTemperatureOnGlacier_ = nullptr;
  ConstGrid energyBalanceOnGlacier_ = nullptr;
  std::vector<unsigned char> marked_;  // 0..nrows
  DumpCounter counter_;
};
