/*
 * Passes the run's exit code to a file named in the environment, which process 0 alone gets to
 * see, as one decimal line.
 */
#include "framework/exit_code_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "framework/parallel.h"

namespace {
constexpr const char* kExitCodeFileVariable = "KALMO_EXIT_CODE_FILE";
}  // namespace

bool ExitCodeFileNamed() {
  const char* name = std::getenv(kExitCodeFileVariable);
  return name && *name != '\0';
}

std::string ExitCodeFileOfThisProcess() {
  if (!ExitCodeFileNamed() || Parallel::Rank() != 0) return {};
  return std::getenv(kExitCodeFileVariable);
}

bool WriteExitCodeFile(const std::string& file, int code) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const std::string line = std::to_string(code) + "\n";
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // Closing comes first in the test so that the descriptor is released even after a short write,
  // which also returns false.
  return close(fd) == 0 && written;
}
