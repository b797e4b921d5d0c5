// The parameter tables of the control file. The first byte chooses the
// table (bits 0-1: land use, soil, irrigation, multilayer land use) and the
// variant (bit 2: TOPMODEL, else Richards); the rest is the control text.
#include <string>

#include "framework/error_codes.h"
#include "framework/modelobject.h"
#include "fuzz_support.h"
#include "tables/parameter_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ModelObjectArgs args;
  args.log = &kalmo_fuzz::FreshLog();
  modelobject reader(args);
  reader.controlFile.OpenText(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  const int table = data[0] & 3;
  const int variant =
      data[0] & 4 ? ParameterTables::kTopmodelVariant : ParameterTables::kRichardsVariant;
  ParameterTables tables;
  kalmo_fuzz::ExpectOrderlyEnd(
      [&] {
        switch (table) {
          case 0:
            tables.ReadLanduseTable(reader, variant);
            break;
          case 1:
            tables.ReadSoilTable(reader, variant);
            break;
          case 2:
            tables.ReadIrrigationTables(reader);
            break;
          default:
            tables.ReadMultilayerLanduse(reader);
            break;
        }
      },
      {error_code::kControlFile, error_code::kLanduseTable, error_code::kSoilTable,
       error_code::kMultilayerTable, error_code::kMultilayerLayerCounts});
  return 0;
}
