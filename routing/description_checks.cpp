// Checks over all routing descriptions once they are read: loops of
// subbasins, subbasins whose runoff reaches none of them, and result files
// written by two elements.
#include <map>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "routing/abfluss.h"

// Subbasins that flow into each other can stand in no order of descriptions;
// named as the loop they form, not as a description out of place.
void abflussmodellklasse::CheckLoops() const {
  for (int start = 1; start <= nzones; ++start) {
    std::string path = std::to_string(OutletOf(start));
    int slot = start;
    for (int step = 0; step < nzones; ++step) {
      slot = targets.downstream[static_cast<std::size_t>(slot)];
      if (slot == 0) break;
      path += " -> " + std::to_string(OutletOf(slot));
      if (slot == start)
        Fatal(*log, error_code::kRoutingSubbasin,
              "the routing descriptions route subbasins in a loop (", path,
              "): the outflow of a subbasin cannot come back to it");
    }
  }
}

// A subbasin that heads no description and flows into none keeps its runoff
// at its own outlet: with descriptions that usually means it was forgotten,
// and the basin's outlet lacks its water.
void abflussmodellklasse::WarnUnroutedSubbasins() const {
  if (descriptions.empty()) return;
  std::string codes;
  for (int code = 0; code <= maxZoneCode; ++code) {
    if (!IsSubbasin(code)) continue;
    const auto slot = static_cast<std::size_t>(Slot(code));
    if (targets.descriptionIndex[slot] != 0 || targets.downstream[slot] != 0) continue;
    codes += ' ';
    codes += std::to_string(code);
  }
  if (!codes.empty())
    *log << "WARNING: routing: subbasin(s)" << codes
         << " head no routing description and flow into none: their runoff reaches no "
            "outlet of the descriptions, and the routed discharge of each is its own runoff"
         << "[end-entry]";
}

// Each reservoir and abstraction writes its rows into its own result file; two
// on one file would write their rows in blocks under one head, no telling whose.
void abflussmodellklasse::CheckResultFiles() const {
  struct Writer {
    const char* kind;
    int number, tg;
  };
  std::map<std::string, Writer> writers;
  const auto claim = [&](const std::string& file, Writer w, int code) {
    const auto [at, added] = writers.emplace(file, w);
    if (!added)
      Fatal(*log, code, "for ", w.kind, " ", w.number, " of the routing description of TG ", w.tg,
            ": its result file ", file, " is written by ", at->second.kind, " ", at->second.number,
            " of the routing description of TG ", at->second.tg,
            " too; give each a file of its own");
  };
  for (const auto& r : descriptions) {
    for (int k = 1; k <= r->Counts().sp; ++k)
      claim(r->Reservoir(k).ResultFileName(), {"reservoir", r->Reservoir(k).Number(), r->TgCode()},
            error_code::kReservoirEntry);
    for (int k = 1; k <= r->Counts().al; ++k)
      if (r->Abstraction(k).KeepsResultFile())
        claim(r->Abstraction(k).ResultFileName(),
              {"abstraction", r->Abstraction(k).Number(), r->TgCode()},
              error_code::kAbstractionEntry);
  }
}
