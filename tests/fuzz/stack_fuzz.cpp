// Stack files through modelobject::ReadStack. The first byte chooses the
// whole stack on process 0 (bit 0) or each process its rows; the rest is the
// file, read for a model grid of 3 x 2 cells.
#include "framework/error_codes.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "fuzz_support.h"
#include "model_object_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool whole = (data[0] & 1) != 0;
  const std::string path = kalmo_fuzz::WriteInput(data + 1, size - 1, "stack.in");
  GridRegistry registry;
  kalmo_test::ModelObjectBuilder builder(kalmo_fuzz::FreshLog());
  builder.Registry(registry.data()).Size(3, 2).Corner(100, 200).CellSize(25).Nodata(-9999);
  modelobject o(builder.Args());
  o.name = "stack_fuzz";
  Stack stack = nullptr;
  kalmo_fuzz::ExpectOrderlyEnd([&] { o.ReadStack(path, stack, whole); },
                               {error_code::kGridOpen, error_code::kGridRead,
                                error_code::kGridClose, error_code::kGridGeometry});
  if (stack) o.Free3DMatrix(stack, 1, o.nrows);
  return 0;
}
