// Preloaded into a program under test (LD_PRELOAD): an event at a named
// point of one process. Nothing in the program knows of it, and only the
// programs (kalmo...) take events, not the launcher that started them.
//
// Allocations that fail from a point on, as where memory runs short there:
//   KALMO_FAIL_RANK   the process whose allocations fail: its rank under
//                     Open MPI or MPICH, 0 without a launcher;
//   KALMO_FAIL_AFTER  the end of a file's name: allocations fail once the
//                     process has opened such a file as KALMO_FAIL_OPENED
//                     says;
//   KALMO_FAIL_OPENED "read" (by default): opened to be read only, as an
//                     input; "write": opened to be written, as an output's
//                     temporary;
//   KALMO_FAIL_BYTES  the smallest allocation that fails (1024 by default;
//                     "file": the size of the file that named the point);
//   KALMO_FAIL_COUNT  how many fail (1 by default).
// Only operator new fails: what the C library allocates for itself (a
// stream's buffer) passes, as memory that runs short spares it too.
//
// A signal that comes as the process writes a text to a file (a log entry),
// once, on every process (the launcher's way of handing a signal on):
//   KALMO_SIGNAL_AT   the text;
//   KALMO_SIGNAL      the signal's number.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace {

// Whether this process is one of the programs.
bool Program() {
  static const bool program = std::strncmp(program_invocation_short_name, "kalmo", 5) == 0;
  return program;
}

std::atomic<bool> g_armed{false};
std::atomic<long> g_failuresLeft{0};
std::atomic<long> g_smallestFailing{0};

long Setting(const char* name, long otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtol(value, nullptr, 10) : otherwise;
}

long Rank() {
  for (const char* name : {"OMPI_COMM_WORLD_RANK", "PMI_RANK"})
    if (const char* value = std::getenv(name)) return std::strtol(value, nullptr, 10);
  return 0;
}

// Whether an open to read only (or else to write) is the one that arms.
bool ArmsOnReading() {
  static const bool reading = [] {
    const char* opened = std::getenv("KALMO_FAIL_OPENED");
    return !opened || std::strcmp(opened, "write") != 0;
  }();
  return reading;
}

// The process opens a file: the point where its allocations begin to fail,
// where the file and the way it is opened are the named ones and this the
// process.
void Opened(const char* path, bool reading) {
  const char* point = std::getenv("KALMO_FAIL_AFTER");
  if (reading != ArmsOnReading() || !path || !point || g_armed.load() || !Program()) return;
  const std::size_t length = std::strlen(path), pointLength = std::strlen(point);
  if (length < pointLength || std::strcmp(path + length - pointLength, point) != 0) return;
  if (Rank() != Setting("KALMO_FAIL_RANK", 0)) return;
  g_failuresLeft.store(Setting("KALMO_FAIL_COUNT", 1));
  struct stat about {};
  const char* bytes = std::getenv("KALMO_FAIL_BYTES");
  g_smallestFailing.store(bytes && std::strcmp(bytes, "file") == 0 && stat(path, &about) == 0
                              ? static_cast<long>(about.st_size)
                              : Setting("KALMO_FAIL_BYTES", 1024));
  g_armed.store(true);
}

// Read only: "r" without "+", as O_RDONLY.
bool ReadingMode(const char* mode) { return mode && mode[0] == 'r' && !std::strchr(mode, '+'); }
bool ReadingFlags(int flags) { return (flags & O_ACCMODE) == O_RDONLY; }

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void* Allocate(std::size_t bytes) {
  if (g_armed.load() && bytes >= static_cast<std::size_t>(g_smallestFailing.load()) &&
      g_failuresLeft.fetch_sub(1) > 0)
    throw std::bad_alloc();
  if (void* p = std::malloc(bytes ? bytes : 1)) return p;
  throw std::bad_alloc();
}

std::atomic<bool> g_signalled{false};

