#pragma once
// The snow model of a run divided among processes beside its twin, the
// whole basin stepped by one process on one thread, with the basin, the
// sections and the inputs the divided snow tests share.

#include <omp.h>

#include <string>
#include <vector>

#include "framework/statistics_registry.h"
#include "set_up_run_fixture.h"
#include "snow/snowmod.h"
#include "snow_model_args.h"
#include "test_layouts.h"
#include "test_support.h"

namespace kalmo_test {

// The [snow_model] section of a method up to the switch of its stored
// grids: every grid and table under its own name, none written.
inline std::string SnowModelSection(int method) {
  std::string t = "[snow_model]\n1\n60\n" + std::to_string(method) +
                  " method\n1 transzone\n0.5 T0R\n0 T0\n0.1 CWH\n0.5 CRFR\n"
                  "3 C0\n2 C1\n0.5 C2\n0.01 z0\n1 RMFMIN\n3 RMFMAX\n0.5 ALBmin\n0.9 ALBmax\n";
  for (const char* g : {"rain", "snow", "days", "age"})
    t += std::string(g) + ".asc\n0\n" + g + ".tab 0\n";
  t += "albedo.tab 0\n";
  for (const char* g : {"outflow", "meltonly"}) t += std::string(g) + ".asc\n0\n" + g + ".tab 0\n";
  return t + "solid.asc\n0\nliquid.asc\n0\nstorage.tab 0\ntotal.asc\n0\n0 readgrid\n";
}

// The [ice_firn] section of a glacier method with the codes of its firn,
// ice and outflow tables; dynamic glaciers (method 11) add their own.
inline std::string IceFirnSection(int method, int firnTable, int iceTable, int outflowTable) {
  const std::string t = "[ice_firn]\n" + std::to_string(method) +
                        "\n6 DDFice\n4 DDFfirn\n3 DDFsnow\n2.4 MF\n0.001\n0.002\n0.0005\n0.001\n"
                        "3 kice\n5 kfirn\n2 ksnow\n1 Qice\n2 Qfirn\n0.5 Qsnow\n"
                        "firn.asc\n0\nfirn.txt " +
                        std::to_string(firnTable) + "\nice.asc\n0\nice.txt " +
                        std::to_string(iceTable) + "\nqglac.txt " + std::to_string(outflowTable) +
                        "\n";
  if (method < 11) return t;
  return t +
         "qsg.txt 0\n0 read\n2 2800 0.5\n10 7\n28.5 1.36 3 1\nfirnstack.asc\n0\n"
         "we.txt 0\ngmb.asc\n0\ngmbold.asc\n0\ngmb1.txt 0\ngmb2.txt 0\n1\n"
         "snow_wo.txt 0\ng39\n0\ng41\n0\ng43\n0\ng45\n0\ng47\n0\ng49\n0\ng51\n0\n30 0.5\n";
}

// The elevation, the subbasins, albedo and land use every snow model reads.
inline void GiveBasin(SetUpRun& run, const CellValue& elevation) {
  run.Give("[elevation_model]", "dem.asc", elevation, true);
  const Grid zones = run.twin.table[1].grid;
  run.Give("zonegrid_soilmodel", "subbasins.asc", [zones](int r, int c) { return zones[r][c]; });
  run.Give("albedo", "albedo.asc", [](int, int) { return 0.2; });
  run.Give("landuse1", "lu1.asc", [](int, int) { return 1; });
}

// Dynamic glaciers in rows 1 to 3, whole cells and cells of 0.6: glacier 3
// in subbasin 1, glacier 4 in subbasin 2.
inline void GiveDynamicGlaciers(SetUpRun& run) {
  const Grid zones = run.twin.table[1].grid;
  run.Give("GlacierizedCells", "gc.asc", [](int r, int c) {
    return r > 3 ? 0.0 : (c + r) % 3 == 0 ? 0.6 : 1.0;
  });
  run.Give("GlacierCodes", "codes.asc", [zones](int r, int c) {
    if (r > 3) return kNodata;
    return zones[r][c] == 1 ? 3.0 : 4.0;
  });
}

// The step inputs, set anew before every step.
inline void GiveWeather(SetUpRun& run) {
  for (const char* n : {"temperature", "precipitation"})
    run.Give(n, std::string(n) + ".asc", [](int, int) { return 0; });
}

// Fills the temperature T and precipitation P of rows first..last for step k.
using StepWeather = void (*)(Grid T, Grid P, int first, int last, int ncols, int k);

// A snow model of the process's rows, read from the control file; error 0
// when its set-up went through, and then its precipitation is the grid's.
struct DividedSnowModel {
  DividedSnowModel(SetUpRun& run, const std::string& control)
      : model(error, SnowModelArgsOf(run.d, run.run.registry.data(), run.run.log, control,
                                     &run.outputDirectory, statistics)) {
    if (error == 0) model.SelectPrecipitationGrid(false);
  }
  // The weather of step k over the own rows, then the step.
  void Step(SetUpRun& run, StepWeather weather, int k, const ModelDate& date) {
    weather(run.Get("temperature"), run.Get("precipitation"), run.run.lo(), run.run.hi(),
            run.d.ncols, k);
    model.RunSnowStep(date);
    model.FinishSnowStep(date);
  }

  StatisticsRegistry statistics;
  int error = -1;
  schneemodellklasse model;
};

// The divided model and its twin, both read from the same control file;
// errors 0 when both set-ups went through.
struct SnowModelAndTwin {
  SnowModelAndTwin(SetUpRun& run, const std::string& control)
      : model(error, SnowModelArgsOf(run.d, run.run.registry.data(), run.run.log, control,
                                     &run.outputDirectory, statistics)),
        twin(twinError, SnowModelArgsOf(*run.twin.d, run.twin.table.data(), &twinLog.log(), control,
                                        &run.twin.outputDirectory, twinStatistics)) {
    if (error != 0 || twinError != 0) return;
    model.SelectPrecipitationGrid(false);
    twin.SelectPrecipitationGrid(false);
  }

  // Step k of both: the divided model on the given threads, the twin on one.
  void Step(SetUpRun& run, StepWeather weather, int k, const ModelDate& date, int threads) {
    weather(run.Get("temperature"), run.Get("precipitation"), run.run.lo(), run.run.hi(),
            run.d.ncols, k);
    weather(run.twin.Get("temperature"), run.twin.Get("precipitation"), 1, run.d.nrows, run.d.ncols,
            k);
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    model.RunSnowStep(date);
    model.FinishSnowStep(date);
    omp_set_num_threads(1);
    twin.RunSnowStep(date);
    twin.FinishSnowStep(date);
    omp_set_num_threads(before);
  }
  void Cleanup() {
    model.Cleanup();
    twin.Cleanup();
  }

  StatisticsRegistry statistics, twinStatistics;
  CapturedLog twinLog;
  int error = -1, twinError = -1;
  schneemodellklasse model, twin;
};

}  // namespace kalmo_test
