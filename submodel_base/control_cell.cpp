#include "submodel_base/control_cell.h"

#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"

void RequireControlCellOwned(const modelobject& module, int row, int column, bool owned) {
  int owners = owned ? 1 : 0;
  Parallel::AllReduceMax(&owners, 1);
  if (owners > 0) return;
  Fatal(*module.log, error_code::kControlRow, "in modul ", module.name, ":\n", "output-cell (", row,
        " ", column,
        ") is no cell of the basin (its zone grid holds nodata there); give a cell of the "
        "basin (Input as row col) or 0 0 ");
}
