// The riverflow table entries of a description's channels and the rows of
// its extern inflow files.
#include <cmath>

#include "framework/fatal_error.h"
#include "routing/dated_rows.h"
#include "routing/flow_arrays.h"
#include "routing/routing_description.h"
#include "submodel_base/riverflow_entry.h"

namespace {

std::size_t At(int i) { return static_cast<std::size_t>(i); }

// Missing values of an inflow file count as no inflow.
double Inflow(double value) { return value <= -9998 ? 0.0 : value; }

}  // namespace

// A null table switches the coupling off, here and in UpdateRiverflowTable. The loop ends before
// the ZL channels, so inflows get no entry. Channel index, area and tgIndex are written only in
// this pass; later updates leave them as they are.
void routingclass::RegisterRiverflowTable(RiverflowEntry* table, int tgIndex) {
  riverflow = table;
  if (!riverflow) return;
  for (int j = 1; j <= counts.ol + counts.sumtrib; ++j)
    ForEachCarriedSlot(j, [&](int X) { WriteEntry(j, X, true, tgIndex); });
}

void routingclass::UpdateRiverflowTable() {
  if (!riverflow) return;
  for (int j = 1; j <= counts.ol + counts.sumtrib; ++j)
    ForEachCarriedSlot(j, [&](int X) { WriteEntry(j, X, false, 0); });
}

// Entries are indexed by subbasin slot, not by channel: a SUMTRIB channel fills one entry for its
// source and one for each further tributary, all with the same channel area but each with its own
// flow.
void routingclass::WriteEntry(int j, int X, bool withPosition, int tgIndex) {
  RiverflowEntry& e = riverflow[X];
  const ChannelParameters& c = channels[At(j)];
  if (withPosition) {
    e.channelIndex = j;
    e.area = c.Ac;
    e.tgIndex = tgIndex;
  }
  for (int t = 0; t <= context.tracerCount; ++t) e.flow_mm[t] = flows->F(t, X);
  e.exchange = 0;
  // Turns mm per step over the channel's area in km² into m³/s: 1 mm on 3.6 km² in 60 minutes
  // gives 1 * 3.6 * 16.6666667 / 60 = 1 m³/s.
  e.flowm3s = MMToFlow(flows->F(0, X), c.Ac, context.timeStep);
  e.speed = tables[At(j)].velocity[At(GetTableRow(j, flows->F(0, X)))];
}

// Takes one row per extern inflow and moves on, so it must run once per routing step, starting
// from the row SeekInflowStart found.
void routingclass::ReadExternalInflows(int year, int month, int day, int hour) {
  DiagnosticsLog& log = *context.log;
  const ModelDate now{hour, day, month, year};
  for (int k = 1; k <= counts.zl; ++k) {
    if (inflowMode[At(k)] != InflowMode::kExtern) continue;
    const int n = inflowNumber[At(k)];
    // Inflow slots follow the subbasin slots: with nsub = 10, inflow number 2 is stored in slot
    // 12.
    const int slot = context.nsub + n;
    TimeSeriesTable& R = inflowReaders[At(k)];
    const std::string& file = inflowFile[At(k)];
    if (dated_rows::AtEnd(R)) {
      dated_rows::RefuseBadRow(log, error_code::kInflowEndOfFile, R, InflowOwner(k));
      Fatal(log, error_code::kInflowEndOfFile, "error reading from ", file,
            " (or from its buffer) for inflow ", n, "\nreached end of file!",
            dated_rows::EndFacts(file, R, now));
    }
    const ModelDate read = dated_rows::RowDate(R);
    // Rows are not searched here: a gap or a repeated hour in the file stops the run instead of
    // shifting the series.
    if (!dated_rows::SameHour(read, now))
      Fatal(log, error_code::kInflowDate, "error comparing dates in ", file,
            ":\n     read: ", read.year, ".", read.month, ".", read.day, ", ", read.hour,
            ". h,\nshould be: ", year, ".", month, ".", day, ", ", hour, ". h.\n", file, ", line ",
            R.LineOfRow(), ": expected a row for each routing step from the start of the run on");
    // The configured column is 1-based and counts the four date columns, so column 5 is value 0 of
    // the row. The tracer values follow the water value directly.
    const int column = inflowColumn[At(k)] - 5;
    // Checked on the raw values, because Inflow would let a NaN through: its comparison with -9998
    // is false.
    for (int t = 0; t <= context.tracerCount; ++t)
      if (!std::isfinite(R.GetValue(column + t)))
        Fatal(log, error_code::kInflowEndOfFile, "impossible value in ", file, ", line ",
              R.LineOfRow(), ", row of ", read.year, ".", read.month, ".", read.day, ", ",
              read.hour, ". h, column ", column + 5 + t, " for inflow ", n, ": ",
              R.GetValue(column + t), " read, expected a finite number");
    const double w = Inflow(R.GetValue(column));
    for (int t = 1; t <= context.tracerCount; ++t)
      flows->F(t, slot) = Inflow(R.GetValue(column + t));
    flows->F(0, slot) =
        FlowToMM(w, channels[At(counts.ol + counts.sumtrib + k)].Ac, context.timeStep);
    // Moves to the next step's row; a file that ends here is refused only if another step asks for
    // a row.
    R.Next();
  }
}
