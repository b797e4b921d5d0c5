// Scatter, gather and halo exchange of a 2000 x 2000 grid divided among the
// processes of the job (equal speeds), and the exchanges of an irrigation
// and a snow slide step on it. Run as
//   mpirun -np N kalmo_bench_exchange_<flavour>
// Every process runs the same fixed number of iterations in lock-step; the
// time of an iteration is that of the slowest process. Only process 0 reports.
#include <cmath>
#include <vector>

#include "decomposed_run.h"
#include "framework/mpi_exchange.h"
#include "framework/zone_sum_chain.h"
#include "registry_lookup.h"
#include "slide_basin.h"

namespace {

constexpr int kSize = 2000;
constexpr int kIterations = 20;

// The exchanges of one grid of a 2000 x 2000 basin.
struct ExchangeRun : DecomposedRun {
  ExchangeRun() : DecomposedRun(kSize) {}
  void Scatter() { kalmo_test::HolderOf(Reader()).MPIScatterGrid(Index(), nullptr); }
  void Gather() { kalmo_test::HolderOf(Reader()).MPIGatherGrid(Index(), nullptr); }
  void Halo() { kalmo_test::HolderOf(Reader()).MPIExchangeHaloGrid(Index(), nullptr); }
  // Irrigation's exchanges of one step on 50 subbasins: the demand sums
  // handed from process to process, the subbasins' factors to all, the
  // applied sums of the two tables handed on and reduced, and the routing's
  // arrays to all.
  void IrrigationStep() {
    constexpr int kZones = 51;
    std::vector<ZoneRecord> surface(kZones), groundwater(kZones);
    std::vector<double> scale(kZones, 1.0);
    ZoneRecord* const demand[] = {surface.data()};
    ZoneRecord* const applied[] = {surface.data(), groundwater.data()};
    ZoneSumChain::TakeOver(demand, kZones);
    ZoneSumChain::HandOn(demand, kZones);
    Parallel::Broadcast(scale.data(), kZones * sizeof(double), 0);
    ZoneSumChain::TakeOver(applied, kZones);
    ZoneSumChain::HandOn(applied, kZones);
    for (std::vector<ZoneRecord>* t : {&surface, &groundwater})
      MPIReduceZoneRecords(t->data(), kZones - 1, true);
    for (int k = 0; k < 2; ++k) Parallel::Broadcast(scale.data(), kZones * sizeof(double), 0);
    Parallel::Broadcast(surface.data(), kZones * sizeof(ZoneRecord), 0);
  }
  // A slide step: the snow that crosses a border goes to its owner while
  // the processes walk their cells, so the step is timed whole. The terrain
  // falls to the south-east in waves across the rows: along a border the
  // upper and the lower row take turns in being higher, and snow crosses
  // back and forth.
  SlideBasin slides{
      *this, [](int r, int c) { return 3000.0 - r - 0.5 * c + 25 * std::sin(0.4 * r + 0.3 * c); }};
};

ExchangeRun* g_run = nullptr;

void BM_ScatterGatherHalo(benchmark::State& state) {
  TimedOnAllProcesses(state, [] {
    g_run->Scatter();
    g_run->Gather();
    g_run->Halo();
  });
}
void BM_Scatter(benchmark::State& state) {
  TimedOnAllProcesses(state, [] { g_run->Scatter(); });
}
void BM_Gather(benchmark::State& state) {
  TimedOnAllProcesses(state, [] { g_run->Gather(); });
}
void BM_HaloExchange(benchmark::State& state) {
  TimedOnAllProcesses(state, [] { g_run->Halo(); });
}
void BM_IrrigationStepExchanges(benchmark::State& state) {
  TimedOnAllProcesses(state, [] { g_run->IrrigationStep(); });
}
void BM_SnowSlideStepExchanges(benchmark::State& state) { TimeSlideSteps(state, g_run->slides); }

#define KALMO_EXCHANGE_BENCHMARK(name) \
  BENCHMARK(name)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond)
KALMO_EXCHANGE_BENCHMARK(BM_ScatterGatherHalo);
KALMO_EXCHANGE_BENCHMARK(BM_Scatter);
KALMO_EXCHANGE_BENCHMARK(BM_Gather);
KALMO_EXCHANGE_BENCHMARK(BM_HaloExchange);
KALMO_EXCHANGE_BENCHMARK(BM_IrrigationStepExchanges);
KALMO_EXCHANGE_BENCHMARK(BM_SnowSlideStepExchanges);

}  // namespace

int main(int argc, char** argv) { return RunDecomposedBenchmarks(argc, argv, g_run); }
