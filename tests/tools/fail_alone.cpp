// Preloaded into the processes of a job (LD_PRELOAD), makes one process fail
// alone at a named point: once the process of rank KALMO_FAIL_RANK has
// opened a file whose path ends with KALMO_FAIL_AFTER, its next operator new
// of KALMO_FAIL_BYTES or more (1 KiB unless given) throws std::bad_alloc,
// once. The rank is the one the launcher names (Open MPI or MPICH).

#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A chosen process moves one way, from kWaiting to kArmed to kDone, so the failure cannot come
// twice. kOff is final for the others.
enum Phase { kWaiting, kArmed, kDone, kOff };
// -1 means that the environment has not been read yet; every real phase is 0 or more.
std::atomic<int> g_state{-1};
std::size_t g_bytes = 1024;
const char* g_after = nullptr;

int CurrentPhase() {
  int s = g_state.load(std::memory_order_acquire);
  if (s >= 0) return s;
  const char* after = std::getenv("KALMO_FAIL_AFTER");
  const char* rank = std::getenv("OMPI_COMM_WORLD_RANK");
  if (!rank) rank = std::getenv("PMI_RANK");
  const char* wanted = std::getenv("KALMO_FAIL_RANK");
  // A missing rank counts as 0 on both sides, so a process started without a launcher is chosen by
  // default. An empty KALMO_FAIL_AFTER switches the failure off, since it would match every path.
  const bool chosen =
      after && *after && std::atoi(rank ? rank : "0") == std::atoi(wanted ? wanted : "0");
  if (const char* bytes = std::getenv("KALMO_FAIL_BYTES"))
    g_bytes = std::strtoull(bytes, nullptr, 10);
  g_after = after;
  s = chosen ? kWaiting : kOff;
  // Stored after g_after, with release, so a thread that loads the phase with acquire also sees
  // the name.
  g_state.store(s, std::memory_order_release);
  return s;
}

void Opened(const char* path) {
  if (!path || CurrentPhase() != kWaiting) return;
  const std::size_t n = std::strlen(path), m = std::strlen(g_after);
  // Compares the tail: "/run/out.nc" has 11 characters and "out.nc" 6, so the comparison starts at
  // 5. The length test keeps that start inside the path.
  if (n >= m && std::strcmp(path + n - m, g_after) == 0) {
    int waiting = kWaiting;
    g_state.compare_exchange_strong(waiting, kArmed);
  }
}

bool FailsNow(std::size_t bytes) {
  if (bytes < g_bytes || g_state.load(std::memory_order_acquire) != kArmed) return false;
  int armed = kArmed;
  // Only the thread that swaps kArmed for kDone fails; others that come at the same moment
  // allocate as usual.
  return g_state.compare_exchange_strong(armed, kDone);
}

// RTLD_NEXT finds the definition that comes after this library in the search order. Calling the
// function by its name would lead back into the wrapper.
template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = static_cast<mode_t>(va_arg(ap, int));
  va_end(ap);
  static const auto next = Next<int (*)(const char*, int, ...)>("open");
  const int fd = next(path, flags, mode);
  // A failed open does not arm, so a program that merely probes for the file does not trigger the
  // failure.
  if (fd >= 0) Opened(path);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = static_cast<mode_t>(va_arg(ap, int));
  va_end(ap);
  static const auto next = Next<int (*)(const char*, int, ...)>("open64");
  const int fd = next(path, flags, mode);
  if (fd >= 0) Opened(path);
  return fd;
}

int openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = static_cast<mode_t>(va_arg(ap, int));
  va_end(ap);
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  const int fd = next(dir, path, flags, mode);
  if (fd >= 0) Opened(path);
  return fd;
}

// Wrapped on its own because the C library's fopen does not pass through the replaced open.
FILE* fopen(const char* path, const char* mode) {
  static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
  FILE* f = next(path, mode);
  if (f) Opened(path);
  return f;
}

FILE* fopen64(const char* path, const char* mode) {
  static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen64");
  FILE* f = next(path, mode);
  if (f) Opened(path);
  return f;
}

}  // extern "C"

void* operator new(std::size_t bytes) {
  if (FailsNow(bytes)) throw std::bad_alloc();
  // malloc(0) may return null, while operator new must return a valid pointer, so zero bytes
  // become one.
  if (void* p = std::malloc(bytes ? bytes : 1)) return p;
  throw std::bad_alloc();
}

void* operator new[](std::size_t bytes) { return ::operator new(bytes); }

// Uses up the same single failure, but reports it as a null pointer because this form may not
// throw.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  if (FailsNow(bytes)) return nullptr;
  return std::malloc(bytes ? bytes : 1);
}

void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept {
  return ::operator new(bytes, tag);
}

// Memory from the operators above comes from malloc, so each form of delete must hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
