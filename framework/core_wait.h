#pragma once
// How long the calling thread has waited for a core: the time it was ready
// to run while other threads ran on every core it may use (the kernel's run
// delay), not its sleeps nor its waits for input.

namespace core_wait {

// Seconds since the thread started; 0 where the system does not say.
double OfThisThread();

}  // namespace core_wait
