// Scatter, gather and halo exchange of a 2000 x 2000 grid divided among the
// processes of the job (equal speeds). Run as
//   mpirun -np N kalmo_bench_exchange_<flavour>
// Every process runs the same fixed number of iterations in lock-step; the
// time of an iteration is that of the slowest process. Only process 0 reports.
#include "decomposed_run.h"

namespace {

constexpr int kSize = 2000;
constexpr int kIterations = 20;

// The exchanges of one grid of a 2000 x 2000 basin.
struct ExchangeRun : DecomposedRun {
  ExchangeRun() : DecomposedRun(kSize) {}
  void Scatter() { Reader().MPIScatterGrid(Index(), nullptr); }
  void Gather() { Reader().MPIGatherGrid(Index(), nullptr); }
  void Halo() { Reader().MPIExchangeHaloGrid(Index(), nullptr); }
  // Irrigation's exchanges of one step: process 0 gathers copies of the
  // five grids it reads and scatters the two it changes.
  void IrrigationStep() {
    for (int k = 0; k < 5; ++k)
      if (const Grid copy = Reader().MPIGatherGridCopy(Index(), nullptr))
        Reader().FreeMatrix(copy, 1, kSize, 1, kSize, kSize);
    for (int k = 0; k < 2; ++k) Reader().MPIScatterGrid(Index(), nullptr);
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

#define KALMO_EXCHANGE_BENCHMARK(name) \
  BENCHMARK(name)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond)
KALMO_EXCHANGE_BENCHMARK(BM_ScatterGatherHalo);
KALMO_EXCHANGE_BENCHMARK(BM_Scatter);
KALMO_EXCHANGE_BENCHMARK(BM_Gather);
KALMO_EXCHANGE_BENCHMARK(BM_HaloExchange);
KALMO_EXCHANGE_BENCHMARK(BM_IrrigationStepExchanges);

}  // namespace

int main(int argc, char** argv) { return RunDecomposedBenchmarks(argc, argv, g_run); }
