#include "framework/core_wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace core_wait {

double OfThisThread() {
  // Three numbers: nanoseconds on a core, nanoseconds waiting for one, and
  // the time slices run.
  const int file = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  char text[96];
  const ssize_t length = read(file, text, sizeof text - 1);
  close(file);
  if (length <= 0) return 0;
  text[length] = '\0';
  char* end = nullptr;
  std::strtoull(text, &end, 10);
  const char* waited = end;
  const unsigned long long nanoseconds = std::strtoull(waited, &end, 10);
  if (end == waited) return 0;
  return 1e-9 * static_cast<double>(nanoseconds);
}

}  // namespace core_wait
