// Radiation correction switched off: it still owns "temperature_night" for
// steps longer than half a day and copies the temperature into it on the
// process's computed cells.
#include "vertical/expokorr.h"

#include <gtest/gtest.h>

#include <string>

#include "registry_lookup.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;

// The switch stays 0 in each test here, so the interval is what varies. It is in minutes, 720
// being half a day.
std::string Section(int interval) {
  return "[radiation_correction]\n0 switch\n" + std::to_string(interval) + " interval\n";
}

TEST(RadiationCorrectionOff, NightTemperatureOnlyForStepsLongerThanHalfADay) {
  struct Case {
    int interval;
    const char* temperatureName;  // null: no temperature grid
    bool registered;
  };
  // The limit is strict: 721 registers a night grid, 720 does not. A long step without a
  // temperature grid registers none either, and "temperature_14" serves as the temperature just as
  // "temperature" does.
  const Case cases[] = {
      {1440, "temperature", true}, {721, "temperature_14", true}, {720, "temperature", false},
      {60, "temperature", false},  {1440, nullptr, false},
  };
  for (const Case& k : cases) {
    ModuleSettings s;
    s.Control(Section(k.interval));
    if (k.temperatureName) s.reader.Give(k.temperatureName, "t.asc", [](int, int) { return 5; });
    // Noted before construction, because the module should take exactly this entry for its grid.
    const int freeEntry = s.reader.d->FirstFreeGridEntry();
    int errorWord = 1;
    expokorrklasse module(errorWord, s.args);
    ASSERT_EQ(errorWord, 0);
    EXPECT_EQ(module.GetCorrectionGrid(), nullptr);
    const Grid temperature = k.temperatureName ? s.Get(k.temperatureName) : nullptr;
    EXPECT_EQ(module.TemperatureGrid(), temperature);
    // Without a grid of its own the module hands out the temperature grid itself, null if there is
    // none, and stepping and cleanup must still work.
    if (!k.registered) {
      EXPECT_EQ(module.NightTemperatureGrid(), temperature) << k.interval;
      EXPECT_EQ(RegistryIndex(*s.reader.d, "temperature_night"), 0) << k.interval;
      module.RunStep(24, 1, 1, 2000);
      module.Cleanup();
      continue;
    }
    const GridEntry& night = s.reader.Entry("temperature_night");
    EXPECT_EQ(RegistryIndex(*s.reader.d, "temperature_night"), freeEntry);
    EXPECT_EQ(night.fileName, "$$temperature_night$$");
    EXPECT_EQ(night.writeCode, 0);
    EXPECT_EQ(module.NightTemperatureGrid(), night.grid);
    // Before the first step the grid holds 0 on valid cells, which is what uncomputed cells keep
    // later.
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c)
        EXPECT_EQ(night.grid[r][c], s.reader.Valid(r, c) ? 0.0 : kNodata) << r << c;

    module.Cleanup();
    EXPECT_EQ(RegistryIndex(*s.reader.d, "temperature_night"), 0);
    EXPECT_TRUE(s.reader.table.data()[freeEntry].IsFree());
  }
}

TEST(RadiationCorrectionOff, CopiesTemperatureOnComputedCellsOnly) {
  ModuleSettings s;
  s.Control(Section(1440));
  s.args.base.hruSwitch = 1;
  // Different in each cell, such as 23 at (2, 3), so a value copied from a wrong cell shows.
  s.reader.Give("temperature", "t.asc", [](int r, int c) { return 10.0 * r + c; });
  // Cells of column 4 belong to another process; the HRU slave at (2, 2)
  // takes its values from its master.
  s.reader.Give("MPIRegions", "regions", [](int, int c) { return c == 4 ? 1.0 : 0.0; });
  s.reader.Give("MasterHydrologicResponseUnits", "master",
                [](int r, int c) { return r == 2 && c == 2 ? kNodata : 1.0; });
  int errorWord = 1;
  expokorrklasse module(errorWord, s.args);
  ASSERT_EQ(errorWord, 0);
  module.RunStep(24, 1, 1, 2000);
  const Grid night = s.Get("temperature_night");
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      // A valid cell that is not computed keeps its starting 0: those of column 4 because of their
      // region, (2, 2) because of its master.
      const bool computed = s.reader.Valid(r, c) && c != 4 && !(r == 2 && c == 2);
      const double expected = !s.reader.Valid(r, c) ? kNodata : computed ? 10.0 * r + c : 0.0;
      EXPECT_EQ(night[r][c], expected) << r << c;
    }
  module.Cleanup();
}

TEST(RadiationCorrectionOff, FullRegistryStopsWith12) {
  ModuleSettings s;
  s.Control(Section(1440));
  // The temperature must be there before the registry is filled, or the module would want no night
  // grid and could not run out of entries.
  s.reader.Give("temperature", "t.asc", [](int, int) { return 5; });
  s.FillRegistry();
  int errorWord = 0;
  expokorrklasse module(errorWord, s.args);
  EXPECT_EQ(errorWord, 12);
  EXPECT_NE(s.Console().find("no free grid left1000"), std::string::npos) << s.Console();
}

}  // namespace
