// Prints every parameter of one land use of a control file's [landuse_table]
// on a date and at an altitude (a cell without per-cell phenology state).
//
//   kalmo_landuse_probe <control file> <land-use code> <day> <month> <year> <altitude> [variant]

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "application/defltuzr.h"
#include "framework/diagnostics_log.h"

namespace {

// Finds the land use by its code and prints its name, method and date-dependent values to stdout,
// one "name value" pair a line. The table must already be read, which main does through
// ReadLanduseTable. The result becomes the exit status: 0 when the code was found, 1 when not.
int Probe(defaultini& ini, int code, int day, int month, int year, double altitude) {
  DiagnosticsLog& log = *ini.log;
  // Starts at 1, so the entry at index 0 is never matched, whatever its code.
  for (std::size_t k = 1; k < ini.Tables().Landuse().size(); ++k) {
    const LanduseRecord& r = ini.Tables().Landuse()[k];
    if (r.GetCode() != code) continue;
    // 17 significant digits bring a double back exactly when read again, so two runs can be
    // compared as text without rounding hiding a difference.
    auto print = [](const char* what, double value) { std::printf("%s %.17g\n", what, value); };
    std::printf("name %s\nmethod %d\n", r.GetName().c_str(), r.GetMethod());
    const int d = day, m = month, y = year;
    const double h = altitude;
    print("SurfaceCanopyResistance", r.SurfaceCanopyResistanceOnDate(log, d, m, y, 1, 1, 1, h));
    print("SurfaceIntercepResistance", r.SurfaceIntercepResistanceOnDate(log, d, m, y, 1, 1, 1, h));
    print("SurfaceEvaporationResistance",
          r.SurfaceEvaporationResistanceOnDate(log, d, m, y, 1, 1, 1, h));
    print("RoughnessLength", r.RoughnessLengthOnDate(log, d, m, y, 1, 1, 1, h));
    print("LeafAreaIndex", r.LeafAreaIndexOnDate(log, d, m, y, 1, 1, 1, h));
    print("VegetationCoverage", r.VegetationCoverageOnDate(log, d, m, y, 1, 1, 1, h));
    print("RootDepth", r.RootDepthOnDate(log, d, m, y, 1, 1, 1, h));
    print("Albedo", r.AlbedoOnDate(log, d, m, y, 1, 1, 1, h));
    print("StemDiameter", r.StemDiameterOnDate(log, d, m, y, 1, 1, 1, h));
    print("ResidueCoverage", r.ResidueCoverageOnDate(log, d, m, y, 1, 1, 1, h));
    print("NFactor", r.NFactorOnDate(log, d, m, y, 1, 1, 1));
    print("NfFreezing", r.GetNfFreezing());
    print("NfThawing", r.GetNfThawing());
    print("InBalanceVegetationPeriod", r.InBalanceVegetationPeriodOnDate(log, d, m, y, 1, 1, 1, h));
    print("BalanceVegetationStop", r.BalanceVegetationStopOnDate(log, d, m, y, 1, 1, 1, h));
    // Ends at the first match: a later record with the same code is not printed.
    return 0;
  }
  std::fprintf(stderr, "land use %d is not in the table\n", code);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Six arguments are required, and argv[0] makes seven; with an eighth entry, argv[7] gives the
  // variant.
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: %s <control file> <land-use code> <day> <month> <year> <altitude> "
                 "[variant]\n",
                 argv[0]);
    return 2;
  }
  const int variant = argc > 7 ? std::atoi(argv[7]) : defaultini::kRichardsVariant;
  // Declared before ini, which holds a pointer to it, so that it is destroyed after ini.
  DiagnosticsLog log("/dev/null", kDebug, std::cerr, 0, 1, false);
  int error = 0;
  defaultini ini(error, &log, argv[1], nullptr, 0, variant, nullptr);
  if (!ini.controlFile.Open(argv[1])) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  try {
    ini.ReadLanduseTable(variant);
    return Probe(ini, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                 std::atoi(argv[5]), std::atof(argv[6]));
  } catch (int code) {
    return code;
  }
}
