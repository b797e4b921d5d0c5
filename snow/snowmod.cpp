#include "snow/snowmod.h"

#include "application/lake_settings.h"
#include "framework/error_word.h"
#include "framework/grid_registry.h"

namespace {

SubModelArgs SnowArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = schneemodellklasse::kModuleName;
  own.subStepCount = 1;
  own.sectionRequired = true;
  return own;
}

}  // namespace

schneemodellklasse::schneemodellklasse(int& errorWord, const SubModelArgs& args)
    : teilmodellklasse(SnowArgs(args)) {
  WatchFloatingPointErrors();
  CatchIntoErrorWord(*this, errorWord, [this] {
    if (active != 0) RefuseUnavailableModule();
  });
}

void schneemodellklasse::ReadLakeSection(const std::string& section) {
  if (!HasLakeGrid(*this, ".")) return;
  lakeSwitch = OpenLakeSection(*this, section);
  if (lakeSwitch != 0) {
    lakeCodes = grids[RequireGrid("lake_codes")].grid;
    pondingGrid = RequirePondingGrid(*this, "\n\n=======================================\n");
  }
  controlFile.Close();
}

void schneemodellklasse::AttachSnowLayerStacks(int layeredSnow, const SoilTypeTable* snowTypes,
                                               double freshSnowOffset) {
  layeredSnowActive = layeredSnow;
  if (layeredSnow == 0) return;
  snowTypeTable = snowTypes;
  snowSolid = grids[RequireGrid("SnowWaterEquivalentSolid")].stack;
  snowLiquid = grids[RequireGrid("SnowWaterEquivalentLiquid")].stack;
  upperSnowIndex = grids[RequireGrid("upperIndexSnow")].grid;
  snowLayerThickness = grids[RequireGrid("SnowLayerThickness")].stack;
  snowDensity = grids[RequireGrid("SnowDensity")].stack;
  if (heatTransferActive != 0) snowTemperature = grids[RequireGrid("Temperature_Stack_Snow")].stack;
  freshSnowTemperatureOffset = freshSnowOffset;
}

void schneemodellklasse::SetDumpOptions(bool mode, bool closeAfter, bool repairAfter,
                                        std::int64_t maximumFiles) {
  dumpMode = mode;
  closeAfterDump = closeAfter;
  repairAfterDump = repairAfter;
  maximumDumpFiles = static_cast<std::uint64_t>(maximumFiles);
}

void schneemodellklasse::ReadSnowState(const std::string& fileName, int readMode) {
  // Modes 2 and 4 start from the groundwater level: no block is kept.
  if (readMode == 2 || readMode == 4 || fileName.empty()) return;
  stateFileName = fileName;
}

void schneemodellklasse::InitTracers(int& errorWord, int, TracerTable*, StatisticsEntry*, int) {
  errorWord = 0;
}
