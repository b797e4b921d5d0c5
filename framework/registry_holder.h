#pragma once
// A model object that fills the registry and reaches its entries by name
// and index: the set-up, the inputs, the precipitation correction and the
// tracer table. A sub-model is none: it reaches the registry only through
// the grids it declares (submodel_base/sub_model_grids.h), and no spelling
// of its own reaches these.

#include "framework/modelobject.h"

class RegistryHolder : public modelobject {
 public:
  using modelobject::modelobject;

  using modelobject::DomainUnderSetUp;
  using modelobject::FilesUnderSetUp;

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
