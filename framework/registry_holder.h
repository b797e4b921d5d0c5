#pragma once
// A model object that fills the registry and reaches its entries by name
// and index: the set-up, the inputs, the precipitation correction. A
// sub-model is none: it reaches the registry only through the grids it
// declares (submodel_base/sub_model_grids.h).
//
// The look-ups and writers below are private, open only to the classes
// named here as friends, none of which is a sub-model or made by one: a
// sub-model that casts itself to a holder (by static_cast through
// modelobject, dynamic_cast or a C-style cast), takes a pointer to one of
// them, or derives a class of its own from the holder to name them, does
// not compile. Nor can it build a holder on the run's table: its
// constructor receives no pointer to it (SubModelArgs), and only the
// friends below build a holder at all, so that no module's object offers
// the registry's writers, which take any entry.

#include "framework/modelobject.h"

class defaultini;
class meteointerpol;
class precicorrclass;
class LanduseParameterGrids;
class StandardGrids;
class RunStateBlock;
namespace kalmo_test {
class ClockedModelObject;
}

class RegistryHolder : public modelobject {
 public:
  // Registers into any entry, and releases any: the set-up's.
  using modelobject::RegisterGrid;
  using modelobject::ReleaseGrid;

 private:
  // The holder of the run's table, or of a table of its own.
  RegistryHolder(const ModelObjectArgs& args, GridEntry* registry) : modelobject(args, registry) {
    takesAnyEntry_ = true;
  }
  // The set-up and its parts (its standard grids, its land-use parameter
  // grids, the run's state block); the inputs and the correction; the
  // tests' model object, which opens them to the tests.
  friend class defaultini;
  friend class meteointerpol;
  friend class precicorrclass;
  friend class LanduseParameterGrids;
  friend class StandardGrids;
  friend class RunStateBlock;
  friend class kalmo_test::ClockedModelObject;

  using modelobject::DomainUnderSetUp;
  using modelobject::FilesUnderSetUp;

  using modelobject::ClaimGridIdentifier;
  using modelobject::ElevationModelHandle;
  using modelobject::EndOfUsedEntries;
  using modelobject::FindRegistered;
  using modelobject::FindRegisteredStack;
  using modelobject::FirstRequiredOf;
  using modelobject::KeepEntryRows;
  using modelobject::RaiseVegetationFlags;
  using modelobject::RegisteredAt;
  using modelobject::RegisteredStackAt;
  using modelobject::RequireOneOfRegistered;
  using modelobject::RequireRegistered;
  using modelobject::ZoneGridHandle;

  using modelobject::AddToRegistrySum;
  using modelobject::AggregateWindow;
  using modelobject::OutputRegistryGrid;
  using modelobject::OutputRegistryGrids;
  using modelobject::RestoreAggregateWindow;
  using modelobject::StartOutputs;
  using modelobject::WriteStackIfDue;

  using modelobject::HaloOfGrid;
  using modelobject::HaloOfStack;
  using modelobject::MPIExchangeHaloGrid;
  using modelobject::MPIExchangeHaloStack;
  using modelobject::MPIGatherGrid;
  using modelobject::MPIGatherGridCopy;
  using modelobject::MPIGatherRegionCells;
  using modelobject::MPIGatherStack;
  using modelobject::MPIGatherStackCopy;
  using modelobject::MPIPostHaloGrid;
  using modelobject::MPIScatterGrid;
  using modelobject::MPIScatterRegionCells;
  using modelobject::MPIScatterStack;
};
