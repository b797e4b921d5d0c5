/*
 * Stops a run whose control cell cannot be used, in two steps. The first tests the row and column
 * read against the grid's size; the second asks the processes together whether one of them holds
 * the cell. A refusal goes through Fatal with the module's name in its text.
 */
#include "submodel_base/control_cell.h"

#include <string>

#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "submodel_base/control_file_place.h"

void CheckControlCell(const modelobject& m, int row, int column, std::size_t lineAt,
                      std::string_view key) {
  // Only the pair 0 0 skips both tests: 20 0 passes the row test and is refused for its column.
  const bool none = row == 0 && column == 0;
  const auto facts = [&](const char* index, int last) {
    return ValueFacts(m.controlFile, lineAt, m.CurrentSection(), key, LineAt(m.controlFile, lineAt),
                      "a row from 1 to " + std::to_string(m.nrows) + " and a column from 1 to " +
                          std::to_string(m.ncols) + ", or 0 0 (the " + index + " at most " +
                          std::to_string(last) + ")");
  };
  if (!none && (row < 1 || row > m.nrows))
    Fatal(*m.log, error_code::kControlRow, "in modul ", m.name, ":\n", "row index (", row,
          ") for output-cell must be between ", 1, " and ", m.nrows, " (Input as row col) or 0 0 ",
          facts("row", m.nrows));
  if (!none && (column < 1 || column > m.ncols))
    Fatal(*m.log, error_code::kControlColumn, "in modul ", m.name, ":\n", "column index (", column,
          ") for output-cell must be between ", 1, " and ", m.ncols, " (Input as row col) ",
          facts("column", m.ncols));
}

void RequireControlCellOwned(const modelobject& module, int row, int column, bool owned) {
  // The maximum is 1 once one process owns the cell, so the processes take the same branch. 0 0
  // gets no exception here: it is refused unless some process passes owned as true.
  int owners = owned ? 1 : 0;
  Parallel::AllReduceMax(&owners, 1);
  if (owners > 0) return;
  Fatal(*module.log, error_code::kControlRow, "in modul ", module.name, ":\n", "output-cell (", row,
        " ", column,
        ") is no cell of the basin (its zone grid holds nodata there); give a cell of the "
        "basin (Input as row col) or 0 0 ");
}
