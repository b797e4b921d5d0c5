#pragma once
// [unsatzon_tuning]: the stop rules of the Richards iteration, as lines
// "key = value" (framework/keyed_entries.h) up to an empty line.

class modelobject;

struct UnsatzonTuning {
  double maxError = 1e-5;
  double maxIterations = 100;
};

// Seeks [unsatzon_tuning] in the reader's open control file and reads it
// when present, a key given twice at its last line. A tolerance that is not
// a positive number, a limit below 1, or a key other than max_error and
// max_iterations stops the set-up: error 17.
UnsatzonTuning ReadUnsatzonTuning(modelobject& reader);
