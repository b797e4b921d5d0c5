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
// Only an open that succeeds is the point. Only operator new fails: what
// the C library allocates for itself (a stream's buffer) passes, as memory
// that runs short spares it too.
//
// A signal that comes as the process writes a text to a file (a log entry),
// once, on every process (the launcher's way of handing a signal on):
//   KALMO_SIGNAL_AT   the text;
//   KALMO_SIGNAL      the signal's number.
//
// A call on a named file that fails on one process, as where the disk or
// the file system gives out there (the call itself is made: a failed close
// still frees its descriptor):
//   KALMO_FAIL_CALL   "open" (an open to read of the file, as where the
//                     node cannot read it; the open is not made), "close"
//                     (close or fclose of a descriptor opened on
//                     the file, by the program or its MPI library), "fsync"
//                     (fsync or fdatasync of one), "rename" (the file as
//                     the old or the new name; the rename is not made),
//                     "write" (write or writev to one, as a C++ file stream
//                     makes them; the bytes do not reach the file);
//   KALMO_FAIL_FILE   the end of the file's name;
//   KALMO_FAIL_NTH    which such call fails, counted on that process (1 by
//                     default): the n-th only, but of writes the n-th and
//                     every later one, as on a disk that filled;
//   KALMO_FAIL_AT     of writes only, in place of KALMO_FAIL_NTH: the first
//                     that fails is the one whose bytes hold this text (a
//                     log entry, which the log writes at once);
//   KALMO_FAIL_ERRNO  the error, "EIO" (by default), "ENOSPC", "EACCES" or
//                     "ENOENT";
//   KALMO_FAIL_RANK   the process, as above.
//
// An open held at a named point, on every process, as a slow or hung file
// system holds it, where the file itself must stay a plain file:
//   KALMO_HOLD_FILE   the end of a file's name: each open of such a file (to
//                     read or to write) first opens KALMO_HOLD_PIPE to read
//                     and waits there, in the kernel, until the test opens
//                     the pipe to write and closes it; then the open is
//                     made. A signal's handler interrupts the wait, which
//                     then starts anew. A byte written to the pipe ends
//                     the holding: later opens go on at once.
//   KALMO_HOLD_PIPE   a named pipe.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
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

// The mode of an open that creates, else 0.
mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

// --- Calls on a named file that fail ---------------------------------------

enum class Call { kNone, kOpen, kClose, kFsync, kRename, kWrite };

Call FailingCall() {
  static const Call call = [] {
    const char* name = std::getenv("KALMO_FAIL_CALL");
    if (!name || !Program()) return Call::kNone;
    if (std::strcmp(name, "open") == 0) return Call::kOpen;
    if (std::strcmp(name, "close") == 0) return Call::kClose;
    if (std::strcmp(name, "fsync") == 0) return Call::kFsync;
    if (std::strcmp(name, "rename") == 0) return Call::kRename;
    if (std::strcmp(name, "write") == 0) return Call::kWrite;
    return Call::kNone;
  }();
  return call;
}

bool NamesTheFile(const char* path) {
  const char* point = std::getenv("KALMO_FAIL_FILE");
  if (!path || !point || !*point) return false;
  const std::size_t length = std::strlen(path), pointLength = std::strlen(point);
  return length >= pointLength && std::strcmp(path + length - pointLength, point) == 0;
}

// The descriptors open on the named file.
constexpr int kDescriptors = 1 << 16;
std::array<std::atomic<bool>, kDescriptors> g_onTheFile{};
std::atomic<long> g_calls{0};

void Track(int fd, const char* path) {
  if (FailingCall() == Call::kNone || fd < 0 || fd >= kDescriptors) return;
  g_onTheFile[static_cast<std::size_t>(fd)].store(NamesTheFile(path));
}

bool OnTheFile(int fd) {
  return fd >= 0 && fd < kDescriptors && g_onTheFile[static_cast<std::size_t>(fd)].load();
}

std::atomic<bool> g_writesFailing{false};

// Whether the named write is reached: the n-th, or the one whose bytes hold
// the named text.
bool WriteReached(long nth, const struct iovec* parts, int count) {
  const char* text = std::getenv("KALMO_FAIL_AT");
  if (!text || !*text) return nth == Setting("KALMO_FAIL_NTH", 1);
  for (int i = 0; i < count; ++i)
    if (std::string_view(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len)
            .find(text) != std::string_view::npos)
      return true;
  return false;
}

// Whether this call of the named kind is the one that fails (of writes, one
// from the named on); errno is then set to the failure's.
bool FailsNow(Call call, bool onTheFile, const struct iovec* parts = nullptr, int count = 0) {
  if (FailingCall() != call || !onTheFile || Rank() != Setting("KALMO_FAIL_RANK", 0)) return false;
  const long nth = g_calls.fetch_add(1) + 1;
  if (call == Call::kWrite) {
    if (!g_writesFailing.load() && !WriteReached(nth, parts, count)) return false;
    g_writesFailing.store(true);
  } else if (nth != Setting("KALMO_FAIL_NTH", 1)) {
    return false;
  }
  const char* error = std::getenv("KALMO_FAIL_ERRNO");
  errno = !error || !*error || std::strcmp(error, "EIO") == 0 ? EIO
          : std::strcmp(error, "ENOSPC") == 0                 ? ENOSPC
          : std::strcmp(error, "EACCES") == 0                 ? EACCES
          : std::strcmp(error, "ENOENT") == 0                 ? ENOENT
                                                              : EIO;
  return true;
}

