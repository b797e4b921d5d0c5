#pragma once
// What a run writes before its set-up has passed every check that can refuse
// it waits until then: the head lines of its tables, point and result files,
// and the grids the set-up makes. A refused run (a warm start for another
// number of processes, a value the set-up stops at) then leaves every file
// as it was, the tables of the run it was to continue included. Main thread
// only; one run at a time.

#include <functional>

namespace held_outputs {

// From the start of a run's set-up: writes wait.
void Hold();
// The set-up passed: the waiting writes run in the order they came, and
// later ones at once. Every process holds the same writes in the same
// order, so that those that gather a grid meet.
void Release();
// The set-up stopped: the waiting writes are dropped, and later ones run
// at once.
void Drop();
// Runs write at once, or once the set-up is through. What it writes must
// live until then.
void Write(std::function<void()> write);

}  // namespace held_outputs
