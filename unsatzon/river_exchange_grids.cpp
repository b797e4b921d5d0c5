// The river exchange of a soil column beside groundwater flow: its two
// grids and their zone tables, made at the tracer set-up once the model
// knows that groundwater flow is on.
#include "unsatzon/unsatzon.h"

namespace {

// A depth, width or leakance that is not a finite number >= 0 would run on
// as nan tables or as water taken from no river: it stops the set-up.
constexpr ValueCheck kRiverGridCheck = ValueCheck::AtLeast(0).WithCode(error_code::kGridRead);

}  // namespace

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
  // The cells exchange only with all three grids present (see LoadRiver).
  if (settings.surfaceInteraction < 1) return;
  const GridView grids[] = {FindDeclared("river_depth"), FindDeclared("river_width"),
                            FindDeclared("kolmation")};
  for (const GridView& g : grids)
    if (!g) return;
  for (const GridView& g : grids) RequireGridValues(g.Index(), kRiverGridCheck);
  // A river cell takes from the river its link names: a link that is no
  // number took nothing without a word, one beyond any code was cast to none.
  if (settings.surfaceInteraction < 2) return;
  if (const GridView links = FindDeclared("river_links"))
    RequireGridValues(links.Index(), ValueCheck::Finite().WithCode(error_code::kGridRead));
}
