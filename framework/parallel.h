#pragma once
// The process layer: the only interface through which the model talks to MPI.
// It is compiled once per flavour (Open MPI, MPICH, none); every other source
// is compiled once and sees no MPI type. Without MPI it behaves as process 0
// of 1 and every exchange is a no-op.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Parallel {

// True in the flavours built against an MPI library.
bool Enabled();

void Init(int* argc, char*** argv);
void Finalize();
bool IsInitialised();

int Rank();
int Size();
// The process's number and the job's size as the launcher tells them in the
// environment: known before Init (0 and 1 without a launcher).
int LaunchedRank();
int LaunchedSize();

void Barrier();
// Ends every process of the job with the code; never returns.
[[noreturn]] void Abort(int code);

double Wtime();

void Broadcast(void* data, std::size_t bytes, int root);

// A buffer of the root that a broadcast copies to every process.
struct BufferPiece {
  void* data;
  std::size_t bytes;
};
// The pieces in one broadcast, one after another through scratch, so that
// the processes meet once rather than once a piece. Every process passes
// pieces of the same sizes.
void BroadcastTogether(std::span<const BufferPiece> pieces, std::vector<std::byte>& scratch,
                       int root);

// Element-wise reductions over all processes; the result lands on every
// process (AllReduce) or on the root only (Reduce).
void AllReduceSum(double* values, std::size_t count);
void AllReduceSum(std::int64_t* values, std::size_t count);
void AllReduceMax(double* values, std::size_t count);
void AllReduceMin(double* values, std::size_t count);
void AllReduceMax(int* values, std::size_t count);
void ReduceSum(double* values, std::size_t count, int root);
void ReduceMax(double* values, std::size_t count, int root);

// Blocking point-to-point messages in the world communicator. Without MPI
// there is no other process to talk to: they do nothing.
void Send(const double* data, std::size_t count, int peer, int tag);
void Receive(double* data, std::size_t count, int peer, int tag);
// Receives the next message from peer with the tag, of at most capacity
// doubles, and returns how many it held.
std::size_t ReceiveUpTo(double* data, std::size_t capacity, int peer, int tag);
// Whether a message from peer with the tag has come and waits to be received.
bool Arrived(int peer, int tag);

// The point-to-point messages (each piece of a long one) and their bytes
// that this process has sent since it started; collectives are not
// counted. Benchmarks take the difference over what they time.
struct Traffic {
  std::uint64_t messages = 0, bytes = 0;
};
Traffic SentSoFar();

// Non-blocking messages posted into a list whose request handles stay inside
// the layer. Buffers must stay untouched until WaitAll has returned; a list
// destroyed with messages still pending cancels them (an error path only).
class RequestList {
 public:
  RequestList();
  ~RequestList();
  RequestList(const RequestList&) = delete;
  RequestList& operator=(const RequestList&) = delete;

  void PostSend(const double* data, std::size_t count, int peer, int tag);
  void PostReceive(double* data, std::size_t count, int peer, int tag);
  void PostSend(const int* data, std::size_t count, int peer, int tag);
  void PostReceive(int* data, std::size_t count, int peer, int tag);
  // Reductions in place over all processes, in flight with the messages:
  // the values hold the result once WaitAll has returned. Every process
  // posts the same reductions in the same order.
  void PostAllReduceMax(double* values, std::size_t count);
  void PostAllReduceSum(std::int64_t* values, std::size_t count);
  std::size_t Pending() const;
  // Completes every posted message and empties the list.
  void WaitAll();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Combines count records of inout with those of in, record by record.
using RecordCombine = void (*)(const void* in, void* inout, int count);

// Reduces count records of recordDoubles doubles each onto root, through a
// derived record type and the combination as a commutative user operation.
// Only root's result is written; without MPI it is a copy of the records.
void ReduceRecords(const double* records, double* result, std::size_t count, int recordDoubles,
                   RecordCombine combine, int root);

// A file opened together by every process: read with MPI-IO, written by
// each process through a descriptor of its own (without MPI a plain file).
// Every operation reports whether it fully succeeded on this process, so
// that callers agree on a failure and raise the read or write error of
// their file kind.
class SharedFile {
 public:
  enum class Mode {
    kReadOnly,
    // Created when missing, emptied when present.
    kCreateWrite
  };

  SharedFile();
  // A file still open (a failure's way out) is closed without checking: a
  // file written, always; a file read, in a job of one process, and with
  // several it is left open, since its close is collective and the others
  // may not come.
  ~SharedFile();
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  // Collective; true only when every process opened the file. A file to
  // write is created and emptied by process 0 before the others open it.
  bool Open(const std::string& path, Mode mode);
  // After an Open to read that failed: whether this process, or any, had no
  // room for the buffers the library takes to open a file (OpenMemory
  // bytes), which are tried before the library's open, where a failed
  // allocation would end the job without a word of what.
  bool ShortOfMemory() const;
  bool ShortOfMemoryAnywhere() const;
  static std::size_t OpenMemory();
  // Explicit byte offsets from the start of the file; true only when every
  // byte was read or written.
  bool ReadAt(std::int64_t offset, void* data, std::size_t bytes);
  bool WriteAt(std::int64_t offset, const void* data, std::size_t bytes);
  // What this process wrote reaches the disk (a file written).
  bool Sync();
  // Collective for a file read; a file written closes on each process by
  // itself, its close checked (a full disk may show only there).
  bool Close();
  bool IsOpen() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace Parallel
