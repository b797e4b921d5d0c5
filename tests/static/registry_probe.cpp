// A sub-model as every sub-model is written, compiled once per probe: only
// the declared look-up may build. Looking a grid up by name past the
// declarations, or taking an entry of the registry by its index, must not.
#include <span>

#include "submodel_base/teilmod.h"

class ProbeModel : public teilmodellklasse {
 public:
  explicit ProbeModel(const SubModelArgs& args) : teilmodellklasse(args) {}
  std::span<const GridDeclaration> DeclaredGrids() const override { return kGrids; }

  Grid Precipitation() const {
#if defined(KALMO_PROBE_DECLARED)
    return RequireDeclared("precipitation").Data();
#elif defined(KALMO_PROBE_FIND_GRID)
    return FindGrid("precipitation") > 0 ? RequireDeclared("precipitation").Data() : nullptr;
#elif defined(KALMO_PROBE_REGISTRY_INDEX)
    return grids[3].grid;
#elif defined(KALMO_PROBE_FIND_REGISTERED)
    return FindRegistered("precipitation").Data();
#endif
  }

 private:
  static constexpr GridDeclaration kGrids[] = {{GridDeclaration::kRequires, "precipitation", "mm"}};
};
