#pragma once
// The per-subbasin rows of [unsatzon_model]: the listed codes, then one value
// per listed code and parameter; an unlisted subbasin takes the values of the
// subbasin before it.

#include <string_view>
#include <vector>

#include "submodel_base/subbasin_table.h"

class modelobject;

// Index 1..count in ascending code order; index 0 stays 0.
struct SubbasinParameters {
  std::vector<double> codes;
  std::vector<double> kelsqd;  // direct-runoff recession constant, minutes
  std::vector<double> kelsqi;  // interflow recession constant, minutes
  std::vector<double> channelNetworkDensity;
  std::vector<double> kelsqlat;  // the reciprocal of the value read
  std::vector<double> qbRedFactor;
  std::vector<double> snowRunoffFraction;
};

// Reads the seven rows from the reader's control file; section names the
// table in the messages. Errors are code 10.
SubbasinParameters ReadSubbasinParameters(modelobject& reader, const SubbasinIndex& subbasins,
                                          std::string_view section);