// Whether this open to read of the named file is the one that fails.
bool RefusedOpen(const char* path, bool reading) {
  return FailsNow(Call::kOpen, reading && NamesTheFile(path));
}

// --- Opens held at a named point -------------------------------------------

bool Held(const char* path) {
  const char* point = std::getenv("KALMO_HOLD_FILE");
  if (!path || !point || !*point || !Program()) return false;
  const std::size_t length = std::strlen(path), pointLength = std::strlen(point);
  return length >= pointLength && std::strcmp(path + length - pointLength, point) == 0;
}

// Waits in the pipe's open until the test opens it to write, and reads on
// until the test has closed it.
std::atomic<bool> g_released{false};

void HoldAt(const char* path) {
  const char* pipe = std::getenv("KALMO_HOLD_PIPE");
  if (!pipe || g_released.load() || !Held(path)) return;
  static const auto open = Next<int (*)(const char*, int, ...)>("open");
  static const auto read = Next<ssize_t (*)(int, void*, std::size_t)>("read");
  static const auto close = Next<int (*)(int)>("close");
  int fd = -1;
  while ((fd = open(pipe, O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return;
  for (char byte = 0;;) {
    const ssize_t got = read(fd, &byte, 1);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
    if (got > 0) g_released.store(true);
  }
  close(fd);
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
  HoldAt(path);
  if (RefusedOpen(path, ReadingMode(mode))) return nullptr;
  FILE* file = next(path, mode);
  if (file) Opened(path, ReadingMode(mode));
  if (file) Track(fileno(file), path);
  return file;
}

FILE* fopen64(const char* path, const char* mode) {
  static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen64");
  HoldAt(path);
  if (RefusedOpen(path, ReadingMode(mode))) return nullptr;
  FILE* file = next(path, mode);
  if (file) Opened(path, ReadingMode(mode));
  if (file) Track(fileno(file), path);
  return file;
}

int open(const char* path, int flags, ...) {
  static const auto next = Next<int (*)(const char*, int, ...)>("open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  HoldAt(path);
  if (RefusedOpen(path, ReadingFlags(flags))) return -1;
  const int fd = next(path, flags, mode);
  if (fd >= 0) Opened(path, ReadingFlags(flags));
  Track(fd, path);
  return fd;
}

int open64(const char* path, int flags, ...) {
  static const auto next = Next<int (*)(const char*, int, ...)>("open64");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  HoldAt(path);
  if (RefusedOpen(path, ReadingFlags(flags))) return -1;
  const int fd = next(path, flags, mode);
  if (fd >= 0) Opened(path, ReadingFlags(flags));
  Track(fd, path);
  return fd;
}

int openat(int directory, const char* path, int flags, ...) {
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  HoldAt(path);
  if (RefusedOpen(path, ReadingFlags(flags))) return -1;
  const int fd = next(directory, path, flags, mode);
  if (fd >= 0) Opened(path, ReadingFlags(flags));
  Track(fd, path);
  return fd;
}

ssize_t write(int fd, const void* bytes, std::size_t count) {
  static const auto next = Next<ssize_t (*)(int, const void*, std::size_t)>("write");
  const struct iovec whole = {const_cast<void*>(bytes), count};
  if (FailsNow(Call::kWrite, OnTheFile(fd), &whole, 1)) return -1;
  Writing(bytes, count);
  return next(fd, bytes, count);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  static const auto next = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  if (FailsNow(Call::kWrite, OnTheFile(fd), parts, count)) return -1;
  for (int i = 0; i < count; ++i) Writing(parts[i].iov_base, parts[i].iov_len);
  return next(fd, parts, count);
}

int close(int fd) {
  static const auto next = Next<int (*)(int)>("close");
  const bool onTheFile = OnTheFile(fd);
  if (onTheFile) g_onTheFile[static_cast<std::size_t>(fd)].store(false);
  const int result = next(fd);
  return FailsNow(Call::kClose, onTheFile) ? -1 : result;
}

int fclose(FILE* file) {
  static const auto next = Next<int (*)(FILE*)>("fclose");
  const int fd = file ? fileno(file) : -1;
  const bool onTheFile = OnTheFile(fd);
  if (onTheFile) g_onTheFile[static_cast<std::size_t>(fd)].store(false);
  const int result = next(file);
  return FailsNow(Call::kClose, onTheFile) ? EOF : result;
}

int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  if (FailsNow(Call::kFsync, OnTheFile(fd))) return -1;
  return next(fd);
}

int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  if (FailsNow(Call::kFsync, OnTheFile(fd))) return -1;
  return next(fd);
}

int rename(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  if (FailsNow(Call::kRename, NamesTheFile(from) || NamesTheFile(to))) return -1;
  return next(from, to);
}

}  // extern "C"
