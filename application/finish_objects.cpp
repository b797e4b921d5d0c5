#include "application/finish_objects.h"

#include "application/teilmod.h"

int FinishObjectsInOrder(const std::vector<modelobject*>& order,
                         const std::function<bool(bool append)>& lastBlock) {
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
  try {
    if (lastBlock) lastBlock(append);
  } catch (int code) {
    if (stateFailure == 0) stateFailure = code;
  }
  return stateFailure;
}
