#pragma once
// What the sub-models with a control point (the unsaturated zone, the
// groundwater flow) share: the check that some process owns its cell.

class modelobject;

// A control point outside the basin belongs to no process, and no point file
// would be written without a word: every process stops alike. owned: whether
// this process holds the cell.
void RequireControlCellOwned(const modelobject& module, int row, int column, bool owned);
