#pragma once
// Evapotranspiration: potential evapotranspiration, snow evaporation and the
// totals of real evapotranspiration. Whether on or off, the module keeps
// the snow method, the sub-step count and the lake settings of
// [lake_model]; this version runs the module switched off only, so its
// step operations do nothing.

#include <string>

#include "application/teilmod.h"

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "evapotranspiration";

  // args.moduleName is set here. Errors after the section head go to
  // errorWord; a switched-on module is refused there.
  verdunstungsmodellklasse(int& errorWord, const SubModelArgs& args);

  // Only an active module keeps the radiation correction and the solid
  // snow storage.
  void SetRadiationCorrectionGrid(Grid) {}
  void SetSolidSnowStorageGrid(Grid) {}
  // The snow model's method, 0 when snow is off.
  void SetSnowMethod(int method) { snowMethod = method; }
  // Reads the lake switch (and, with lakes on, the lake settings) from the
  // section when a grid "lake_codes" exists. Errors are thrown.
  void ReadLakeSection(const std::string& section);

  // The steps of an inactive module do nothing.
  void RunPotentialET(const ModelDate&) {}
  void RunSnowEvaporation(const ModelDate&) {}
  void BeginRealETStep(const ModelDate&) {}
  void RealETSubStep(const ModelDate&) {}
  void FinishRealETStep(const ModelDate&) {}
  // Real evapotranspiration comes after the soil and surface routing in
  // every part of the step.
  void RunPhase(StepPhase phase, const StepContext& step) override;
  // An inactive module has no statistics tables.
  void FlushStatistics() {}
  void FlushBuffers() override { FlushStatistics(); }

  int snowMethod = 0;

  // [lake_model]: 0 off.
  int lakeSwitch = 0;
  // 1 no change of grids, 2 adjust DEM, slope and drainage.
  int lakeInitialisationMethod = 0;
  // Parameters of open water that replace the vegetation on lake cells.
  double openWaterCanopyResistance = 0;
  double openWaterRoughnessLength = 0;
  double openWaterLeafAreaIndex = 0;
  double openWaterAlbedo = 0;
  double openWaterCoverage = 0;
  Grid lakeCodes = nullptr;
  Grid pondingGrid = nullptr;

 private:
  void ReadLakeSettings(const std::string& section);
};
