#pragma once
// [unsatzon_tuning]: the stop rules of the Richards iteration, as free
// "key = value" lines.

class modelobject;

struct UnsatzonTuning {
  double maxError = 1e-5;
  double maxIterations = 100;
};

// Seeks [unsatzon_tuning] in the reader's open control file and reads it
// when present. A tolerance that is not a positive number, or a limit below
// 1, would leave the iteration without a working stop: error 17.
UnsatzonTuning ReadUnsatzonTuning(modelobject& reader);
