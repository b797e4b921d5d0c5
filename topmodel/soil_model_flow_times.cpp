// The flow-time zones of the subbasins: every cell's flow time to the outlet
// becomes the number of steps its direct runoff takes, and each zone's
// weight is counted for the routing of direct runoff through the zones.
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/flow_time_zones.h"
#include "framework/grid_registry.h"
#include "framework/row_range.h"
#include "framework/text_log.h"
#include "submodel_base/flow_time_facts.h"
#include "topmodel/bodenmod.h"

// Subbasins and zones both count from 1, so each vector is one longer than its count and element 0
// stays unused. Without a flow-time grid every subbasin gets a single zone of weight 1, and its
// whole direct runoff leaves in that zone. The order of the calls matters: counting sizes the
// zones, and WriteFlowTimeReport, besides writing the log, turns the counted weights into shares.
void bodenmodellklasse::MakeFlowTimeZones() {
  zoneFZT.assign(static_cast<std::size_t>(subbasinCount) + 1, {});
  std::vector<int> belowOne(static_cast<std::size_t>(subbasinCount) + 1, 0);
  if (cells.flowTimes) {
    CountFlowTimeZones(belowOne);
  } else {
    for (int u = 1; u <= subbasinCount; ++u) {
      zoneFZT[static_cast<std::size_t>(u)].resize(2);
      zoneFZT[static_cast<std::size_t>(u)][1].rel = 1;
      zoneFZT[static_cast<std::size_t>(u)][1].zonenwert = 1;
    }
  }
  for (int u = 1; u <= subbasinCount; ++u)
    if (belowOne[static_cast<std::size_t>(u)] > 0)
      *log << "WARNING: " << belowOne[static_cast<std::size_t>(u)] << " cells of subbasin "
           << static_cast<int>(soilZones[static_cast<std::size_t>(u)].zonenwert)
           << " have a flow time of 0 or less or none in \"flow_times\"; their direct runoff "
              "leaves in the first flow-time zone[end-entry]";
  WriteFlowTimeReport();
  CumulateFlowTimeWeights();
}

// Works in two passes, because a subbasin's zones can only be sized once its longest flow time is
// known. belowOne returns, per subbasin, how many cells had to be raised to the first zone.
void bodenmodellklasse::CountFlowTimeZones(std::vector<int>& belowOne) {
  const RowRange rows = OwnRows(*this);
  std::vector<int> maxzeit(static_cast<std::size_t>(subbasinCount) + 1, 0);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange cols = ValidColumns(rowExtent, r, ncols);
    for (int c = cols.first; c <= cols.last; ++c) {
      const int u = SubbasinAt(cells.soilZones[r][c]);
      if (u == 0) continue;
      // A cell at the outlet, or without a flow time, still sends its
      // direct runoff: in the first zone.
      bool raised = false;
      const int z = FlowTimeZone(cells.flowTimes[r][c], timeInterval, raised);
      if (raised) ++belowOne[static_cast<std::size_t>(u)];
      // From here on the grid holds zone numbers instead of times, and the second pass uses them
      // as indices. Running this method again on the same grid would take the zone numbers for
      // flow times.
      cells.flowTimes[r][c] = z;
      int& m = maxzeit[static_cast<std::size_t>(u)];
      m = std::max(m, z);
    }
  }
  // A subbasin without any cell keeps a longest time of 0 and gets only the unused element 0,
  // which WriteFlowTimeReport refuses.
  for (int u = 1; u <= subbasinCount; ++u)
    zoneFZT[static_cast<std::size_t>(u)].resize(
        static_cast<std::size_t>(maxzeit[static_cast<std::size_t>(u)]) + 1);
  *log << "looking for longest flow travel time";
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange cols = ValidColumns(rowExtent, r, ncols);
    for (int c = cols.first; c <= cols.last; ++c) {
      const int u = SubbasinAt(cells.soilZones[r][c]);
      if (u == 0) continue;
      ZoneRecord& z =
          zoneFZT[static_cast<std::size_t>(u)][static_cast<std::size_t>(cells.flowTimes[r][c])];
      z.n += Weight(r, c);
      z.RelCellSum += Weight(r, c);
    }
    *log << ".";
  }
  *log << "[end-entry]";
}

void bodenmodellklasse::WriteFlowTimeReport() {
  TextLog f(*log, "modell.log");
  if (!f.IsOpen()) Fatal(*log, error_code::kTextLogOpen, "logdatei laesst sich nicht oeffnen");
  if (!cells.flowTimes) {
    f.Write("Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n");
    f.Close();
    // The single zone that MakeFlowTimeZones set up already has its share, so nothing is left to
    // normalise.
    return;
  }
  f.Write("Fliesszeitverteilung:\n");
  for (int u = 1; u <= subbasinCount; ++u) {
    std::vector<ZoneRecord>& zones = zoneFZT[static_cast<std::size_t>(u)];
    const int maxzeit = static_cast<int>(zones.size()) - 1;
    const int code = static_cast<int>(soilZones[static_cast<std::size_t>(u)].zonenwert);
    f.Print("TG\t%4d\t(%3d\tZonen):", code, maxzeit);
    double sum = 0;
    for (int k = 1; k <= maxzeit; ++k) sum += zones[static_cast<std::size_t>(k)].n;
    // Tested before the shares are formed, since a sum of 0 would be the divisor below.
    if (maxzeit <= 0 || sum == 0)
      Fatal(*log, error_code::kFlowTimeZones, "all cells in flow time grid ",
            FindDeclared("flow_times").Entry().fileName, ", sub basin ", code, " are NODATA!",
            NoCellsFacts(FindDeclared("flow_times").Entry().fileName, code));
    for (int k = 1; k <= maxzeit; ++k) {
      ZoneRecord& z = zones[static_cast<std::size_t>(k)];
      // Cell weights of 30, 50 and 20 in three zones give shares of 0.3, 0.5 and 0.2, which add up
      // to 1.
      z.rel = z.n / sum;
      z.zonenwert = k;
      f.Print("\t%5.3f", z.rel);
    }
    // Later zones may be empty, the first may not. The negated comparison also catches a share
    // that is not a number.
    if (!(zones[1].rel > 0))
      Fatal(*log, error_code::kFirstFlowTimeZoneEmpty,
            "Error in flow-travel-time grid: the first time zone of subbasin ", u, " has no cells!",
            EmptyFirstZoneFacts(FindDeclared("flow_times").Entry().fileName, code, timeInterval,
                                zones));
    f.Write("\n");
  }
  f.Close();
}

void bodenmodellklasse::CumulateFlowTimeWeights() {
  for (int u = 1; u <= subbasinCount; ++u)
    CumulateStartWeights(zoneFZT[static_cast<std::size_t>(u)], 1);
}
