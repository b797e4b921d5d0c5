// The process layer in its three flavours; KALMO_WITH_MPI selects MPI.
#include "framework/parallel.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#ifdef KALMO_WITH_MPI
#include <mpi.h>
#endif

namespace Parallel {

#ifdef KALMO_WITH_MPI

namespace {
bool g_initialisedHere = false;

// Large buffers travel in pieces: MPI counts are ints.
constexpr std::size_t kMaxChunk = 1u << 30;

template <typename T>
void AllReduce(T* values, std::size_t count, MPI_Datatype type, MPI_Op op) {
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(count - done, kMaxChunk / sizeof(T));
    MPI_Allreduce(MPI_IN_PLACE, values + done, static_cast<int>(n), type, op,
                  MPI_COMM_WORLD);
    done += n;
  }
}
}  // namespace

bool Enabled() { return true; }

void Init(int* argc, char*** argv) {
  int running = 0;
  MPI_Initialized(&running);
  if (!running) {
    MPI_Init(argc, argv);
    g_initialisedHere = true;
  }
}

void Finalize() {
  int finished = 0;
  MPI_Finalized(&finished);
  if (g_initialisedHere && !finished) MPI_Finalize();
  g_initialisedHere = false;
}

bool IsInitialised() {
  int running = 0;
  MPI_Initialized(&running);
  return running != 0;
}

int Rank() {
  int rank = 0;
  if (IsInitialised()) MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

int Size() {
  int size = 1;
  if (IsInitialised()) MPI_Comm_size(MPI_COMM_WORLD, &size);
  return size;
}

void Barrier() { MPI_Barrier(MPI_COMM_WORLD); }

void Abort(int code) {
  if (IsInitialised()) MPI_Abort(MPI_COMM_WORLD, code);
  std::exit(code);
}

double Wtime() { return MPI_Wtime(); }

void Broadcast(void* data, std::size_t bytes, int root) {
  auto* p = static_cast<char*>(data);
  for (std::size_t done = 0; done < bytes;) {
    const std::size_t n = std::min(bytes - done, kMaxChunk);
    MPI_Bcast(p + done, static_cast<int>(n), MPI_BYTE, root, MPI_COMM_WORLD);
    done += n;
  }
}

void AllReduceSum(double* v, std::size_t n) { AllReduce(v, n, MPI_DOUBLE, MPI_SUM); }
void AllReduceSum(std::int64_t* v, std::size_t n) { AllReduce(v, n, MPI_INT64_T, MPI_SUM); }
void AllReduceMax(double* v, std::size_t n) { AllReduce(v, n, MPI_DOUBLE, MPI_MAX); }
void AllReduceMin(double* v, std::size_t n) { AllReduce(v, n, MPI_DOUBLE, MPI_MIN); }
void AllReduceMax(int* v, std::size_t n) { AllReduce(v, n, MPI_INT, MPI_MAX); }

void ReduceSum(double* values, std::size_t count, int root) {
  std::vector<double> result(Rank() == root ? count : 0);
  MPI_Reduce(values, result.data(), static_cast<int>(count), MPI_DOUBLE, MPI_SUM,
             root, MPI_COMM_WORLD);
  if (Rank() == root) std::copy(result.begin(), result.end(), values);
}

#else  // one process, no MPI

bool Enabled() { return false; }
void Init(int*, char***) {}
void Finalize() {}
bool IsInitialised() { return false; }
int Rank() { return 0; }
int Size() { return 1; }
void Barrier() {}
void Abort(int code) { std::exit(code); }

double Wtime() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void Broadcast(void*, std::size_t, int) {}
void AllReduceSum(double*, std::size_t) {}
void AllReduceSum(std::int64_t*, std::size_t) {}
void AllReduceMax(double*, std::size_t) {}
void AllReduceMin(double*, std::size_t) {}
void AllReduceMax(int*, std::size_t) {}
void ReduceSum(double*, std::size_t, int) {}

#endif

}  // namespace Parallel
