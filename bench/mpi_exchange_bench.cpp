// Scatter, gather and halo exchange of a 2000 x 2000 grid divided among the
// processes of the job (equal speeds). Run as
//   mpirun -np N kalmo_bench_exchange_<flavour>
// Every process runs the same fixed number of iterations in lock-step; the
// time of an iteration is that of the slowest process. Only process 0 reports.
#include <vector>

#include "decomposed_run.h"
#include "framework/mpi_exchange.h"
#include "framework/zone_sum_chain.h"

namespace {

constexpr int kSize = 2000;
constexpr int kIterations = 20;

// The exchanges of one grid of a 2000 x 2000 basin.
struct ExchangeRun : DecomposedRun {
  ExchangeRun() : DecomposedRun(kSize) {}
  void Scatter() { Reader().MPIScatterGrid(Index(), nullptr); }
  void Gather() { Reader().MPIGatherGrid(Index(), nullptr); }
  void Halo() { Reader().MPIExchangeHaloGrid(Index(), nullptr); }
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
  // Snow slides' exchanges of one step without glaciers: process 0 gathers
  // the three snow packs and scatters them and the three slide grids.
  void SnowSlideStep() {
    for (int k = 0; k < 3; ++k) Gather();
    for (int k = 0; k < 6; ++k) Scatter();
  }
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
void BM_SnowSlideStepExchanges(benchmark::State& state) {
  TimedOnAllProcesses(state, [] { g_run->SnowSlideStep(); });
}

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
