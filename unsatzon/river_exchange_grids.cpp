// The river exchange of a soil column beside groundwater flow: its two
// grids and their zone tables, made at the tracer set-up once the model
// knows that groundwater flow is on.
#include "unsatzon/unsatzon.h"

void unsatzonmodellklasse::RegisterRiverExchange() {
  const RowRange own = OwnRows(*this);
  // A grid already in the registry under the name is used as it is.
  if (!FindDeclared("river_infiltration"))
    NewGrid(settings.Output(UnsatzonGrid::kGwin), "river_infiltration", own);
  if (!FindDeclared("river_exfiltration"))
    NewGrid(settings.Output(UnsatzonGrid::kGwex), "river_exfiltration", own);
  if (!statistics.Find(static_cast<int>(UnsatzonTable::kGwin)))
    statistics.Create(UnsatzonTable::kGwin, "re-infiltration from rivers [mm per Zone]", 7);
  if (!statistics.Find(static_cast<int>(UnsatzonTable::kGwex)))
    statistics.Create(
        UnsatzonTable::kGwex,
        "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", 7);
}
