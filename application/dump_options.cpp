/*
 * Scans the command line for dump settings in one pass from the first real argument and collects
 * them in a DumpOptions that starts from its defaults. Options are matched by prefix, so a suffix
 * such as ":5" still counts, and only the dump mode's suffix is parsed further. Arguments that
 * match none are passed over without an error.
 */
#include "application/dump_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/diagnostics_log.h"

namespace {

bool StartsWith(const char* argument, const char* option) {
  return std::strncmp(argument, option, std::strlen(option)) == 0;
}

void ReadMaxDumpFiles(const char* argument, const char* number, DumpOptions& options,
                      DiagnosticsLog& log) {
  // Nothing after the colon, as in "-dumpmode:", is accepted and leaves the count at its current
  // value, 0 by default.
  if (*number != '\0') {
    // strtoll sets errno only on failure, so an old value must be cleared first.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(number, &end, 10);
    const int error = errno;
    // A limit value alone is no overflow: LLONG_MAX typed out in full leaves errno at 0.
    const bool overflow = error == ERANGE && (value == LLONG_MAX || value == LLONG_MIN);
    if (overflow || (error != 0 && value == 0) || end == number) {
      log << "FATAL: Error (C-lib errno: " << error
          << ") in argument list: invalid number of max dumpfiles given in argument "
          << std::string(argument) << ", stopped at " << std::string(end ? end : number)
          << " LONG_MAX is defined as" << static_cast<std::int64_t>(LLONG_MAX) << "[end-entry]";
      throw 1061;
    }
    options.maxDumpFiles = value;
  }
  log << "INFO: max dumpfiles given in argument " << std::string(argument) << " read as "
      << options.maxDumpFiles << "(__cplusplus defined as " << 199711 << ")"
      << "[end-entry]";
}

}  // namespace

bool IsDumpOption(const char* argument) {
  return StartsWith(argument, "-dumpmode") || StartsWith(argument, "-closeAfterDump") ||
         StartsWith(argument, "-repairAfterDump");
}

DumpOptions ParseDumpOptions(int argc, char** argv, DiagnosticsLog& log) {
  DumpOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // Options count only at the start of an argument: a control file whose
    // path merely contains an option's name is a control file.
    if (StartsWith(argument, "-dumpmode")) {
      options.dumpMode = true;
      // For "-dumpmode:5" the text after the first colon is "5"; without a colon the count is not
      // touched.
      if (const char* colon = std::strchr(argument, ':'))
        ReadMaxDumpFiles(argument, colon + 1, options, log);
    } else if (StartsWith(argument, "-closeAfterDump")) {
      options.closeAfterDump = true;
    } else if (StartsWith(argument, "-repairAfterDump")) {
      options.repairAfterDump = true;
    }
  }
  return options;
}
