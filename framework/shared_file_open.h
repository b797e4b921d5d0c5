#pragma once
// Opening a file that every process reads or writes together, where the
// MPI library's buffers for it may not fit the memory a process may hold:
// the run then stops with a FATAL entry that names the file, the need and
// the room, where the library would end the job without a word of what.

#include <string>

#include "framework/parallel.h"

class DiagnosticsLog;

// Collective. Opens path as mode says; true when every process opened it.
// Where the buffers do not fit a process, every process stops with 1, the
// lowest such process's need and room named for all ("memory allocation
// error of process 1: the run needs 1.3 MiB more for ..."), the file by
// name (a temporary by the file it becomes).
bool OpenSharedFile(DiagnosticsLog& log, Parallel::SharedFile& file, const std::string& path,
                    Parallel::SharedFile::Mode mode, const std::string& name);
