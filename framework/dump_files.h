#pragma once
// What the dump files of the models share: the file name scheme, with the
// rank, the trigger parts, the cell and the date, and the stop of a run
// after a dump when the command line asks for it.

#include <string>
#include <string_view>

#include "framework/model_types.h"

class DiagnosticsLog;

// "MPI_<rank>_<parts>dump_row_<r>_col_<c>[_substep_<s>]_<YYYYMMDDHH><extension>";
// subStep below 1 leaves the sub-step part out. triggerParts is empty or
// ends in '_'.
std::string DumpFileName(int rank, std::string_view triggerParts, int row, int column, int subStep,
                         const ModelDate& date, std::string_view extension);

// Logs the close-after-dump entry and throws code.
[[noreturn]] void StopAfterDump(DiagnosticsLog& log, int code);
