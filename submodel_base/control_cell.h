#pragma once
// What the sub-models with a control point (the unsaturated zone, the
// groundwater flow) share: the check of the cell read and the check that
// some process owns it.

#include <cstddef>
#include <string_view>

class modelobject;

// The control cell read from the module's open control file, whose line
// starts at lineAt (key: the line's name in the messages): a row from 1 to
// the rows and a column from 1 to the columns of the grid, or 0 0 for none.
// A row or a column of 0 beside the other index is no cell: "20 0" wrote
// point files of nodata, "0 25" none. Refused with 8 (row) or 9 (column),
// naming the file, the line, the key and what was read.
void CheckControlCell(const modelobject& module, int row, int column, std::size_t lineAt,
                      std::string_view key);

// A control point outside the basin belongs to no process, and no point file
// would be written without a word: every process stops alike. owned: whether
// this process holds the cell.
void RequireControlCellOwned(const modelobject& module, int row, int column, bool owned);
