#pragma once
// The process layer: the only interface through which the model talks to MPI.
// It is compiled once per flavour (Open MPI, MPICH, none); every other source
// is compiled once and sees no MPI type. Without MPI it behaves as process 0
// of 1 and every exchange is a no-op.

#include <cstddef>
#include <cstdint>

namespace Parallel {

// True in the flavours built against an MPI library.
bool Enabled();

void Init(int* argc, char*** argv);
void Finalize();
bool IsInitialised();

int Rank();
int Size();

void Barrier();
// Ends every process of the job with the code; never returns.
[[noreturn]] void Abort(int code);

double Wtime();

void Broadcast(void* data, std::size_t bytes, int root);

// Element-wise reductions over all processes; the result lands on every
// process (AllReduce) or on the root only (Reduce).
void AllReduceSum(double* values, std::size_t count);
void AllReduceSum(std::int64_t* values, std::size_t count);
void AllReduceMax(double* values, std::size_t count);
void AllReduceMin(double* values, std::size_t count);
void AllReduceMax(int* values, std::size_t count);
void ReduceSum(double* values, std::size_t count, int root);

}  // namespace Parallel
