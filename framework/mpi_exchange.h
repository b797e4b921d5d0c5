#pragma once
// Exchange of zone records between the MPI processes; the grid and stack
// exchanges are operations of modelobject.

#include <span>

#include "framework/model_types.h"

class modelobject;

// The user reduction over ZoneRecord arrays: adds count, sum and weight sum
// of in to inout; zone code and area share of inout stay.
void ZoneCombine(const void* in, void* inout, int count);

// Sums records 0..n of every process onto process 0 (count and sum, and the
// weight sum when kept); on the other processes these fields become 0.
void MPIReduceZoneRecords(ZoneRecord* records, int n, bool keepWeightSums);

// Records 0..n of one zone table.
struct ZoneTableRecords {
  ZoneRecord* records;
  int n;
};

// Sums count, sum and weight sum of every record of the tables onto process
// 0 in one message a process, however many tables there are; on the other
// processes these fields become 0. Process 0 adds the processes' sums from
// the highest rank down, the order in which one process meets the cells
// (the highest rank holds the first ones), so the totals do not depend on
// the MPI library. Collective: every process passes tables of the same
// sizes in the same order.
void MPIReduceZoneTables(std::span<const ZoneTableRecords> tables);

// Gives every process process 0's count, sum and weight sum of records 0..n.
void MPIBroadcastZoneRecords(ZoneRecord* records, int n);

// A whole copy of g or s with the cells process 0 owns in "MPIRegions" and
// nodata elsewhere, also in rows g or s does not hold. The exchange grids
// must have been found.
Grid ProcessZeroCells(modelobject& o, Grid g);
Stack ProcessZeroCells(modelobject& o, Stack s, int levels);
