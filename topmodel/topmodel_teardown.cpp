// The end of a TOPMODEL run: buffers flushed, every object finished in the
// order that writes the state file's blocks as [routing_model],
// [soil_model], [snow_model], everything released.
#include <set>

#include "application/defltuzr.h"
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

void ModellApplication::ClearMemory() {
  try {
    *log << "end of simulation reached successfully!"
         << "[end-entry]";
    *log << "free memory ..."
         << "[end-entry]";
    if (initialised == 1)
      FlushAtEnd();
    else
      MarkNotInitialised();
    for (int k = InputCount(); k >= 1; --k)
      if (auto& input = interpolators[static_cast<std::size_t>(k)]) input->Cleanup();
    *log << "meteointerpolators are freed..."
         << "[end-entry]";
    for (teilmodellklasse* model : {static_cast<teilmodellklasse*>(snow.get()),
                                    static_cast<teilmodellklasse*>(interception.get()),
                                    static_cast<teilmodellklasse*>(soil.get())})
      if (model) model->ReleaseTracers();
    const int stateFailure = FinishObjects();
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
  bool append = false;
  int stateFailure = 0;
  for (modelobject* object : order) {
    if (!object) continue;
    auto* model = dynamic_cast<teilmodellklasse*>(object);
    if (!model) {
      object->Cleanup();
      continue;
    }
    try {
      if (model->WriteState(append)) append = true;
    } catch (int code) {
      if (stateFailure == 0) stateFailure = code;
    }
    model->Finish();
  }
  return stateFailure;
}

void ModellApplication::ReleaseGridRegistry() {
  if (!gridRegistry) return;
  // What the objects did not release themselves: the reader's grids. A
  // grid may stand in more than one entry.
  std::set<void*> freed;
  const int columns = settings.ncols, rows = settings.nrows;
  auto freeGrid = [&](Grid& grid, const GridEntry& e) {
    if (grid && freed.insert(grid).second)
      FreeMatrix(grid, e.firstRow, e.lastRow, 1, columns, rows);
    grid = nullptr;
  };
  for (int i = 1; i <= GridRegistry::kLastEntry; ++i) {
    GridEntry& e = (*gridRegistry)[i];
    for (Grid* grid : {&e.grid, &e.backupGrid, &e.sumGrid, &e.countGrid, &e.minimumGrid,
                       &e.maximumGrid, &e.vegetationGrid})
      freeGrid(*grid, e);
    if (e.stack && freed.insert(e.stack).second) Free3DMatrix(e.stack, e.firstRow, e.lastRow);
    e.stack = nullptr;
  }
  gridRegistry.reset();
}

void ModellApplication::ReleaseObjects() {
  *log << "now removing modules..."
       << "o.k.\n\nthe end."
       << "[end-entry]";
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
  statisticsRegistry.reset();
  initialised = 0;
}

}  // namespace topmodel
