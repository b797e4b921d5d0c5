// The process layer in its three flavours; KALMO_WITH_MPI selects MPI.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "framework/parallel.h"

#ifdef KALMO_WITH_MPI
#include <mpi.h>
#include <sys/mman.h>
#ifdef OPEN_MPI
#include <sched.h>
#else
#include <sys/prctl.h>

#include <csignal>
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KALMO_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALMO_LEAK_CHECKED 1
#endif
#endif
#if KALMO_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif
#endif

#if defined(KALMO_WITH_MPI) && defined(OPEN_MPI) && KALMO_LEAK_CHECKED
// Open MPI keeps more to the end of the process than what its start and end
// make (OutsideLeakCheck, below): its choice of a file plug-in at each file
// opened, and what its progress thread makes. The report knows them by the
// library frames that called its plug-ins, which the fast unwinder does not
// reach through them; the full one costs the checked run little.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:mca_io_base_file_select\nleak:libevent_core\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace Parallel {

#ifdef KALMO_WITH_MPI

namespace {
bool g_initialisedHere = false;

// Large buffers travel in pieces: MPI counts are ints.
constexpr std::size_t kMaxChunk = 1u << 30;

std::atomic<std::uint64_t> g_sentMessages{0}, g_sentBytes{0};

void CountSent(std::size_t bytes) {
  g_sentMessages.fetch_add(1, std::memory_order_relaxed);
  g_sentBytes.fetch_add(bytes, std::memory_order_relaxed);
}

template <typename T>
void AllReduce(T* values, std::size_t count, MPI_Datatype type, MPI_Op op) {
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(count - done, kMaxChunk / sizeof(T));
    MPI_Allreduce(MPI_IN_PLACE, values + done, static_cast<int>(n), type, op, MPI_COMM_WORLD);
    done += n;
  }
}

#ifdef OPEN_MPI
// A process that waits at an exchange polls on its core. Where the job's
// processes on this machine are as many as the cores they may use, other
// load puts two of them on one core, and a spinning waiter then takes the
// core from the process it waits for: Open MPI is asked to yield between
// polls, as mpirun does where it starts more processes than slots. A
// smaller job keeps its cores, which yielding would hand to other jobs.
// A user's own setting is kept.
void YieldWhereTheJobFillsTheCores() {
  const char* local = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE");
  cpu_set_t cores;
  if (!local || sched_getaffinity(0, sizeof cores, &cores) != 0) return;
  if (std::atoi(local) >= CPU_COUNT(&cores)) setenv("OMPI_MCA_mpi_yield_when_idle", "1", 0);
}

// Open MPI's own file layer, at every collective open, takes a semaphore
// named after the file's name in /dev/shm, machine-wide. A job killed
// during an open leaves it taken, and every later job that writes a file of
// that name, in any folder, waits for it for ever. ROMIO, the other layer,
// opens nothing of the kind; only offsets are written here, so the two
// write the same bytes. A user's own setting is kept.
void OpenFilesWithoutNamedSemaphores() { setenv("OMPI_MCA_io", "^ompio", 0); }
#else
// MPICH's launcher starts each process from a proxy, its parent, that hands
// it the socket named in PMI_FD. On a loaded machine the launcher, ending a
// job at an abort, now and then killed the proxy before the proxy had ended
// its processes: those that waited at an exchange polled on for ever, and
// the launcher waited for them. A process of such a job ends with its proxy.
void EndWithTheLaunchersProxy() {
  if (std::getenv("PMI_FD")) prctl(PR_SET_PDEATHSIG, SIGKILL);
}
#endif

// What the MPI library keeps of its start and end until the process ends
// (its plug-ins' tables, the machine's topology) is no leak of the program:
// a checked build's leak report leaves it out, and so names the program's
// own alone.
template <typename Call>
void OutsideLeakCheck(Call call) {
#if KALMO_LEAK_CHECKED
  __lsan::ScopedDisabler library;
#endif
  call();
}
}  // namespace

bool Enabled() { return true; }

void Init(int* argc, char*** argv) {
  int running = 0;
  MPI_Initialized(&running);
  if (!running) {
#ifdef OPEN_MPI
    YieldWhereTheJobFillsTheCores();
    OpenFilesWithoutNamedSemaphores();
#else
    EndWithTheLaunchersProxy();
#endif
    OutsideLeakCheck([&] { MPI_Init(argc, argv); });
    g_initialisedHere = true;
  }
}

