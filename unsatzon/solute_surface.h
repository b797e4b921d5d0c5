#pragma once
// The solutes at the soil surface of one water sub-step: the water input
// brings them, the groundwater below its table sets them, and the direct
// flow and the pond's overflow take them away. An evaporating solute's
// surface value is a concentration, any other's an amount (mm x
// concentration).

#include "unsatzon/solute_transport.h"

// With the groundwater model the layers below the table layer g take the
// groundwater's value: a concentration, or the amount in their water.
void FillBelowTable(double* x, const double* theta, const double* d, int g, int n, bool evaporating,
                    double groundwater);

// The input water (mm) with concentration input reaches the surface value;
// with ponding it mixes with the pond of pond mm.
void AddSoluteInput(double& surface, bool evaporating, bool ponding, double pond, double water,
                    double input);

// The direct flow of a sub-step without ponding: D the rate that leaves the
// surface (before the silting-up water joins it), f the rate factor.
// Returns the direct flow's value (an amount, or a concentration) and takes
// an amount out of the surface.
double DirectFlowSolute(double& surface, const SoluteKind& kind, double direct, double f);

// Silting-up water of siltingUp mm with concentration value joins the
// direct flow's value of directWater mm.
double AddSiltingUpSolute(double directValue, const SoluteKind& kind, double directWater,
                          double siltingUp, double value);

// The pond's overflow: of the surface water left after infiltration
// (water, mm) overflow mm run off; an amount leaves in proportion, at most
// overflow x max_conc.
double PondOverflowSolute(double& surface, const SoluteKind& kind, double water, double overflow);
