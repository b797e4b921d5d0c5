#pragma once
// Builds the arguments of a model object with the registry, geometry,
// strip and process place a test gives: what the set-up hands every object
// at construction, which no one writes afterwards.

#include <memory>

#include "domain_builder.h"
#include "framework/registry_holder.h"

namespace kalmo_test {

// A plain model object whose clock the test moves, as a driver does, and
// whose registry the test reaches by every look-up and writer of a holder.
class ClockedModelObject : public RegistryHolder {
 public:
  using modelobject::SetCurrentDate;
  ClockedModelObject(const ModelObjectArgs& args, GridEntry* registry)
      : RegistryHolder(args, registry) {}

  using RegistryHolder::DomainUnderSetUp;
  using RegistryHolder::FilesUnderSetUp;

  using RegistryHolder::ElevationModelHandle;
  using RegistryHolder::EndOfUsedEntries;
  using RegistryHolder::FindRegistered;
  using RegistryHolder::FindRegisteredStack;
  using RegistryHolder::FirstRequiredOf;
  using RegistryHolder::KeepEntryRows;
  using RegistryHolder::RaiseVegetationFlags;
  using RegistryHolder::RegisteredAt;
  using RegistryHolder::RegisteredStackAt;
  using RegistryHolder::RequireOneOfRegistered;
  using RegistryHolder::RequireRegistered;
  using RegistryHolder::ZoneGridHandle;

  using RegistryHolder::AddToRegistrySum;
  using RegistryHolder::AggregateWindow;
  using RegistryHolder::OutputRegistryGrid;
  using RegistryHolder::OutputRegistryGrids;
  using RegistryHolder::RestoreAggregateWindow;
  using RegistryHolder::StartOutputs;
  using RegistryHolder::WriteStackIfDue;

  using RegistryHolder::HaloOfGrid;
  using RegistryHolder::HaloOfStack;
  using RegistryHolder::MPIExchangeHaloGrid;
  using RegistryHolder::MPIExchangeHaloStack;
  using RegistryHolder::MPIGatherGrid;
  using RegistryHolder::MPIGatherGridCopy;
  using RegistryHolder::MPIGatherRegionCells;
  using RegistryHolder::MPIGatherStack;
  using RegistryHolder::MPIGatherStackCopy;
  using RegistryHolder::MPIPostHaloGrid;
  using RegistryHolder::MPIScatterGrid;
  using RegistryHolder::MPIScatterRegionCells;
  using RegistryHolder::MPIScatterStack;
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
    registry_ = grids;
    return *this;
  }
  // The other arguments (control file, formats, directories) as the test
  // wants them.
  ModelObjectArgs& Args() { return args_; }

  std::unique_ptr<ClockedModelObject> Build() const { return BuildClocked(); }
  std::unique_ptr<ClockedModelObject> BuildClocked() const {
    return std::make_unique<ClockedModelObject>(args_, registry_);
  }
  std::unique_ptr<LinkedModelObject> BuildLinked() const {
    return std::make_unique<LinkedModelObject>(args_, registry_);
  }

 private:
  friend class DomainSetters<ModelObjectBuilder>;
  GridDomain& DomainUnderConstruction() { return args_.domain; }

  ModelObjectArgs args_;
  GridEntry* registry_ = nullptr;
};

}  // namespace kalmo_test