void Finalize() {
  int finished = 0;
  MPI_Finalized(&finished);
  if (g_initialisedHere && !finished) OutsideLeakCheck([] { MPI_Finalize(); });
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

namespace {
// Where each launcher names the process and the job's size for it.
#ifdef OPEN_MPI
constexpr const char* kLaunchedRankVariable = "OMPI_COMM_WORLD_RANK";
constexpr const char* kLaunchedSizeVariable = "OMPI_COMM_WORLD_SIZE";
#else
constexpr const char* kLaunchedRankVariable = "PMI_RANK";
constexpr const char* kLaunchedSizeVariable = "PMI_SIZE";
#endif

int FromEnvironment(const char* variable, int otherwise) {
  const char* value = std::getenv(variable);
  return value && *value ? std::atoi(value) : otherwise;
}
}  // namespace

int LaunchedRank() { return FromEnvironment(kLaunchedRankVariable, 0); }
int LaunchedSize() { return FromEnvironment(kLaunchedSizeVariable, 1); }

void Barrier() { MPI_Barrier(MPI_COMM_WORLD); }

void Abort(int code) {
  // Alone, a process has no other to stop: it ends as at its normal end,
  // with the code. MPICH's launcher reported the abort of a job of one
  // process, about once in 150 on a loaded machine, with 1; Open MPI's
  // abort, which writes a text of its own, ended a process out of memory
  // with 2.
  if (IsInitialised() && Size() == 1) {
    Finalize();
    std::exit(code);
  }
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
  MPI_Reduce(values, result.data(), static_cast<int>(count), MPI_DOUBLE, MPI_SUM, root,
             MPI_COMM_WORLD);
  if (Rank() == root) std::copy(result.begin(), result.end(), values);
}

void ReduceMax(double* values, std::size_t count, int root) {
  std::vector<double> result(Rank() == root ? count : 0);
  MPI_Reduce(values, result.data(), static_cast<int>(count), MPI_DOUBLE, MPI_MAX, root,
             MPI_COMM_WORLD);
  if (Rank() == root) std::copy(result.begin(), result.end(), values);
}

namespace {
// Messages travel in pieces of at most kMaxChunk bytes; both sides cut a
// message of the same length into the same pieces, so they still match.
template <typename T, typename Post>
void InPieces(T* data, std::size_t count, Post post) {
  const std::size_t piece = kMaxChunk / sizeof(T);
  std::size_t done = 0;
  do {
    const std::size_t n = std::min(count - done, piece);
    post(data + done, static_cast<int>(n));
    done += n;
  } while (done < count);
}
}  // namespace

void Send(const double* data, std::size_t count, int peer, int tag) {
  InPieces(data, count, [&](const double* p, int n) {
    CountSent(static_cast<std::size_t>(n) * sizeof(double));
    MPI_Send(p, n, MPI_DOUBLE, peer, tag, MPI_COMM_WORLD);
  });
}

void Receive(double* data, std::size_t count, int peer, int tag) {
  InPieces(data, count, [&](double* p, int n) {
    MPI_Recv(p, n, MPI_DOUBLE, peer, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  });
}

std::size_t ReceiveUpTo(double* data, std::size_t capacity, int peer, int tag) {
  // A sender cuts a longer message into pieces of this size.
  const std::size_t n = std::min(capacity, kMaxChunk / sizeof(double));
  MPI_Status status;
  MPI_Recv(data, static_cast<int>(n), MPI_DOUBLE, peer, tag, MPI_COMM_WORLD, &status);
  int received = 0;
  MPI_Get_count(&status, MPI_DOUBLE, &received);
  return static_cast<std::size_t>(received);
}

bool Arrived(int peer, int tag) {
  int found = 0;
  MPI_Iprobe(peer, tag, MPI_COMM_WORLD, &found, MPI_STATUS_IGNORE);
  return found != 0;
}

Traffic SentSoFar() {
  return {g_sentMessages.load(std::memory_order_relaxed),
          g_sentBytes.load(std::memory_order_relaxed)};
}

struct RequestList::Impl {
  std::vector<MPI_Request> requests;

  template <bool kSend, typename T>
  void Post(T* data, std::size_t count, int peer, int tag, MPI_Datatype type) {
    InPieces(data, count, [&](T* p, int n) {
      MPI_Request r;
      if constexpr (kSend) {
        CountSent(static_cast<std::size_t>(n) * sizeof(T));
        MPI_Isend(p, n, type, peer, tag, MPI_COMM_WORLD, &r);
      } else {
        MPI_Irecv(p, n, type, peer, tag, MPI_COMM_WORLD, &r);
      }
      requests.push_back(r);
    });
  }

  template <typename T>
  void PostReduce(T* values, std::size_t count, MPI_Datatype type, MPI_Op op) {
    for (std::size_t done = 0; done < count;) {
      const std::size_t n = std::min(count - done, kMaxChunk / sizeof(T));
      MPI_Request r;
      MPI_Iallreduce(MPI_IN_PLACE, values + done, static_cast<int>(n), type, op, MPI_COMM_WORLD,
                     &r);
      requests.push_back(r);
      done += n;
    }
  }
};

RequestList::RequestList() : impl_(std::make_unique<Impl>()) {}

RequestList::~RequestList() {
  int finished = 1;
  if (IsInitialised()) MPI_Finalized(&finished);
  if (finished) return;
  for (MPI_Request& r : impl_->requests) {
    if (r == MPI_REQUEST_NULL) continue;
    MPI_Cancel(&r);
    MPI_Request_free(&r);
  }
}

void RequestList::PostSend(const double* d, std::size_t n, int peer, int tag) {
  impl_->Post<true>(d, n, peer, tag, MPI_DOUBLE);
}
void RequestList::PostReceive(double* d, std::size_t n, int peer, int tag) {
  impl_->Post<false>(d, n, peer, tag, MPI_DOUBLE);
}
void RequestList::PostSend(const int* d, std::size_t n, int peer, int tag) {
  impl_->Post<true>(d, n, peer, tag, MPI_INT);
}
void RequestList::PostReceive(int* d, std::size_t n, int peer, int tag) {
  impl_->Post<false>(d, n, peer, tag, MPI_INT);
}
void RequestList::PostAllReduceMax(double* v, std::size_t n) {
  impl_->PostReduce(v, n, MPI_DOUBLE, MPI_MAX);
}
void RequestList::PostAllReduceSum(std::int64_t* v, std::size_t n) {
  impl_->PostReduce(v, n, MPI_INT64_T, MPI_SUM);
}
std::size_t RequestList::Pending() const { return impl_->requests.size(); }

void RequestList::WaitAll() {
  auto& r = impl_->requests;
  if (!r.empty()) MPI_Waitall(static_cast<int>(r.size()), r.data(), MPI_STATUSES_IGNORE);
  r.clear();
}

namespace {
// The user operation has no context argument: the combination of the one
// reduction in flight (collectives run on the main thread only).
RecordCombine g_combine = nullptr;

void CombineRecords(void* in, void* inout, int* count, MPI_Datatype*) {
  g_combine(in, inout, *count);
}
}  // namespace

void ReduceRecords(const double* records, double* result, std::size_t count, int recordDoubles,
                   RecordCombine combine, int root) {
  MPI_Datatype record;
  MPI_Type_contiguous(recordDoubles, MPI_DOUBLE, &record);
  MPI_Type_commit(&record);
  MPI_Op op;
  MPI_Op_create(&CombineRecords, 1, &op);
  g_combine = combine;
  MPI_Reduce(records, result, static_cast<int>(count), record, op, root, MPI_COMM_WORLD);
  g_combine = nullptr;
  MPI_Op_free(&op);
  MPI_Type_free(&record);
}

struct SharedFile::Impl {
  // A file read together.
  MPI_File file = MPI_FILE_NULL;
  // A file written together: this process's own descriptor of it.
  int fd = -1;
  // The open failed for want of memory here, or on some process.
  bool shortHere = false, shortAnywhere = false;
};

namespace {
// ROMIO, the file layer of both libraries here, takes a buffer for
// collective reads and writes at every open (16 MiB unless told), which the
// independent reads and writes at offsets here never use: 1 MiB, known, in
// its place. Where it cannot have it, it ends the job with "Out of memory".
constexpr std::size_t kCollectiveBuffer = std::size_t{1} << 20;
// The open's own small allocations beside it.
constexpr std::size_t kOpenOverhead = std::size_t{256} << 10;

// Whether the open's buffers can be had now, as memory the process does not
// yet hold: the room, mapped and given back, is there for the library's own
// allocations, which follow at once, wherever the allocator takes them from.
bool RoomToOpen() {
  const std::size_t bytes = SharedFile::OpenMemory();
  void* room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) return false;
  munmap(room, bytes);
  return true;
}
}  // namespace

std::size_t SharedFile::OpenMemory() { return kCollectiveBuffer + kOpenOverhead; }

SharedFile::SharedFile() : impl_(std::make_unique<Impl>()) {}

SharedFile::~SharedFile() {
  // Still open here only on a failure's way out, which another process may
  // not take: the close of a file read together, collective, would wait for
  // it for ever, and the handle is left to the end of the job, which the
  // failure brings. A descriptor of this process's own closes by itself.
  if (impl_->fd >= 0) close(impl_->fd);
  if (impl_->file != MPI_FILE_NULL && Size() == 1) MPI_File_close(&impl_->file);
}

namespace {
// Every process learns of a failure anywhere, so that all go on together.
bool FailedOnAnyProcess(bool failed) {
  int flag = failed ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &flag, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return flag != 0;
}

// A file written together is written by each process through a descriptor
// of its own, so that each process sees the failure of every write, flush
// and close of its part: the MPI library's close drops its errors under
// Open MPI, and where the close of the file it creates fails on process 0
// (ROMIO), that process leaves the open while the others go on in it.
// Process 0 creates and empties the file before any other opens it.
int OpenToWrite(const std::string& path) {
  const bool first = Rank() == 0;
  int fd = first ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666) : -1;
  if (FailedOnAnyProcess(first && fd < 0)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  if (!first) fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (FailedOnAnyProcess(fd < 0)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

bool SharedFile::Open(const std::string& path, Mode mode) {
  if (mode == Mode::kCreateWrite) {
    impl_->fd = OpenToWrite(path);
    return impl_->fd >= 0;
  }
  auto failedAnywhere = FailedOnAnyProcess;
  impl_->shortHere = !RoomToOpen();
  impl_->shortAnywhere = failedAnywhere(impl_->shortHere);
  if (impl_->shortAnywhere) return false;
  MPI_Info hints;
  MPI_Info_create(&hints);
  MPI_Info_set(hints, "cb_buffer_size", std::to_string(kCollectiveBuffer).c_str());
  const bool opened = MPI_File_open(MPI_COMM_WORLD, path.c_str(), MPI_MODE_RDONLY, hints,
                                    &impl_->file) == MPI_SUCCESS;
  MPI_Info_free(&hints);
  if (failedAnywhere(!opened)) {
    // A handle that only some processes hold cannot be closed together;
    // it is left to the end of the process.
    impl_->file = MPI_FILE_NULL;
    return false;
  }
  return true;
}

bool SharedFile::ReadAt(std::int64_t offset, void* data, std::size_t bytes) {
  if (impl_->file == MPI_FILE_NULL) return false;
  bool ok = true;
  InPieces(static_cast<char*>(data), bytes, [&](char* p, int n) {
    if (!ok) return;
    MPI_Status status;
    int got = 0;
    ok = MPI_File_read_at(impl_->file, offset + (p - static_cast<char*>(data)), p, n, MPI_BYTE,
                          &status) == MPI_SUCCESS &&
         MPI_Get_count(&status, MPI_BYTE, &got) == MPI_SUCCESS && got == n;
  });
  return ok;
}

bool SharedFile::WriteAt(std::int64_t offset, const void* data, std::size_t bytes) {
  if (impl_->fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t put = pwrite(impl_->fd, p, bytes, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    bytes -= static_cast<std::size_t>(put);
    offset += put;
  }
  return true;
}

bool SharedFile::Sync() { return impl_->fd >= 0 && fsync(impl_->fd) == 0; }

bool SharedFile::Close() {
  if (impl_->fd >= 0) return close(std::exchange(impl_->fd, -1)) == 0;
  if (impl_->file == MPI_FILE_NULL) return false;
  return MPI_File_close(&impl_->file) == MPI_SUCCESS;
}

bool SharedFile::IsOpen() const { return impl_->fd >= 0 || impl_->file != MPI_FILE_NULL; }

bool SharedFile::ShortOfMemory() const { return impl_->shortHere; }
bool SharedFile::ShortOfMemoryAnywhere() const { return impl_->shortAnywhere; }

#else  // one process, no MPI

bool Enabled() { return false; }
void Init(int*, char***) {}
void Finalize() {}
bool IsInitialised() { return false; }
int Rank() { return 0; }
int Size() { return 1; }
int LaunchedRank() { return 0; }
int LaunchedSize() { return 1; }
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
void ReduceMax(double*, std::size_t, int) {}

void Send(const double*, std::size_t, int, int) {}
void Receive(double*, std::size_t, int, int) {}
std::size_t ReceiveUpTo(double*, std::size_t, int, int) { return 0; }
bool Arrived(int, int) { return false; }
Traffic SentSoFar() { return {}; }

struct RequestList::Impl {};
RequestList::RequestList() : impl_(std::make_unique<Impl>()) {}
RequestList::~RequestList() = default;
void RequestList::PostSend(const double*, std::size_t, int, int) {}
void RequestList::PostReceive(double*, std::size_t, int, int) {}
void RequestList::PostSend(const int*, std::size_t, int, int) {}
void RequestList::PostReceive(int*, std::size_t, int, int) {}
void RequestList::PostAllReduceMax(double*, std::size_t) {}
void RequestList::PostAllReduceSum(std::int64_t*, std::size_t) {}
std::size_t RequestList::Pending() const { return 0; }
void RequestList::WaitAll() {}

void ReduceRecords(const double* records, double* result, std::size_t count, int recordDoubles,
                   RecordCombine, int) {
  std::copy(records, records + count * static_cast<std::size_t>(recordDoubles), result);
}

struct SharedFile::Impl {
  std::FILE* file = nullptr;
  bool shortOfMemory = false;
};

SharedFile::SharedFile() : impl_(std::make_unique<Impl>()) {}

SharedFile::~SharedFile() {
  if (impl_->file) std::fclose(impl_->file);
}

bool SharedFile::Open(const std::string& path, Mode mode) {
  impl_->file = std::fopen(path.c_str(), mode == Mode::kReadOnly ? "rb" : "wb");
  impl_->shortOfMemory = !impl_->file && errno == ENOMEM;
  return impl_->file != nullptr;
}

bool SharedFile::ReadAt(std::int64_t offset, void* data, std::size_t bytes) {
  return impl_->file && fseeko(impl_->file, offset, SEEK_SET) == 0 &&
         std::fread(data, 1, bytes, impl_->file) == bytes;
}

bool SharedFile::WriteAt(std::int64_t offset, const void* data, std::size_t bytes) {
  return impl_->file && fseeko(impl_->file, offset, SEEK_SET) == 0 &&
         std::fwrite(data, 1, bytes, impl_->file) == bytes;
}

bool SharedFile::Sync() {
  return impl_->file && std::fflush(impl_->file) == 0 && fsync(fileno(impl_->file)) == 0;
}

bool SharedFile::Close() {
  if (!impl_->file) return false;
  const bool ok = std::fclose(impl_->file) == 0;
  impl_->file = nullptr;
  return ok;
}

bool SharedFile::IsOpen() const { return impl_->file != nullptr; }

bool SharedFile::ShortOfMemory() const { return impl_->shortOfMemory; }
bool SharedFile::ShortOfMemoryAnywhere() const { return impl_->shortOfMemory; }
// The stream's buffer.
std::size_t SharedFile::OpenMemory() { return BUFSIZ; }

#endif

void BroadcastTogether(std::span<const BufferPiece> pieces, std::vector<std::byte>& scratch,
                       int root) {
  if (Size() <= 1) return;
  std::size_t total = 0;
  for (const BufferPiece& p : pieces) total += p.bytes;
  scratch.resize(total);
  const bool sends = Rank() == root;
  std::size_t at = 0;
  if (sends)
    for (const BufferPiece& p : pieces) {
      if (p.bytes > 0) std::memcpy(scratch.data() + at, p.data, p.bytes);
      at += p.bytes;
    }
  Broadcast(scratch.data(), total, root);
  if (sends) return;
  for (const BufferPiece& p : pieces) {
    if (p.bytes > 0) std::memcpy(p.data, scratch.data() + at, p.bytes);
    at += p.bytes;
  }
}

}  // namespace Parallel
