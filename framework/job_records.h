#pragma once
// What each process of a job tells the run script, in the directory that
// KALMO_JOB_RECORDS names. That it has taken over its signals: a signal the
// script hands on before would end a process that has not reached its
// handlers (its launcher passes it on to every process it has started). And
// the code it ends with: the script answers with the codes the processes
// recorded, whatever the launcher returns. Open MPI's launcher ends a job as
// soon as one process returns other than 0, and would cut short the others'
// end after Ctrl-C choice 1 or SIGTERM (99); MPICH's, handed a SIGTERM, may
// return 0 although every process returned 99. A process whose code is
// recorded therefore returns 0; one that ends otherwise (killed outright)
// still ends the job with the launcher's code.
//
// Each process names its records by its number as its launcher tells it,
// known from the program's start.

namespace job_records {

// Whether a directory is named for the job.
bool Named();
// This process has taken over its signals: "ready.<n>" holds the number of
// processes of the job. Main thread, before any other thread records.
void MarkStarted();
// Records the code this process ends with in "exit.<n>", in place of one
// recorded before; true when it is recorded.
bool RecordExitCode(int code);
// Records the code unless one is recorded: an end that is certain but still
// to come, which a launcher that ends the job first must not hide.
void RecordComingExitCode(int code);
// This process ends by its SIGTERM ahead of the others, which its launcher
// then ends with the job before they record anything, returning a code of
// its own for that (MPICH's that of their SIGKILL, or 0): "terminated.<n>"
// tells the script that the job ended by SIGTERM.
void MarkEndedBySigterm();

}  // namespace job_records