// The process writes: the point of the signal where the bytes hold its
// text. The handler runs before the write goes on.
void Writing(const void* bytes, std::size_t count) {
  const char* text = std::getenv("KALMO_SIGNAL_AT");
  if (!text || !*text || g_signalled.load() || !Program()) return;
  const std::string_view written(static_cast<const char*>(bytes), count);
  if (written.find(text) == std::string_view::npos || g_signalled.exchange(true)) return;
  std::raise(static_cast<int>(Setting("KALMO_SIGNAL", SIGTERM)));
}

// A disk that fills or gives out under one file of one process: from a
// named write to the file on, every write to it fails, and none of its bytes
// reach the file. The file is found by the name its descriptor shows
// (/proc/self/fd), so that a file the program opened before any setting
// counts too. Only writes the program makes through the C library's write
// and writev count, as a C++ file stream makes them (not those of stdio,
// whose own writes the library makes inside itself):
//   KALMO_FAIL_WRITE_FILE   the end of the file's name;
//   KALMO_FAIL_WRITE_AT     the text of the first write that fails (a log
//                           entry, which the log writes at once), or else
//   KALMO_FAIL_WRITE_NTH    its number among the writes to the file (1 by
//                           default);
//   KALMO_FAIL_WRITE_ERRNO  "ENOSPC" (by default) or "EIO";
//   KALMO_FAIL_RANK         the process, as above.
std::atomic<bool> g_writeFailing{false};
std::atomic<long> g_writesToTheFile{0};

bool WritesTheFile(int fd) {
  const char* point = std::getenv("KALMO_FAIL_WRITE_FILE");
  if (!point || !*point || !Program() || Rank() != Setting("KALMO_FAIL_RANK", 0)) return false;
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  const auto pointLength = static_cast<ssize_t>(std::strlen(point));
  return length >= pointLength && std::memcmp(path + length - pointLength, point,
                                              static_cast<std::size_t>(pointLength)) == 0;
}

// Whether this write fails; errno is then the failure's.
bool WriteFails(int fd, const struct iovec* parts, int count) {
  if (!WritesTheFile(fd)) return false;
  const long nth = g_writesToTheFile.fetch_add(1) + 1;
  if (!g_writeFailing.load()) {
    const char* text = std::getenv("KALMO_FAIL_WRITE_AT");
    bool reached = false;
    if (text && *text) {
      for (int i = 0; i < count && !reached; ++i)
        reached = std::string_view(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len)
                      .find(text) != std::string_view::npos;
    } else {
      reached = nth == Setting("KALMO_FAIL_WRITE_NTH", 1);
    }
    if (!reached) return false;
    g_writeFailing.store(true);
  }
  const char* error = std::getenv("KALMO_FAIL_WRITE_ERRNO");
  errno = error && std::strcmp(error, "EIO") == 0 ? EIO : ENOSPC;
  return true;
}

// The mode of an open that creates, else 0.
mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

}  // namespace

void* operator new(std::size_t bytes) { return Allocate(bytes); }
void* operator new[](std::size_t bytes) { return Allocate(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

extern "C" {

FILE* fopen(const char* path, const char* mode) {
  static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
  Opened(path, ReadingMode(mode));
  return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen64");
  Opened(path, ReadingMode(mode));
  return next(path, mode);
}

int open(const char* path, int flags, ...) {
  static const auto next = Next<int (*)(const char*, int, ...)>("open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  Opened(path, ReadingFlags(flags));
  return next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static const auto next = Next<int (*)(const char*, int, ...)>("open64");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  Opened(path, ReadingFlags(flags));
  return next(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  Opened(path, ReadingFlags(flags));
  return next(directory, path, flags, mode);
}

ssize_t write(int fd, const void* bytes, std::size_t count) {
  static const auto next = Next<ssize_t (*)(int, const void*, std::size_t)>("write");
  const struct iovec whole = {const_cast<void*>(bytes), count};
  if (WriteFails(fd, &whole, 1)) return -1;
  Writing(bytes, count);
  return next(fd, bytes, count);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  static const auto next = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  if (WriteFails(fd, parts, count)) return -1;
  for (int i = 0; i < count; ++i) Writing(parts[i].iov_base, parts[i].iov_len);
  return next(fd, parts, count);
}

}  // extern "C"
