#pragma once
// The soil model with the infiltration excess after Green and Ampt in front
// of every soil step: input water beyond the step's infiltration capacity
// runs off as direct runoff, but for a share that infiltrates through
// macropores.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "topmodel/bodenmod.h"

class infiltrationsmodellklasse : public bodenmodellklasse {
 public:
  static constexpr const char* kSectionName = "infiltration_model";

  // Builds the soil model on [soil_model], then reads [infiltration_model].
  // Errors go to errorWord.
  infiltrationsmodellklasse(int& errorWord, const SoilModelArgs& args);

  void Cleanup() override;
  // The infiltration excess (switch 1), then the soil step.
  void RunStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
  void FlushStatistics() override;
  // In the TOPMODEL build's step the soil takes its water at the beginning
  // of the step's soil phase, after snow and interception; its store's table
  // waits for the step's evapotranspiration.
  void RunPhase(StepPhase phase, const StepContext& step) override {
    const ModelDate& d = step.date;
    if (phase == StepPhase::kBeginStep) RunStep(d.hour, d.day, d.month, d.year);
    if (phase == StepPhase::kOutput) WriteStoreStatistics();
  }
  void FlushBuffers() override { FlushStatistics(); }

  // The soil model's grids and the excess's.
  std::optional<StepPhase> GridPhase() const override { return StepPhase::kBeginStep; }
  std::span<const GridDeclaration> DeclaredGrids() const override { return kGrids; }

  int InfiltrationSwitch() const { return infiltrationSwitch; }

 private:
  static constexpr GridDeclaration kExcessGrids[] = {
      // What the step leaves to fill.
      {.use = GridDeclaration::kOptional,
       .name = "fillable_porosity",
       .unit = "-",
       .rewrites = true},
      {GridDeclaration::kProvides, "infiltration_excess", "mm"},
      {GridDeclaration::kProvides, "infiltration_saturation", "-"},
  };
  static constexpr auto kGrids = JoinedDeclarations(kSoilGrids, kExcessGrids);

  void ReadSection();
  // Switched on while the soil model is off: 47. switchAt: where the
  // switch's value stands in the control file.
  [[noreturn]] void RefuseWithoutSoilModel(std::size_t switchAt);
  void RegisterGrids();
  void ComputeExcess();
  void ExcessOfCell(int r, int c);

  int infiltrationSwitch = 0;
  SoilGridName excessName, markerName;
  SoilTableName tableName;
  double macroporeShare = 0;
  // The porosity the step leaves to fill, the set-up's grid.
  Grid fillable = nullptr;
  Grid excess = nullptr, marker = nullptr;
  WritableGrid excessEntry, markerEntry;
  std::unique_ptr<zonalstatistic> table;
  // The table's sums per zone of a soil model that is off, which has no
  // subbasins of its own: the model's zones are read-only.
  std::vector<ZoneRecord> modelZones_;
};
