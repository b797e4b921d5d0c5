#pragma once
// A computed value that is not finite (nan, inf) never reaches an output as a
// number: the output that would hold it stops the run instead, naming
// itself, the place and the step, after what it had written before.

#include <string_view>

class DiagnosticsLog;
class modelobject;
struct ModelDate;

// Logs the FATAL entry and throws error_code::kNonFiniteOutput. place names
// the cell or zone, step the date of the value.
[[noreturn]] void StopAtNonFiniteOutput(DiagnosticsLog& log, std::string_view output,
                                        std::string_view place, std::string_view step,
                                        double value);

// Collective where the grid is written by every process together (divided
// is true and there are several processes), else process 0's alone: stops
// with the FATAL above on every process taking part when an own valid cell
// of grid (one in the zone grid, of this process) is not finite. The cell
// named is the first in row order over all processes.
void RequireFiniteGrid(modelobject& o, const double* const* grid, std::string_view output,
                       bool together);
// The same for the levels 0..levels of every cell of a stack.
void RequireFiniteStack(modelobject& o, const double* const* const* stack, int levels,
                        std::string_view output, bool together);
