#include "application/openmp_defaults.h"

#include <omp.h>
#include <unistd.h>

#include <cstdlib>

#include "framework/interrupt_signals.h"

namespace openmp_defaults {

namespace {

bool IsSet(const char* variable) { return std::getenv(variable) != nullptr; }

}  // namespace

void Apply(char** argv) {
  // One thread never waits for another, so a run on one thread (a process
  // of an MPI job, a run under a tool that follows the program) is left as
  // it was started.
  if (omp_get_max_threads() > 1 && !IsSet(kWaitPolicyVariable) && !IsSet(kSpinCountVariable) &&
      setenv(kSpinCountVariable, kSpinCount, 0) == 0) {
    // A SIGTERM meanwhile waits for the new image's handler.
    HoldTerminationSignals();
    execv("/proc/self/exe", argv);
    // Not started again: the runtime keeps its own default.
    ReleaseTerminationSignals();
    unsetenv(kSpinCountVariable);
  }
  if (!IsSet(kScheduleVariable)) omp_set_schedule(omp_sched_dynamic, 1);
}

}  // namespace openmp_defaults
