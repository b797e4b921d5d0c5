#pragma once
// The dump settings of the command line: read once by the program entry,
// reported by every model run when its soil model takes them.

#include <cstdint>
#include <string>
#include <vector>

class DiagnosticsLog;

struct DumpOptions {
  bool dumpMode = false;
  bool closeAfterDump = false;
  bool repairAfterDump = false;
  std::int64_t maxDumpFiles = 0;
};

// One "-dumpmode:n" argument as it was read.
struct DumpCountReading {
  std::string argument;
  bool readable = true;
  // When unreadable: the conversion's error number and where it stopped.
  int error = 0;
  std::string stoppedAt;
  // When readable: the largest number of dump files after this argument.
  std::int64_t maxDumpFiles = 0;
};

// The dump options with the readings of their counts, in argument order; the
// reading stops at the first unreadable count.
struct DumpArguments {
  DumpOptions options;
  std::vector<DumpCountReading> counts;
};

// Reads "-dumpmode[:n]", "-closeAfterDump" and "-repairAfterDump" from the
// arguments that begin with them. Logs nothing.
DumpArguments ParseDumpArguments(int argc, char** argv);
// Logs the INFO entry of each count and returns the options; an unreadable
// count logs its FATAL entry and throws 1061.
DumpOptions ReportDumpOptions(const DumpArguments& arguments, DiagnosticsLog& log);

// True for an argument that is one of the dump options.
bool IsDumpOption(const char* argument);
