#pragma once
// Snow slides over the basin of a divided benchmark run: every cell under
// 200 mm of snow, steep enough to slide on half of the cells, on a terrain
// the caller gives; the shares go to the lower neighbours by their drops,
// as the example basin derives them.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "decomposed_run.h"
#include "registry_lookup.h"
#include "snow/snow_slides.h"

class SlideBasin {
 public:
  using Terrain = std::function<double(int row, int column)>;

  SlideBasin(DecomposedRun& run, const Terrain& elevation) : run_(run) {
    defaultini& d = run.Reader();
    // Every process holds its rows of the zone grid, as in a run.
    if (d.processNumber != 0) {
      Grid zones = run.NewGrid();
      for (int r = run.Lo(); r <= run.Hi(); ++r)
        for (int c = 1; c <= run.Size(); ++c) zones[r][c] = 1;
      kalmo_test::HolderOf(d).ZoneGridHandle().MutableEntry().grid = zones;
    }
    SlideEntries e;
    e.zone = kalmo_test::HolderOf(d).ZoneGridHandle();
    e.elevation = Filled("dem", elevation);
    e.slope = Filled("slope_angle", [](int r, int c) { return (r + c) % 2 == 0 ? 35.0 : 20.0; });
    for (int k = 0; k < 4; ++k)
      e.fraction[k] = Filled("slidefraction" + std::to_string(k + 1),
                             [&, k](int r, int c) { return Share(elevation, r, c, k); });
    e.pack = {Filled("snow_storage_total", [](int, int) { return 200.0; }).Data(),
              Filled("snowstorage_solid", [](int, int) { return 180.0; }).Data(),
              Filled("snowstorage_liquid", [](int, int) { return 20.0; }).Data()};
    for (int i = 0; i < 3; ++i)
      e.slide[i] = Filled("slide" + std::to_string(i), [](int, int) { return 0.0; });
    SlideSettings s;
    s.pass = {30, 0.01};
    slides_ = std::make_unique<SnowSlides>(d, e, s);
  }

  void Step() { slides_->Run(); }

 private:
  // The share towards neighbour k (row - 1, column - 1, column + 1, row + 1).
  double Share(const Terrain& elevation, int r, int c, int k) const {
    static constexpr int kRowStep[4] = {-1, 0, 0, 1}, kColumnStep[4] = {0, -1, 1, 0};
    const int n = run_.Size();
    double drops[4], sum = 0;
    for (int i = 0; i < 4; ++i) {
      const int r2 = r + kRowStep[i], c2 = c + kColumnStep[i];
      const bool inside = r2 >= 1 && r2 <= n && c2 >= 1 && c2 <= n;
      drops[i] = inside ? std::max(0.0, elevation(r, c) - elevation(r2, c2)) : 0;
      sum += drops[i];
    }
    return sum > 0 ? drops[k] / sum : 0;
  }
  GridHandle Filled(const std::string& name, const Terrain& value) {
    Grid g = run_.NewGrid();
    for (int r = run_.Lo(); r <= run_.Hi(); ++r)
      for (int c = 1; c <= run_.Size(); ++c) g[r][c] = value(r, c);
    return kalmo_test::HolderOf(run_.Reader()).RegisteredAt(run_.Register(name, g, name));
  }

  DecomposedRun& run_;
  std::unique_ptr<SnowSlides> slides_;
};

// Times the slide steps, with the most point-to-point messages and bytes a
// process sent in a step as counters.
inline void TimeSlideSteps(benchmark::State& state, SlideBasin& basin) {
  const Parallel::Traffic before = Parallel::SentSoFar();
  TimedOnAllProcesses(state, [&basin] { basin.Step(); });
  const Parallel::Traffic after = Parallel::SentSoFar();
  const double steps =
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  double sent[2] = {static_cast<double>(after.messages - before.messages) / steps,
                    static_cast<double>(after.bytes - before.bytes) / steps};
  Parallel::AllReduceMax(sent, 2);
  state.counters["messages"] = sent[0];
  state.counters["bytes"] = sent[1];
}
