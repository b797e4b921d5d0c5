#pragma once
// The groundwater table inside a soil column over one water sub-step: the
// baseflow leaves the saturated layers above field capacity, rising
// groundwater fills the column from below, and after the iteration the
// table is placed within its layer.

#include "unsatzon/soil_column.h"

// The cell's table values, the grids "groundwater_level",
// "groundwater_distance" and "Theta_in_GWLEVEL".
struct GroundwaterTable {
  double level = 1;     // g, the layer holding the table
  double distance = 0;  // m, negative below the surface
  double thetaAtTable = 0;
  int tableLayer = 1;  // l of the sub-step
};

// The baseflow rate (m/s) of the groundwater-free model: factor exp(d s)
// with s the stored reciprocal of kelsqlat, so that the amounts of the
// subSteps (n_mod n_w) sub-steps of rate factor f sum to factor mm.
double TableBaseflowRate(double factor, double reciprocal, double distance, double subSteps,
                         double f);

// Rising groundwater (baseflow < 0) fills the layers from the deepest
// unsaturated one up, the rest leaves at the surface (supply[0]); the table
// layer is found; a positive baseflow drains the layers from the table down
// to their field capacity. Returns the baseflow rate delivered (the
// requested rate less what the layers could not give). A baseflow that a
// groundwater model has already moved to other cells is owed: what the
// layers from the table down cannot give, the layers above it give from
// their water above field capacity, and the rest the layers give from their
// water below field capacity. drained and supply are cleared here.
double MoveWaterAtTable(SoilColumn& c, GroundwaterTable& t, double baseflow, double dt,
                        const double* fieldCapacity, double* supply, double* drained,
                        bool owed = false);

// After the iteration: the content at the table and the new level; returns
// the table's new elevation (m). riverSink adds the layer's river outflow to
// the rest term (groundwater model on).
double PlaceTable(SoilColumn& c, GroundwaterTable& t, double dt, const double* fieldCapacity,
                  const double* drained, bool riverSink);

// The drainable porosity of the table's layer, at least 0.01.
double StorageCoefficient(const SoilColumn& c, const GroundwaterTable& t, bool fell,
                          const double* fieldCapacity);
