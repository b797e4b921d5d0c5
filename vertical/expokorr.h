#pragma once
// Radiation correction: corrects radiation and temperature for slope,
// aspect and terrain shadow. Whether on or off, the module owns the night
// temperature grid that evapotranspiration lowers for steps longer than
// half a day; this version runs the module switched off only.

#include <cstdint>

#include "application/teilmod.h"

class expokorrklasse : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "radiation_correction";
  // Steps longer than this many minutes split the temperature into a day
  // and a night value.
  static constexpr double kHalfDayMinutes = 720;

  // args.moduleName is set here. Errors after the section head go to
  // errorWord; a switched-on module is refused there.
  expokorrklasse(int& errorWord, const SubModelArgs& args);

  // Only an active module has a correction factor grid.
  Grid GetCorrectionGrid() const { return nullptr; }
  // Copies the temperature into the night temperature for steps longer than
  // half a day, on the process's computed cells.
  void RunStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
  void RunPhase(StepPhase phase, const StepContext& step) override;
  void Cleanup() override;

  // "temperature", else "temperature_14"; null without either.
  Grid temperatureGrid = nullptr;
  // "temperature_night" for long steps, else the temperature grid itself.
  Grid nightTemperatureGrid = nullptr;
  // Registry entry of "temperature_night"; -1 when it was not registered.
  int nightTemperatureEntry = -1;

 private:
  void SetUpSwitchedOff();
  void RegisterNightTemperature();
  bool LongSteps() const { return timeInterval > kHalfDayMinutes; }
};
