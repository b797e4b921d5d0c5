// The end of a model run: buffers flushed, every object finished in the
// order that fixes the order of the state-file blocks, everything released.
#include "application/defltuzr.h"
#include "application/finish_objects.h"
#include "application/modell_application.h"
#include "application/registry_release.h"
#include "application/special_output_class.h"
#include "framework/diagnostics_log.h"
#include "groundwater/gwflow.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/regional_superposition.h"
#include "routing/abfluss.h"
#include "snow/snowmod.h"
#include "surface/siltingup.h"
#include "surface/surfrout.h"
#include "unsatzon/unsatzon.h"
#include "vertical/etpetr.h"
#include "vertical/expokorr.h"
#include "vertical/interzep.h"
#include "vertical/irrigate.h"

void ModellApplication::ClearMemory() {
  try {
    *log << "reached end of simulation sucessfully"
         << "[end-entry]";
    if (!stepTimes.Write())
      *log << "WARNING: the step times could not be written to " << stepTimes.FileName()
           << "[end-entry]";
    if (initComplete == 1)
      FlushBuffers();
    else
      MarkNotInitialised();
    for (int k = InputCount(); k >= 1; --k)
      if (auto& input = interpolators[static_cast<std::size_t>(k)]) input->Cleanup();
    for (teilmodellklasse* model : submodels) model->ReleaseTracers();
    const int stateFailure = FinishObjects();
    ReleaseGridRegistry();
    *log << "o.k.\n"
         << "[end-entry]";
    *log << "deleting modules..."
         << "[end-entry]";
    ReleaseObjects();
    statisticsRegistry.reset();
    hruList.clear();
    // A state block that could not be written fails the run once every
    // other output is written.
    if (stateFailure != 0) throw stateFailure;
  } catch (int) {
    *log << "FATAL: Exception in Modellapplication::ClearMemory() caught!"
         << "[end-entry]";
    throw;
  }
}

void ModellApplication::MarkNotInitialised() {
  for (int k = 1; k <= InputCount(); ++k)
    if (auto& input = interpolators[static_cast<std::size_t>(k)]) input->SetInitialised(0);
  for (teilmodellklasse* model : submodels) model->SetInitialised(0);
  for (modelobject* object :
       {static_cast<modelobject*>(precipitationCorrection.get()),
        static_cast<modelobject*>(tracerTable.get()), static_cast<modelobject*>(ini.get())})
    if (object) object->SetInitialised(0);
}

int ModellApplication::FinishObjects() { return FinishObjectsInOrder(FinishOrder()); }

void ModellApplication::ReleaseGridRegistry() {
  if (!gridRegistry) return;
  ReleaseRemainingGrids(*this, *gridRegistry, settings.ncols, settings.nrows);
  gridRegistry.reset();
}

void ModellApplication::ReleaseObjects() {
  submodels.clear();
  for (int k = InputCount(); k >= 1; --k) interpolators[static_cast<std::size_t>(k)].reset();
  interpolators.clear();
  tracerTable.reset();
  routing.reset();
  groundwater.reset();
  irrigation.reset();
  siltingUp.reset();
  surfaceRouting.reset();
  unsatzon.reset();
  interception.reset();
  snow.reset();
  evapotranspiration.reset();
  radiationCorrection.reset();
  superposition.reset();
  precipitationCorrection.reset();
  specialOutput.reset();
  ini.reset();
}
