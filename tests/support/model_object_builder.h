#pragma once
// Builds the arguments of a model object with the registry, geometry,
// strip and process place a test gives: what the set-up hands every object
// at construction, which no one writes afterwards.

#include <memory>

#include "domain_builder.h"
#include "framework/registry_holder.h"

namespace kalmo_test {

// A plain model object whose clock the test moves, as a driver does.
class ClockedModelObject : public RegistryHolder {
 public:
  using modelobject::SetCurrentDate;
  using RegistryHolder::RegistryHolder;
};

// One whose set-up links the test gives too, as a sub-model links its
// grids from the registry.
class LinkedModelObject : public ClockedModelObject {
 public:
  using ClockedModelObject::ClockedModelObject;
  using modelobject::SetHruGrids;
  using modelobject::SetRelCellArea;
};

class ModelObjectBuilder : public DomainSetters<ModelObjectBuilder> {
 public:
  explicit ModelObjectBuilder(DiagnosticsLog& log) { args_.log = &log; }

  ModelObjectBuilder& Registry(GridEntry* grids) {
    args_.grids = grids;
    return *this;
  }
  // The other arguments (control file, formats, directories) as the test
  // wants them.
  ModelObjectArgs& Args() { return args_; }

  std::unique_ptr<RegistryHolder> Build() const { return std::make_unique<RegistryHolder>(args_); }
  std::unique_ptr<ClockedModelObject> BuildClocked() const {
    return std::make_unique<ClockedModelObject>(args_);
  }
  std::unique_ptr<LinkedModelObject> BuildLinked() const {
    return std::make_unique<LinkedModelObject>(args_);
  }

 private:
  friend class DomainSetters<ModelObjectBuilder>;
  GridDomain& DomainUnderConstruction() { return args_.domain; }

  ModelObjectArgs args_;
};

}  // namespace kalmo_test
