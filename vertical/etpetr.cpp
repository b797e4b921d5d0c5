#include "vertical/etpetr.h"

#include "application/lake_settings.h"
#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"

namespace {

SubModelArgs EvapotranspirationArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = verdunstungsmodellklasse::kModuleName;
  return own;
}

}  // namespace

verdunstungsmodellklasse::verdunstungsmodellklasse(int& errorWord, const SubModelArgs& args)
    : teilmodellklasse(EvapotranspirationArgs(args)) {
  WatchFloatingPointErrors();
  CatchIntoErrorWord(*this, errorWord, [this] {
    if (active != 0) RefuseUnavailableModule();
  });
}

void verdunstungsmodellklasse::ReadLakeSection(const std::string& section) {
  if (!HasLakeGrid(*this, ".\n")) return;
  lakeSwitch = OpenLakeSection(*this, section);
  if (lakeSwitch != 0) ReadLakeSettings(section);
  controlFile.Close();
}

void verdunstungsmodellklasse::ReadLakeSettings(const std::string& section) {
  ReadParameterLine(controlFile, lakeInitialisationMethod, "initialization method for ");
  ReadParameterLine(controlFile, openWaterAlbedo, "Albedo_OpenWater for ");
  ReadParameterLine(controlFile, openWaterRoughnessLength, "z0_OpenWater for ");
  openWaterCanopyResistance = 0;
  openWaterLeafAreaIndex = 0;
  openWaterCoverage = 0;
  lakeCodes = grids[RequireGrid("lake_codes")].grid;
  pondingGrid = RequirePondingGrid(*this, "\n=======================================\n");
  if (lakeInitialisationMethod != 1 && lakeInitialisationMethod != 2)
    Fatal(*log, error_code::kEvapotranspirationSetUp, "\n=======================================\n",
          "!!!! ERROR !!!! \n\n ", "Error in initialization method for ", section, ".\n",
          "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
          "In either case, theta_soil will be set to saturated, if the cell is marked as lake "
          "and POND is > 0.",
          "\n\n=======================================\n");
}

void verdunstungsmodellklasse::RunPhase(StepPhase phase, const StepContext& step) {
  switch (phase) {
    case StepPhase::kPotentialEvapotranspiration:
      return RunPotentialET(step.date);
    case StepPhase::kSnowEvaporation:
      return RunSnowEvaporation(step.date);
    case StepPhase::kBeginStepAfterSurface:
      return BeginRealETStep(step.date);
    case StepPhase::kSubStepAfterSurface:
      return RealETSubStep(step.date);
    case StepPhase::kEndStepAfterSurface:
      return FinishRealETStep(step.date);
    default:
      return;
  }
}
