#pragma once
// The run script learns the program's exit code from a file that process 0
// writes at the end (named by KALMO_EXIT_CODE_FILE). Every process then
// returns 0: Open MPI's launcher ends a job as soon as one process returns
// other than 0, and would cut short the others' end after Ctrl-C choice 1 or
// SIGTERM (99); MPICH's launcher, told of a SIGTERM, may return 0 although
// every process returned 99. A process that ends otherwise (an error's abort,
// a signal) still ends the job with the launcher's code.

#include <string>

// The file this process records the code in: empty when none is named or on
// any process but 0. Call it once MPI has started, from the main thread.
std::string ExitCodeFileOfThisProcess();
// Whether a file is named for the job, whichever process asks.
bool ExitCodeFileNamed();
// Writes the code as a line; safe in a thread that ends the process next.
bool WriteExitCodeFile(const std::string& file, int code);
