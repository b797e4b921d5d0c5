// Whether the rest of the set-up can fit the memory of every process: a basin
// too large for the machine is refused as soon as its cells are divided,
// within seconds, where it would otherwise fill the memory for minutes and
// end at an allocation that fails.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "framework/broadcast_text.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/memory_room.h"
#include "framework/parallel.h"

namespace {

// What a module holds for each valid cell of a process once it is set up,
// in bytes: what the main job's modules held at their peak (heaptrack,
// 30,348 and 102,003 cells, the difference over the difference of cells),
// split into what every cell holds, what each tracer adds and what each
// level of the soil column adds (the main job's 10 layers and 3 tracers).
struct ModuleWeight {
  const char* section;
  // The section that must be on for this one to count.
  const char* within;
  bool richardsOnly;
  double perCell;
  double perTracer;
  double perSoilLevel;
  double perTracerAndSoilLevel;
};

constexpr ModuleWeight kWeights[] = {
    {"[radiation_correction]", nullptr, false, 42, 0, 0, 0},
    {"[evapotranspiration]", nullptr, false, 145, 0, 0, 0},
    {"[snow_model]", nullptr, false, 313, 16, 0, 0},
    {"[interception_model]", nullptr, false, 80, 16, 0, 0},
    {"[SiltingUpModel]", nullptr, true, 64, 16, 0, 0},
    {"[unsatzon_model]", nullptr, true, 289, 0, 27, 11},
    {"[heat_transfer]", "[unsatzon_model]", true, 0, 0, 12, 0},
    {"[LayeredSnowModel]", "[unsatzon_model]", true, 496, 0, 0, 0},
    {"[SurfaceRoutingModel]", nullptr, true, 372, 25, 0, 0},
    {"[irrigation]", nullptr, true, 7, 16, 0, 0},
    {"[groundwater_flow]", nullptr, true, 144, 19, 0, 0},
    {"[routing_model]", nullptr, false, 8, 0, 0, 0},
};

// The modules' figures stand for the main job's settings; another basin's
// may ask less (fewer grids written, another snow method): the estimate
// takes three quarters of them, so that it stays below what the set-up
// holds and refuses no basin that fits.
constexpr double kCertainShare = 0.75;
// Every grid of the control file's lists is held for each own cell.
constexpr double kGridBytes = 8;

}  // namespace

int defaultini::SectionSwitch(std::string_view section) {
  int value = 0;
  if (!SeekSection(section, false) || !controlFile.ReadInt(value)) return 0;
  return value;
}

std::vector<std::pair<std::string, double>> defaultini::SetUpWeights() {
  OpenCompiledControlFile();
  int levels = 1;
  for (const SoilTypeRecord& soil : tables_.Soil())
    if (!soil.layersPerHorizon.empty()) levels = std::max(levels, soil.layersPerHorizon[0] + 1);
  const bool richards = soilModelVariant == kRichardsVariant;
  const int tracers = richards ? std::max(SectionSwitch("[substance_transport]"), 0) : 0;
  std::vector<std::pair<std::string, double>> weights;
  std::vector<std::string> on;
  for (const ModuleWeight& w : kWeights) {
    if (w.richardsOnly && !richards) continue;
    if (w.within && std::find(on.begin(), on.end(), w.within) == on.end()) continue;
    if (SectionSwitch(w.section) == 0) continue;
    on.emplace_back(w.section);
    const double perCell = w.perCell + w.perTracer * tracers + w.perSoilLevel * levels +
                           w.perTracerAndSoilLevel * tracers * levels;
    if (perCell > 0) weights.emplace_back(w.section, kCertainShare * perCell);
  }
  CloseControlFile();
  int grids = 0;
  for (int index = 1; index <= LastMadeEntry(); ++index)
    if (RegisteredAt(index).Entry().hasFileName) ++grids;
  weights.emplace_back(std::to_string(grids) + " grids of the control file", kGridBytes * grids);
  return weights;
}

void defaultini::CheckSetUpMemory() {
  const auto rank = static_cast<std::size_t>(processNumber);
  const std::int64_t cells =
      DomainUnderSetUp().cellCounts ? (*DomainUnderSetUp().cellCounts)[rank] : 0;
  std::vector<std::pair<std::string, double>> parts = SetUpWeights();
  for (auto& [what, bytes] : parts) bytes *= static_cast<double>(cells);
  // What the steps and the run's end take besides, whatever the cells: the
  // buffers with which the MPI library opens a binary file read together.
  parts.emplace_back("the opening of a file read together",
                     static_cast<double>(Parallel::SharedFile::OpenMemory()));
  double need = 0;
  for (const auto& part : parts) need += part.second;
  const MemoryLimit limit = TightestMemoryLimit();
  const bool fits = need <= static_cast<double>(limit.Room());
  // The lowest process that does not fit speaks for all.
  double first = fits ? processCount : processNumber;
  Parallel::AllReduceMin(&first, 1);
  if (first >= processCount) return;
  std::sort(parts.begin(), parts.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string heaviest;
  for (std::size_t k = 0; k < parts.size() && k < 3; ++k)
    heaviest += (k ? ", " : "") + parts[k].first + " " + MemorySize(parts[k].second);
  const std::string text = "the basin does not fit the memory of process " +
                           std::to_string(processNumber) + ": the set-up of its " +
                           std::to_string(cells) + " valid cells would hold at least " +
                           MemorySize(need) + " more (the most: " + heaviest + "), but " +
                           limit.Leaves() + ": " + kMemoryRemedies;
  Fatal(*log, error_code::kNoMemory, BroadcastText(text, static_cast<int>(first)));
}
