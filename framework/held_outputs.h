#pragma once
// What a run writes before its set-up has passed every check that can refuse
// it waits until then: the head lines of its tables, point and result files,
// and the grids the set-up makes. A refused run (a warm start for another
// number of processes, a value the set-up stops at, an output that cannot be
// opened) then leaves every file as it was, the tables of the run it was to
// continue included. Main thread only; one run at a time.
//
// The files the run is to write are planned as they become known, each with
// the output that writes it, and the last checks of the set-up find, over
// every process, whether two outputs write one file (the later would
// overwrite the earlier's rows or mix its own among them), and then whether
// each file can be opened, without creating, emptying or replacing any: one
// that cannot (its folder missing, a folder in its place) refuses the run
// before the first of its held writes has emptied a table.

#include <functional>
#include <string>

#include "framework/output_file.h"

class DiagnosticsLog;

namespace held_outputs {

// How the run writes a file: in place (a table's or point file's head lines,
// then its rows appended) or as a temporary beside it that replaces it
// (grids, stacks, state files).
enum class Writing { kInPlace, kReplaced };

// From the start of a run's set-up: writes wait, and planned files are kept
// for the check.
void Hold();
// The run is to write path as writing says, by the output writer names for
// the user ("grid temperature", "reservoir 1"); its writer reports a file
// that does not open as failure says. Nothing while no set-up holds.
void Plan(const std::string& path, Writing writing, const OpenFailure& failure,
          const std::string& writer);
// A file that only takes part in the check of shared files: its writer
// logs one it cannot open and goes on.
void Claim(const std::string& path, const std::string& writer);
// Collective. A file that two outputs write (planned by different writers on
// any processes, its name taken whole after its folders) stops every process
// with 17 naming the file and both outputs. Then every process checks the
// files it planned; when one of them cannot be opened, every process stops
// with the FATAL entry and code of that file's kind, naming it (the lowest
// process with such a file speaks for all). The held writes are dropped on
// either stop, and the planned files are forgotten either way.
void Check(DiagnosticsLog& log);
// Collective. The set-up passed: the waiting writes run in the order they
// came, and later ones at once. Every process holds the same writes that
// meet in the same order; before each of them, and after the last write,
// every process learns whether a write of some process alone failed, and
// all stop there together with its code.
void Release(DiagnosticsLog& log);
// The set-up stopped: the waiting writes are dropped, and later ones run
// at once.
void Drop();
// Whether a write meets the other processes (a grid written together, a
// gather, an agreement) or writes a file of this process alone.
enum class Meeting { kAlone, kTogether };
// Runs write at once, or once the set-up is through. What it writes must
// live until then.
void Write(std::function<void()> write, Meeting meeting);

// Whether path can be written as writing says, found without creating,
// emptying or replacing anything: no folder in its place, and a file that
// exists opens for writing (in place) or the folder that takes its
// temporary takes files (replaced); a missing file needs a folder that
// takes files. Devices and pipes are taken as they are.
bool CanBeWritten(const std::string& path, Writing writing);

}  // namespace held_outputs
