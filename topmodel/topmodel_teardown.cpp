// The end of a TOPMODEL run: buffers flushed, every object finished in the
// order that writes the state file's blocks as [routing_model],
// [soil_model], [snow_model], everything released.
#include "application/defltuzr.h"
#include "application/finish_objects.h"
#include "application/registry_release.h"
#include "application/special_output_class.h"
#include "application/teilmod.h"
#include "framework/diagnostics_log.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/regional_superposition.h"
#include "routing/abfluss.h"
#include "snow/snowmod.h"
#include "topmodel/infilt.h"
#include "topmodel/topmodel_application.h"
#include "vertical/etpetr.h"
#include "vertical/expokorr.h"
#include "vertical/interzep.h"

namespace topmodel {

// Runs after a complete or a broken-off set-up, so steps outside FlushAtEnd test pointers before
// use. A failure thrown as int by an early step skips the later ones, and the releases with them.
void ModellApplication::ClearMemory() {
  try {
    *log << "end of simulation reached successfully!"
         << "[end-entry]";
    *log << "free memory ..."
         << "[end-entry]";
    // FlushAtEnd dereferences its objects unchecked, which holds only once the set-up has
    // completed; the other branch copes with objects that were not built.
    if (initialised == 1)
      FlushAtEnd();
    else
      MarkNotInitialised();
    // Slot 0 is no input, so InputCount() is the size less 1; for an empty vector it is -1 and the
    // loop does not run.
    for (int k = InputCount(); k >= 1; --k)
      if (auto& input = interpolators[static_cast<std::size_t>(k)]) input->Cleanup();
    *log << "meteointerpolators are freed..."
         << "[end-entry]";
    for (teilmodellklasse* model : {static_cast<teilmodellklasse*>(snow.get()),
                                    static_cast<teilmodellklasse*>(interception.get()),
                                    static_cast<teilmodellklasse*>(soil.get())})
      if (model) model->ReleaseTracers();
    // The code is held back rather than thrown here, so that the grids and objects are still
    // released; 0 means no failure.
    const int stateFailure = FinishObjects();
    // Must come before ReleaseObjects, while the model objects still exist.
    ReleaseGridRegistry();
    *log << "o.k."
         << "[end-entry]";
    ReleaseObjects();
    // A state block that could not be written fails the run once every
    // other output is written.
    if (stateFailure != 0) throw stateFailure;
  } catch (int) {
    *log << "FATAL: Exception in Modellapplication::ClearMemory() caught!"
         << "[end-entry]";
    throw;
  }
}

// Needs every pointer in the list set. Unlike FlushMenu it names the objects itself instead of
// going over submodels.
void ModellApplication::FlushAtEnd() {
  for (int k = 1; k <= InputCount(); ++k)
    interpolators[static_cast<std::size_t>(k)]->FlushStatistics();
  for (teilmodellklasse* model :
       {static_cast<teilmodellklasse*>(evapotranspiration.get()),
        static_cast<teilmodellklasse*>(snow.get()),
        static_cast<teilmodellklasse*>(interception.get()),
        static_cast<teilmodellklasse*>(soil.get()), static_cast<teilmodellklasse*>(routing.get()),
        static_cast<teilmodellklasse*>(superposition.get()),
        static_cast<teilmodellklasse*>(specialOutput.get())})
    model->FlushBuffers();
  ini->FlushGridStatistics();
}

void ModellApplication::MarkNotInitialised() {
  for (int k = 1; k <= InputCount(); ++k)
    if (auto& input = interpolators[static_cast<std::size_t>(k)]) input->SetInitialised(0);
  for (teilmodellklasse* model : submodels) model->SetInitialised(0);
  for (modelobject* object : {static_cast<modelobject*>(precipitationCorrection.get()),
                              static_cast<modelobject*>(ini.get())})
    if (object) object->SetInitialised(0);
}

// The sequence of this list fixes the sequence of the state file's blocks, so moving routing, soil
// or snow changes the file. After a broken-off set-up some entries are null.
int ModellApplication::FinishObjects() {
  // routing starts the state file, the soil model and snow append to it;
  // whichever writes first starts it, so no block of an earlier run stays.
  const std::vector<modelobject*> order = {routing.get(),
                                           soil.get(),
                                           interception.get(),
                                           snow.get(),
                                           evapotranspiration.get(),
                                           radiationCorrection.get(),
                                           superposition.get(),
                                           precipitationCorrection.get(),
                                           tracerTable.get(),
                                           specialOutput.get(),
                                           ini.get()};
  return FinishObjectsInOrder(order);
}

void ModellApplication::ReleaseGridRegistry() {
  // Null when the set-up stopped before creating the registry, or when the tear-down has already
  // run.
  if (!gridRegistry) return;
  ReleaseRemainingGrids(*this, *gridRegistry, settings.ncols, settings.nrows);
  gridRegistry.reset();
}

void ModellApplication::ReleaseObjects() {
  *log << "now removing modules..."
       << "o.k.\n\nthe end."
       << "[end-entry]";
  // These are plain pointers to objects owned by the members below; clearing them first leaves
  // none dangling.
  submodels.clear();
  for (int k = InputCount(); k >= 1; --k) interpolators[static_cast<std::size_t>(k)].reset();
  interpolators.clear();
  tracerTable.reset();
  routing.reset();
  soil.reset();
  interception.reset();
  snow.reset();
  evapotranspiration.reset();
  radiationCorrection.reset();
  superposition.reset();
  precipitationCorrection.reset();
  specialOutput.reset();
  ini.reset();
  // Goes after the model objects, so the statistics registry outlives them all; the grid registry
  // is already gone by now.
  statisticsRegistry.reset();
  // A second ClearMemory then takes the MarkNotInitialised branch; FlushAtEnd would dereference
  // the pointers reset above.
  initialised = 0;
}

}  // namespace topmodel
