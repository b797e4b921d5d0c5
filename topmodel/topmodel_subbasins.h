#pragma once
// The per-subbasin table of [soil_model]: the codes line and fourteen
// parameter lines, stored in the units of the model step.

#include <string_view>
#include <vector>

#include "submodel_base/subbasin_table.h"

class modelobject;

// Index 1..count in ascending code order; index 0 stays 0.
struct TopmodelSubbasins {
  std::vector<double> code;
  std::vector<double> m;       // recession parameter, mm
  std::vector<double> tkorr;   // transmissivity scaling
  std::vector<double> kkorr;   // conductivity scaling of the drainage
  std::vector<double> kQd;     // direct-runoff recession constant, minutes
  std::vector<double> shmax;   // largest interflow storage, mm
  std::vector<double> qiKeep;  // interflow storage kept per step, exp(-dt/k)
  std::vector<double> kQbb;    // delayed base-flow recession constant, minutes
  std::vector<double> alpha;   // delayed base flow per step
  std::vector<double> qbbIni;
  std::vector<double> suzIni;  // initial interflow storage, mm
  std::vector<double> sdIni;   // initial deficit as a share of nFK
  std::vector<double> pgrenz;  // largest input the root zone takes per step, mm
  std::vector<double> rrueck;  // capillary and return-flow factor
  std::vector<double> qdSnow;  // share of the input water running off over snow
};

// Reads the table from the reader's control file; dt is the step in
// minutes. Errors: 10 (codes and values), 1 (m not above 0).
TopmodelSubbasins ReadTopmodelSubbasins(modelobject& reader, const SubbasinIndex& s,
                                        std::string_view section, double dt);
