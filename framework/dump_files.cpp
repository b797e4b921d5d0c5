/*
 * Builds the name of a dump file from rank, cell, sub-step and date, and ends the run after a dump
 * through Fatal, which does not return.
 */
#include "framework/dump_files.h"

#include <cstdio>

#include "framework/fatal_error.h"

std::string DumpFileName(int rank, std::string_view triggerParts, int row, int column, int subStep,
                         const ModelDate& date, std::string_view extension) {
  std::string name = "MPI_" + std::to_string(rank) + "_";
  name.append(triggerParts);
  name += "dump_row_" + std::to_string(row) + "_col_" + std::to_string(column);
  if (subStep >= 1) name += "_substep_" + std::to_string(subStep);
  // Four 64-bit numbers of at most 20 characters, the underscore and the end mark need 82 bytes,
  // so no date is cut; hour 6 on 5 January 2020 gives "_2020010506".
  char when[96];
  std::snprintf(when, sizeof when, "_%lld%02lld%02lld%02lld", static_cast<long long>(date.year),
                static_cast<long long>(date.month), static_cast<long long>(date.day),
                static_cast<long long>(date.hour));
  name += when;
  name.append(extension);
  return name;
}

void StopAfterDump(DiagnosticsLog& log, int code, std::string_view model) {
  Fatal(log, code, "\n\n -------- ", model,
        "command line option -closeAfterDump active! "
        "---------------------------------------------\n\n",
        " a dumpfile has been written and Kalmo aborts now.\n",
        "-------------------------------------------------------------\n\n");
}
