// The end-of-step reduction of the unsaturated zone's outlet zones to
// process 0 for 2,000 subbasins and two tracers: one reduction per tracer,
// subbasin and zone array (and one for the baseflow records), against the
// one packed reduction the model makes; and the set-up's reduction of the
// zone weights, one per subbasin against one packed. Run under mpirun.
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/mpi_exchange.h"
#include "framework/parallel.h"
#include "unsatzon/subbasin_runoff.h"

namespace {

constexpr int kSubbasins = 2000, kTracers = 2, kZones = 6;

SubbasinRunoff Zones() {
  SubbasinRunoff r;
  r.subbasins = kSubbasins;
  r.maxzeit.assign(kSubbasins + 1, kZones);
  r.AllocateZones(kTracers);
  r.AllocateArrays();
  return r;
}

void OutletsOneByOne(benchmark::State& state) {
  SubbasinRunoff r = Zones();
  for (auto _ : state) {
    for (FlowTimeZoneArray* zones : {&r.qdZones, &r.qiZones})
      for (auto& perTracer : *zones)
        for (std::size_t s = 1; s < perTracer.size(); ++s)
          MPIReduceZoneRecords(perTracer[s].data(), 1, true);
    MPIReduceZoneRecords(r.baseflow.data(), kSubbasins, true);
  }
}

void OutletsPacked(benchmark::State& state) {
  SubbasinRunoff r = Zones();
  for (auto _ : state) {
    std::vector<ZoneRecord> packed = r.PackOutlets();
    MPIReduceZoneRecords(packed.data(), static_cast<int>(packed.size()) - 1, true);
    r.UnpackOutlets(packed);
  }
}

void WeightsOneByOne(benchmark::State& state) {
  SubbasinRunoff r = Zones();
  for (auto _ : state)
    for (std::size_t s = 1; s <= kSubbasins; ++s) {
      std::vector<double> packed;
      for (const ZoneRecord& z : r.qdZones[0][s]) packed.insert(packed.end(), {z.n, z.RelCellSum});
      Parallel::AllReduceSum(packed.data(), packed.size());
    }
}

void WeightsPacked(benchmark::State& state) {
  SubbasinRunoff r = Zones();
  for (auto _ : state) {
    std::vector<double> packed;
    for (std::size_t s = 1; s <= kSubbasins; ++s)
      for (const ZoneRecord& z : r.qdZones[0][s]) packed.insert(packed.end(), {z.n, z.RelCellSum});
    Parallel::AllReduceSum(packed.data(), packed.size());
  }
}

}  // namespace

// Collective calls: every process runs the same fixed number of iterations.
BENCHMARK(OutletsOneByOne)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OutletsPacked)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WeightsOneByOne)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WeightsPacked)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Processes other than 0 stay silent.
class Silent : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>&) override {}
};

int main(int argc, char** argv) {
  Parallel::Init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  // Every process times the same collective calls; process 0 reports.
  if (Parallel::Rank() == 0) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    Silent silent;
    benchmark::RunSpecifiedBenchmarks(&silent);
  }
  benchmark::Shutdown();
  Parallel::Finalize();
  return 0;
}
