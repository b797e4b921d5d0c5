/*
 * Builds the explanatory text for refusals of a subbasin's flow-time zones; the functions only
 * return strings and leave the refusing to their caller. The wording depends on whether the grid
 * holds flow times in seconds or ready zone numbers, which a step length of 0 tells apart.
 */
#include "submodel_base/flow_time_facts.h"

#include "framework/value_check.h"

std::string EmptyFirstZoneFacts(std::string_view gridFile, int code, double stepMinutes,
                                const std::vector<ZoneRecord>& zones) {
  // Zones count from 1, so entry 0 is passed over. If no zone holds a cell, first ends at or
  // beyond the table's size and the sentence on the nearest cells is left out.
  std::size_t first = 1;
  while (first < zones.size() && !(zones[first].n > 0)) ++first;
  const bool seconds = stepMinutes > 0;
  const double step = stepMinutes * 60;
  std::string facts =
      std::string("\n") + std::string(gridFile) + ", subbasin " + std::to_string(code) + ": ";
  facts += seconds ? "zone k holds the cells whose flow time to the outlet lies above k-1 and up "
                     "to k model steps of " +
                         ValueText(stepMinutes) + " minutes (" + ValueText(step) +
                         " s), and no cell of the subbasin reaches the outlet within the first "
                         "step"
                   : "the grid gives each cell its zone, below 2 the first, and no cell of the "
                     "subbasin is in the first";
  // Zone k begins above k-1 steps: with steps of 60 minutes (3600 s) and first at 3, the text says
  // flow times above 7200 s.
  if (first < zones.size())
    facts += seconds ? "; its nearest cells lie in zone " + std::to_string(first) +
                           " (flow times above " +
                           ValueText(step * static_cast<double>(first - 1)) + " s)"
                     : "; its nearest cells lie in zone " + std::to_string(first);
  return facts + (seconds ? "; expected flow times in seconds, shortest at the outlet (at most one "
                            "step): check the grid's unit and that the outlet lies in the subbasin"
                          : "; expected zone numbers that begin with 1 at the outlet: check that "
                            "the outlet lies in the subbasin");
}

std::string NoCellsFacts(std::string_view gridFile, int code) {
  return std::string("\n") + std::string(gridFile) + ": the cells of subbasin " +
         std::to_string(code) +
         " add up to a weight of 0 in its flow-time zones; expected at least one cell of the "
         "subbasin with a weight above 0 (a cell's weight is its value in the grid "
         "\"RelCellArea\", 1 without that grid)";
}
