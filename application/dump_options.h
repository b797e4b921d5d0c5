#pragma once
// The dump settings of the command line, read once per model run.

#include <cstdint>

class DiagnosticsLog;

struct DumpOptions {
  bool dumpMode = false;
  bool closeAfterDump = false;
  bool repairAfterDump = false;
  std::int64_t maxDumpFiles = 0;
};

// Reads "-dumpmode[:n]", "-closeAfterDump" and "-repairAfterDump" from the
// arguments that begin with them; an unreadable n throws 1061.
DumpOptions ParseDumpOptions(int argc, char** argv, DiagnosticsLog& log);

// True for an argument that is one of the dump options.
bool IsDumpOption(const char* argument);
