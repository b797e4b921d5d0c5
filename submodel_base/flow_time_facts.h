#pragma once
// What the refusals of a subbasin's flow-time zones add after their head:
// the grid, the subbasin, the zones its cells fill and how to mend the grid.

#include <string>
#include <string_view>
#include <vector>

#include "framework/model_types.h"

// For a subbasin (its code) whose first zone holds no cell: zones 1..last
// with their cell counts n, for model steps of stepMinutes; 0 when the grid
// holds zone numbers rather than flow times in seconds.
std::string EmptyFirstZoneFacts(std::string_view gridFile, int code, double stepMinutes,
                                const std::vector<ZoneRecord>& zones);

// For a subbasin (its code) without a cell of weight in the grid.
std::string NoCellsFacts(std::string_view gridFile, int code);
