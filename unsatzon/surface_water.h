#pragma once
// What reaches the soil surface in a water sub-step (snow share, ponded water,
// silting-up water) and what the surface does with the water the soil did not
// take: infiltration excess, direct flow and the new pond.

// Which silting-up grid the unsaturated zone found.
enum class SiltingUpKind { kNone, kDirectRunoff, kSurfaceStorage };

// The surface of a cell over one water sub-step; amounts in mm.
struct SurfaceWater {
  double input = 0;       // W
  double snowShare = 0;   // S, past the soil
  double siltingUp = 0;   // R_s
  double ponding = 0;     // P, the cell's "ponding_storage"
  double maxPonding = 0;  // P_max; ponding acts when it is positive
  // A lake's cell: its pond is the lake's water, which has no top of its
  // own there; the lake overflows through its outlet.
  bool lake = false;
  bool Ponding() const { return maxPonding > 0; }
};

// The snow share of a cell with solidSnow mm of solid snow (negative: no
// snow grid): above 10 mm a fraction of the input goes past the soil.
void SplitSnowShare(SurfaceWater& s, double solidSnow, double snowRunoffFraction);

// Ponded or stored silting-up water evaporates against the potential
// transpiration of the vegetation layers 1..layers in order (pet and real in
// mm, index 1..layers; a layer without land use has pet 0); the rest joins
// the input. With ponding the
// whole surface water becomes the input and the pond holds it until
// FinishSurfaceWater.
void GatherSurfaceWater(SurfaceWater& s, SiltingUpKind kind, double* pet, double* real, int layers);

// The surface results of a sub-step; rates in m/s, amounts in mm.
struct SurfaceRunoff {
  double excess = 0;        // X
  double infiltration = 0;  // I
  double directRate = 0;    // D
};

// After the iteration: q0 is the flux through the surface (positive up),
// supply0 the rate rising groundwater pushes out at the surface, f the rate
// factor 1000 dt. Exfiltrating water joins the excess. With ponding the
// remaining surface water fills the pond up to P_max and the rest runs off
// (on a lake's cell the pond takes all of it), so no water is lost or made.
SurfaceRunoff FinishSurfaceWater(SurfaceWater& s, SiltingUpKind kind, double q0, double supply0,
                                 double f);
