/*
 * Reads the dump settings from the command line in one pass and reports them in another.
 * ParseDumpArguments has no log, so it keeps a reading for each count, including a failed one.
 * ReportDumpOptions later replays these readings into a log, and returns the options only if none
 * of them failed. It changes nothing in the arguments, so it can be called again with another log.
 */
#include "submodel_base/dump_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"

namespace {

bool StartsWith(const char* argument, const char* option) {
  return std::strncmp(argument, option, std::strlen(option)) == 0;
}

// An empty number leaves the count as it was.
DumpCountReading ReadMaxDumpFiles(const char* argument, const char* number, DumpOptions& options) {
  DumpCountReading reading;
  reading.argument = argument;
  if (*number != '\0') {
    // strtoll sets errno on failure but does not clear it on success, so an older error would
    // otherwise be taken for its own.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(number, &end, 10);
    const int error = errno;
    const bool overflow = error == ERANGE && (value == LLONG_MAX || value == LLONG_MIN);
    // 9223372036854775808 overflows to LLONG_MAX with ERANGE. For "x" no digit is taken, so end
    // stays at number and the text is refused even if errno is 0.
    if (overflow || (error != 0 && value == 0) || end == number) {
      reading.readable = false;
      reading.error = error;
      reading.stoppedAt = end ? end : number;
      return reading;
    }
    options.maxDumpFiles = value;
  }
  // The count in force after this argument: for "-dumpmode:5" followed by "-dumpmode:" both
  // readings hold 5.
  reading.maxDumpFiles = options.maxDumpFiles;
  return reading;
}

}  // namespace

bool IsDumpOption(const char* argument) {
  return StartsWith(argument, "-dumpmode") || StartsWith(argument, "-closeAfterDump") ||
         StartsWith(argument, "-repairAfterDump");
}

DumpArguments ParseDumpArguments(int argc, char** argv) {
  DumpArguments parsed;
  DumpOptions& options = parsed.options;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // Options count only at the start of an argument: a control file whose
    // path merely contains an option's name is a control file.
    if (StartsWith(argument, "-dumpmode")) {
      options.dumpMode = true;
      // Without a colon the mode is switched on, but the count stays and no reading is added, so
      // nothing is logged for the argument.
      if (const char* colon = std::strchr(argument, ':')) {
        parsed.counts.push_back(ReadMaxDumpFiles(argument, colon + 1, options));
        // Later arguments are left unread; the options are then incomplete, but ReportDumpOptions
        // stops at this reading and does not return them.
        if (!parsed.counts.back().readable) break;
      }
    } else if (StartsWith(argument, "-closeAfterDump")) {
      options.closeAfterDump = true;
    } else if (StartsWith(argument, "-repairAfterDump")) {
      options.repairAfterDump = true;
    }
  }
  return parsed;
}

DumpOptions ReportDumpOptions(const DumpArguments& arguments, DiagnosticsLog& log) {
  for (const DumpCountReading& r : arguments.counts) {
    if (!r.readable)
      Fatal(log, error_code::kDumpOption, "Error (C-lib errno: ", r.error,
            ") in argument list: invalid number of max dumpfiles given in argument ", r.argument,
            ", stopped at ", r.stoppedAt, " LONG_MAX is defined as",
            static_cast<std::int64_t>(LLONG_MAX));
    log << "INFO: max dumpfiles given in argument " << r.argument << " read as " << r.maxDumpFiles
        << "(__cplusplus defined as " << 199711 << ")"
        << "[end-entry]";
  }
  return arguments.options;
}
