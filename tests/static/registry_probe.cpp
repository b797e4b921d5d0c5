// A sub-model as every sub-model is written, compiled once per probe: only
// the declared look-up may build. Looking a grid up by name past the
// declarations, taking an entry of the registry by its index, writing into a
// grid it only requires or changing the entry of another module's grid must
// not.
#include <span>

#include "submodel_base/teilmod.h"

class ProbeModel : public teilmodellklasse {
 public:
  explicit ProbeModel(const SubModelArgs& args) : teilmodellklasse(args) {}
  std::span<const GridDeclaration> DeclaredGrids() const override { return kGrids; }

  ConstGrid Precipitation() const {
#if defined(KALMO_PROBE_DECLARED)
    return RequireDeclared("precipitation").Data();
#elif defined(KALMO_PROBE_FIND_GRID)
    return FindGrid("precipitation") > 0 ? RequireDeclared("precipitation").Data() : nullptr;
#elif defined(KALMO_PROBE_REGISTRY_INDEX)
    return grids[3].grid;
#elif defined(KALMO_PROBE_FIND_REGISTERED)
    return FindRegistered("precipitation").Data();
#else
    return nullptr;
#endif
  }

  // What the module provides it writes; what it requires it reads only.
  void Step() const {
#if defined(KALMO_PROBE_DECLARED)
    RequireWritable("runoff").Data()[1][1] = Precipitation()[1][1];
#elif defined(KALMO_PROBE_WRITE_REQUIRED)
    RequireDeclared("precipitation").Data()[1][1] = 0;
#elif defined(KALMO_PROBE_PROVIDER_ENTRY)
    RequireDeclared("precipitation").MutableEntry().internalName = "rain";
#endif
  }

 private:
  static constexpr GridDeclaration kGrids[] = {{GridDeclaration::kRequires, "precipitation", "mm"},
                                               {GridDeclaration::kProvides, "runoff", "mm"}};
};
