#pragma once
// The hydrostatic profile of a cold start in one soil column: the layers
// above the groundwater table follow the soil's retention relation, the
// layers below it are saturated.

#include <span>

#include "tables/soil_type_record.h"

// The number of unsaturated layers from the divisor ini_gw_level (above 0),
// within 0..layers.
int UnsaturatedLayersFromDivisor(double iniGwLevel, int layers);
// The number of unsaturated layers above a table at tableDepth m below the
// surface: 0 when it lies in layer 1, else the layers whose bottom lies above
// it. bottomDepth[l] is the depth of the bottom of layer l (1..layers).
int UnsaturatedLayersAboveTable(double tableDepth, std::span<const double> bottomDepth, int layers);

// theta[0..layers] of a column whose geodetic levels[0..layers] hold the
// surface and the layer bottoms, with k unsaturated layers. Their suction is
// the height above the middle of layer k + 1, or above the bottom of the
// profile when every layer is unsaturated.
void FillColdStartTheta(const SoilTypeRecord& soil, std::span<const double> levels, int layers,
                        int k, std::span<double> theta);
