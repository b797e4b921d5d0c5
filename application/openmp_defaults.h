#pragma once
// The OpenMP runtime's settings that the programs choose where the user has
// not: how idle threads wait, and how rows are dealt out.

namespace openmp_defaults {

// Read by libgomp when it is loaded; the programs set the first when the
// user has set neither.
inline constexpr const char* kSpinCountVariable = "GOMP_SPINCOUNT";
inline constexpr const char* kWaitPolicyVariable = "OMP_WAIT_POLICY";
// Read at the start as well: without it rows go out one at a time to
// whichever thread is free.
inline constexpr const char* kScheduleVariable = "OMP_SCHEDULE";

// How often an idle thread looks for work before it sleeps: about 0.4 ms,
// against the runtime's 300000 (4 ms), so that a thread at a barrier or
// between two loops gives its core up soon, yet is still awake for the
// next loop of a step on idle cores (a sleeping thread takes about 100
// microseconds to wake; the example's soil columns follow about 0.1 ms of
// serial work, and often found the threads asleep with 10000 spins). On a
// loaded machine the team rests (TeamUse), so the spin follows few loops.
inline constexpr const char* kSpinCount = "30000";

// Called first in main, once the signals are taken over. Where the program
// runs more than one thread and the user has set neither variable, it
// starts itself again with kSpinCount: libgomp takes its wait policy when
// it is loaded, before main, so setting it here only counts for a new
// image. Returns when that is not needed or cannot be done; then sets the
// run-time schedule unless kScheduleVariable names one.
void Apply(char** argv);

}  // namespace openmp_defaults
