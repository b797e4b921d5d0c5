// The snow model's slides: the slide object over the model's grids, and the
// snow layers of every own cell following what the slides did to its pack.
#include <algorithm>
#include <string>

#include "framework/cell_loop.h"
#include "snow/glacier_state.h"
#include "snow/snow_slides.h"
#include "snow/snowmod.h"

void schneemodellklasse::SetUpSlides() {
  SlideEntries e;
  e.zone = RequireDeclared("[zone_grid]");
  e.elevation = RequireDeclared("[elevation_model]");
  e.slope = RequireDeclared("slope_angle");
  for (int k = 0; k < 4; ++k)
    e.fraction[k] = RequireDeclared("slidefraction" + std::to_string(k + 1));
  e.maxDeposition = FindDeclared("max_deposition");
  // The snow on a glacier's part of a cell lies on the glacier's own pack,
  // which gives the glacier's outflow: slides move that pack there. A
  // static glacier covers its cell whole.
  const bool dynamic = glaciers && glaciers->settings.Dynamic();
  if (glaciers) {
    e.glacier = dynamic ? glaciers->fractionEntry : RequireDeclared("ice_firn");
    e.glacierPack = {glaciers->total, glaciers->solid, glaciers->liquid};
  }
  e.pack = {total, solid, liquid};
  e.slide = {FindDeclared("input_mass"), FindDeclared("mobile_mass"), FindDeclared("deposition")};
  SlideSettings s;
  s.pass.minSlideSlope = settings.minSlideSlope;
  s.pass.slideMassFrac = settings.slideMassFrac;
  s.maxDepositionSlope = settings.maxDepositionSlope;
  s.maxDepositionFactor = settings.maxDepositionFactor;
  slides = std::make_unique<SnowSlides>(*this, e, s);
  if (dynamic) glacierSlideChange = OwnedMatrix(0);
}

void schneemodellklasse::RunSlides() {
  const Grid glacierSnow = glacierSlideChange ? glaciers->total : nullptr;
  const RowRange rows = OwnRows(*this);
  if (glacierSnow)
    for (int r = rows.first; r <= rows.last; ++r)
      std::copy(glacierSnow[r] + 1, glacierSnow[r] + ncols + 1, glacierSlideChange[r] + 1);
  if (packSolidBeforeSlides)
    for (int r = rows.first; r <= rows.last; ++r) {
      std::copy(solid[r] + 1, solid[r] + ncols + 1, packSolidBeforeSlides[r] + 1);
      std::copy(liquid[r] + 1, liquid[r] + ncols + 1, packLiquidBeforeSlides[r] + 1);
    }
  slides->Run();
  if (glacierSnow)
    for (int r = rows.first; r <= rows.last; ++r)
      for (int c = 1; c <= ncols; ++c)
        glacierSlideChange[r][c] = glacierSnow[r][c] - glacierSlideChange[r][c];
  AlignSnowLayersWithPack();
}
