#include "framework/collective_section.h"

#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/end_files.h"
#include "framework/error_codes.h"
#include "framework/memory_room.h"
#include "framework/output_file.h"
#include "framework/parallel.h"

namespace collective_section {

namespace {
DiagnosticsLog* g_log = nullptr;
Ending g_ending = nullptr;
// Collectives run on the main thread only.
unsigned long g_agreements = 0;

void LogFatal(const std::string& text) {
  if (g_log)
    *g_log << "FATAL: " << text << "[end-entry]";
  else
    std::fprintf(stderr, "FATAL: %s\n", text.c_str());
}

}  // namespace

int CodeOfFailure(std::string_view what, std::string_view object) noexcept {
  try {
    throw;
  } catch (int code) {
    return code;
  } catch (const std::bad_alloc&) {
    // The entry's own allocations may find no room either: a fixed text
    // then says it, and the code stands.
    try {
      std::string doing(what);
      if (!object.empty()) doing.append(" ").append(object);
      LogFatal("memory allocation error of process " + std::to_string(Parallel::Rank()) + ": " +
               HandledAllocationShortfall("the run", doing) + ": " + kMemoryRemedies);
    } catch (...) {
      std::fprintf(stderr,
                   "FATAL: memory allocation error of process %d (no room left for its entry)\n",
                   Parallel::Rank());
    }
    return error_code::kObjectAllocation;
  } catch (...) {
    try {
      LogFatal("an exception of no known kind while " + std::string(what) + " " +
               std::string(object));
    } catch (...) {
      std::fputs("FATAL: an exception of no known kind\n", stderr);
    }
    return error_code::kNotAnIntCode;
  }
}

void SetEnding(DiagnosticsLog* log, Ending ending) {
  g_log = log;
  g_ending = ending;
}

void Agree() { ++g_agreements; }

unsigned long Agreements() { return g_agreements; }

void LeaveByFailure(std::string_view what, unsigned long agreedBefore) {
  if (Parallel::Size() <= 1 || g_agreements != agreedBefore) return;
  const int code = CodeOfFailure(what);
  try {
    LogFatal("process " + std::to_string(Parallel::Rank()) + " failed alone while " +
             std::string(what) + ", where the processes meet: it ends the job with " +
             std::to_string(code));
  } catch (...) {
    // No room for the entry: the job ends with the code all the same.
  }
  // The other processes end where they wait: the temporaries of the run's
  // end are this process's to remove (it knows those written together too).
  if (EndFiles* end = EndFiles::Current()) end->Discard();
  DiscardTemporariesWrittenTogether();
  if (g_ending) g_ending(code);
  Parallel::Abort(code);
}

}  // namespace collective_section
