#include "application/output_directories.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "framework/parallel.h"
#include "framework/value_check.h"

void CheckJoinedDirectory(std::string& directory, const char* keyword, DiagnosticsLog& log,
                          const ControlFileLine& at) {
  if (directory.empty()) return;
  struct stat status {};
  if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    RefuseValue(log, ControlFileValuePlace(at, "[output_interval]"), keyword, directory,
                ValueCheck{}.Expecting("an existing directory"));
  if (!directory.ends_with('/')) directory += '/';
}

namespace {
// The directory this process claimed for its run; closing it ends the claim.
int g_claimed = -1;

// False only when another open of the directory holds the claim.
bool Claim(const std::string& directory) {
  if (g_claimed >= 0) close(g_claimed);
  g_claimed = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_claimed < 0) return true;
  return flock(g_claimed, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}
}  // namespace

void ClaimOutputDirectory(const std::string& directory, DiagnosticsLog& log,
                          const ControlFileLine& at) {
  if (directory.empty()) return;
  // The processes of one run write into the directory together: process 0
  // claims it for all of them.
  int taken = Parallel::Rank() == 0 && !Claim(directory) ? 1 : 0;
  Parallel::AllReduceMax(&taken, 1);
  if (taken != 0)
    RefuseValue(log, ControlFileValuePlace(at, "[output_interval]"), "DefaultOutputDirectory",
                directory, ValueCheck{}.Expecting("a directory no other run is writing into"));
}
