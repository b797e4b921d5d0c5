#pragma once
// Snow, glaciers and permafrost. Whether on or off, the module keeps what
// the unsaturated zone tells it (heat transfer, the layered snow pack and
// its stacks, the dump options) and reads the lake switch of [lake_model].
// This version runs the module switched off only: it registers nothing, its
// steps do nothing and it writes no state block.

#include <cstdint>
#include <string>

#include "application/teilmod.h"
#include "tables/soil_type_record.h"

class schneemodellklasse : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "snow_model";

  // args.moduleName and one sub-step are set here. Errors after the section
  // head go to errorWord; a switched-on module is refused there.
  schneemodellklasse(int& errorWord, const SubModelArgs& args);

  // Only an active module keeps the radiation correction and the runoff
  // array, has a method and a solid snow storage, and takes an input grid.
  void SetRadiationCorrectionGrid(Grid) {}
  Grid GetSolidSnowStorageGrid() const { return nullptr; }
  int GetActiveMethod() const { return 0; }
  void SelectPrecipitationGrid(bool) {}
  void SetTotalRunoffArray(double**) {}

  // Reads the lake switch from the section when a grid "lake_codes" exists
  // and, with lakes on, links the lake and ponding grids. Errors are thrown.
  void ReadLakeSection(const std::string& section);
  void SetHeatTransferActive(int flag) { heatTransferActive = flag; }
  int IsHeatTransferActive() const { return heatTransferActive; }
  // With the layered snow pack on, keeps the snow-type table and the
  // offset of the new-snow temperature and links the snow-layer stacks
  // (code 33 for a missing one).
  void AttachSnowLayerStacks(int layeredSnow, const SoilTypeTable* snowTypes,
                             double freshSnowTemperatureOffset);
  int IsLayeredSnowActive() const { return layeredSnowActive; }
  void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                      std::int64_t maximumDumpFiles);
  // Keeps the state-file name for the [snow_model] block at the end of the
  // run, except with read modes 2 and 4. Only glaciers read the block back.
  void ReadSnowState(const std::string& fileName, int readMode);

  // An inactive module sets up no tracers and has no statistics tables.
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override;
  void FlushStatistics() {}
  void FlushBuffers() override { FlushStatistics(); }
  // The steps of an inactive module do nothing.
  void RunSnowStep(const ModelDate&) {}
  void FinishSnowStep(const ModelDate&) {}
  void RunPhase(StepPhase phase, const StepContext& step) override {
    if (phase == StepPhase::kSnow) RunSnowStep(step.date);
    if (phase == StepPhase::kEndStep) FinishSnowStep(step.date);
  }
  // The [snow_model] block follows the blocks of routing, soil and surface
  // routing; an inactive module writes none.
  bool WriteState(bool /*append*/) override { return active != 0; }
  std::span<const GridDeclaration> DeclaredGrids() const override { return kGrids; }

  int heatTransferActive = 0;
  int layeredSnowActive = 0;
  const SoilTypeTable* snowTypeTable = nullptr;
  double freshSnowTemperatureOffset = 0;
  // The snow-layer stacks of the unsaturated zone.
  Stack snowSolid = nullptr;
  Stack snowLiquid = nullptr;
  Grid upperSnowIndex = nullptr;
  Stack snowLayerThickness = nullptr;
  Stack snowDensity = nullptr;
  Stack snowTemperature = nullptr;  // with heat transfer only

  bool dumpMode = false;
  bool closeAfterDump = false;
  bool repairAfterDump = false;
  std::uint64_t maximumDumpFiles = 0;

  // [lake_model]: 0 off.
  int lakeSwitch = 0;
  Grid lakeCodes = nullptr;
  Grid pondingGrid = nullptr;

  // Empty until ReadSnowState keeps a name.
  std::string stateFileName;

 private:
  static constexpr GridDeclaration kGrids[] = {
      {GridDeclaration::kRequires, "precipitation"},
      {GridDeclaration::kRequires, "temperature"},
      {GridDeclaration::kProvides, "snowcover_outflow"},
  };
};
