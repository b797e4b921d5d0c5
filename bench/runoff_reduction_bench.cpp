// The end-of-step hand-over of the unsaturated zone's runoff to process 0
// for 2,000 subbasins and two tracers: one reduction per tracer, subbasin
// and zone array (and one for the baseflow records), one packed reduction
// of the same records, and the row sums that the model hands over, alike on
// every division, for a 1000 x 1000 grid divided among the processes; and
// the set-up's reduction of the zone weights, one per subbasin against one
// packed. Run under mpirun.
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/mpi_exchange.h"
#include "framework/parallel.h"
#include "framework/row_ordered_sums.h"
#include "unsatzon/subbasin_runoff.h"

namespace {

constexpr int kSubbasins = 2000, kTracers = 2, kZones = 6, kSide = 1000;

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
    std::vector<ZoneRecord> packed;
    for (const FlowTimeZoneArray* zones : {&r.qdZones, &r.qiZones})
      for (const auto& perTracer : *zones)
        for (std::size_t s = 1; s < perTracer.size(); ++s)
          packed.insert(packed.end(), perTracer[s].begin(), perTracer[s].begin() + 2);
    packed.insert(packed.end(), r.baseflow.begin(), r.baseflow.end());
    MPIReduceZoneRecords(packed.data(), static_cast<int>(packed.size()) - 1, true);
  }
}

// Every cell of the own rows adds to its subbasin's zone of both arrays and
// tracers and to the baseflow (subbasins are blocks of 20 x 25 cells).
RowRange OwnRows() {
  const int P = Parallel::Size(), p = Parallel::Rank();
  return {1 + p * kSide / P, (p + 1) * kSide / P};
}

void SumOwnRows(SubbasinRunoff& r, RowOrderedSums& sums) {
  const RowRange own = OwnRows();
  for (int row = own.first; row <= own.last; ++row) {
    for (int c = 1; c <= kSide; ++c) {
      const int s = 1 + (row - 1) / 25 * 40 + (c - 1) / 25;
      const int z = 1 + (row + c) % kZones;
      for (bool interflow : {false, true})
        for (int t = 0; t <= kTracers; ++t) {
          ZoneRecord& record = sums.At(r.ZoneSlot(interflow, t, s, z));
          record.n += 1;
          record.sx += 0.001 * c;
          record.RelCellSum += 1;
        }
      sums.At(r.BaseflowSlot(s)).sx += 0.5;
      sums.EndCell(row, c);
    }
    sums.EndRow(row);
  }
}

void RowSumsInRowOrder(benchmark::State& state) {
  SubbasinRunoff r = Zones();
  RowOrderedSums sums;
  const std::vector<ZoneRecord*> targets = r.SlotRecords();
  sums.Reset(r.SlotCount(), kSide, OwnRows(), std::vector<char>(kSide + 1, 0), targets.data());
  for (auto _ : state) {
    state.PauseTiming();
    SumOwnRows(r, sums);
    state.ResumeTiming();
    sums.AddInRowOrder();
  }
}

void RowSumsOfTheCells(benchmark::State& state) {
  SubbasinRunoff r = Zones();
  RowOrderedSums sums;
  const std::vector<ZoneRecord*> targets = r.SlotRecords();
  sums.Reset(r.SlotCount(), kSide, OwnRows(), std::vector<char>(kSide + 1, 0), targets.data());
  for (auto _ : state) {
    SumOwnRows(r, sums);
    state.PauseTiming();
    sums.AddInRowOrder();
    state.ResumeTiming();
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
BENCHMARK(RowSumsInRowOrder)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RowSumsOfTheCells)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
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
