#pragma once
// [SurfaceRoutingModel] after its head, read once by the constructor, with
// the sub-step bounds made whole fractions of the inner step.

#include <string>

class modelobject;

struct SurfaceRoutingOutput {
  std::string fileName;
  int code = 0;
};

struct SurfaceRoutingSettings {
  int method = 0;  // flow-path method 1..6
  // Statistics tables QDSR, QISR, QBSR, QGSR.
  SurfaceRoutingOutput directRunoff, interflow, baseflow, totalRunoff;
  SurfaceRoutingOutput velocityStack, fluxStack;
  double wakeError = 0;  // m
  int wakeSteps = 0;
  double velocityError = 0;  // m/s
  int velocitySteps = 0;
  double shortestStep = 0, longestStep = 0;  // s
  // Their lines in the control file's copy, for the refusals made once the
  // step is known.
  int shortestStepLine = 0, longestStepLine = 0;
  double cropDepth = 0;  // m
  double concentration = 1.0;
  int readMode = 0;
  // Code 0 and no name when the line is absent or unreadable.
  SurfaceRoutingOutput surfaceStorage;
};

// Reads the section's lines from the reader's open control file; errors are
// thrown (17 a line, 10 the method).
SurfaceRoutingSettings ReadSurfaceRoutingSettings(modelobject& reader);

// A sub-step bound as a whole fraction of the inner step (both s).
double WholeFractionOf(double innerStep, double bound);
// Both bounds of settings made whole fractions of the inner step, with a log
// entry for each that changes.
void FitSubStepBounds(modelobject& reader, double innerStep, SurfaceRoutingSettings& settings);
