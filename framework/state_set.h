#pragma once
// The state files of a run's processes are one state, but no file system
// replaces several files at once. A run writes every process's state under
// its temporary name first and flushes it to the disk; only once all have
// does any take its place. A run killed while they do leaves some
// processes' files of the new state and the others' of the earlier one,
// each with the new state's whole temporary still beside it. The
// [run_state] block of every process's file lists the fingerprints of the
// grid and stack files the run wrote at its end, the same list on every
// process: a warm start tells files of two runs apart by it, reads the
// temporaries that complete the newer state, and refuses files of two runs
// that nothing completes.

#include <string>

class DiagnosticsLog;

namespace state_set {

// The file from which a warm start reads this process's state file path:
// the file itself, or its temporary where the files of the processes are
// not of one run and the temporaries complete the newer state (with a
// WARNING). Files of two runs that nothing completes stop every process
// with 71. A process without a file, and files without the list (of an
// older version, or of a run that wrote no grid at its end), are left to
// the other checks. Collective.
std::string Choose(DiagnosticsLog& log, const std::string& path);

// The file a reader of the state file path opens: the one Choose took.
std::string ReadPath(const std::string& path);

}  // namespace state_set
