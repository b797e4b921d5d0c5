#pragma once
// The Darcy flux between two layers, positive upwards: a head falling
// downwards gives a negative flux.

inline double DarcyFlux(double conductivity, double headUpper, double headLower,
                        double thicknessUpper, double thicknessLower) {
  return conductivity * (headUpper - headLower) / (-(thicknessUpper + thicknessLower) / 2);
}
