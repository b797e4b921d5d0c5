/*
 * Multiplies precipitation by a factor linear in wind speed, with a separate constant and slope
 * for rain and for snow. The set-up reads the section and looks up the inputs, which decides
 * between two paths. The station path evaluates temperature and wind at the precipitation stations
 * and along an elevation profile, then changes the station values and the regression coefficients
 * inside the precipitation interpolator. The grid path multiplies the finished cells instead. Both
 * work in place, so each correction must run once per set of fresh values.
 */
#include "meteo/precicorr.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/row_range.h"
#include "framework/value_check.h"
#include "meteo/meteoint.h"
#include "meteo/station_metadata_check.h"

namespace {

constexpr const char* kSection = "[precipitation_correction]";
// Of the new middle and upper gradients, closer than this keeps the upper
// inversion height where it is.
constexpr double kParallelGradients = 1e-4;

}  // namespace

precicorrclass::precicorrclass(int& errorWord, const PrecipitationCorrectionArgs& args)
    : RegistryHolder(args.base, args.registry) {
  name = kModuleName;
  CatchIntoErrorWord(*this, errorWord, [&] {
    *log << "file "
         << "precicorr"
         << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    interpolators = args.interpolators;
    // Element 0 is unused, so a list of four pointers means three inputs; an empty list gives 0
    // rather than -1.
    inputCount = std::max(static_cast<int>(interpolators.size()) - 1, 0);
    regionCount = std::max(args.regionCount, 1);
    settings_ = ReadSection();
    // Switched off, the set-up ends here with the arrays still empty; both correction methods test
    // the same switch before they touch them.
    if (settings_.correctionSwitch == 0) return;
    const auto regions = static_cast<std::size_t>(regionCount) + 1;
    lowerInversionHeights.assign(regions, 0.0);
    upperInversionHeights.assign(regions, 0.0);
    intercepts.assign(regions, std::array<double, 4>{});
    gradients.assign(regions, std::array<double, 4>{});
    FindInputs(args);
    // FindInputs has to come first, as it decides gridCorrection. Stations are borrowed only when
    // that stays false, because a grid input may have none.
    if (!gridCorrection) {
      BorrowStations();
      RefuseUnknownAltitudes();
    }
  });
}

PrecipitationCorrectionSettings precicorrclass::ReadSection() {
  if (!controlFile.Open(controlFilePath))
    FatalOpen(*log, error_code::kControlFileOpen, controlFilePath);
  SeekSection(kSection, true);
  const std::string section = kSection;
  // The reads below follow the order of the lines in the section, so a new parameter must take the
  // same place in both.
  PrecipitationCorrectionSettings s;
  ReadParameterLine(controlFile, s.correctionSwitch, "do_it fuer " + section);
  ReadParameterLine(controlFile, s.thresholdTemperature, "Grenztemperatur fuer " + section);
  // A negative constant turned every drop negative, which the input's lower
  // limit then set to 0: the basin got no precipitation at all.
  ReadParameterLine(controlFile, s.rainConstant, "Konstante Regen fuer " + section,
                    ValueCheck::AtLeast(0));
  ReadParameterLine(controlFile, s.rainSlope, "Anstieg Regen fuer " + section);
  ReadParameterLine(controlFile, s.snowConstant, "Konstante Schnee fuer " + section,
                    ValueCheck::AtLeast(0));
  ReadParameterLine(controlFile, s.snowSlope, "Anstieg Schnee fuer " + section);
  controlFile.Close();
  return s;
}

int precicorrclass::InputPosition(const std::string& inputName,
                                  const PrecipitationCorrectionArgs& args) const {
  // Bounded by both lists, so a name list shorter than the interpolator list is not read past its
  // end.
  for (int i = 1; i <= inputCount && i < static_cast<int>(args.inputNames.size()); ++i)
    if (args.inputNames[static_cast<std::size_t>(i)] == inputName) return i;
  return 0;
}

bool precicorrclass::MethodIs(int index, InterpolationMethod method) const {
  // Rejects 0 and -1 as well, so callers may pass the index of an input that was not found.
  if (index < 1 || index > inputCount) return false;
  const meteointerpol* input = interpolators[static_cast<std::size_t>(index)];
  return input && input->Method() == method;
}

void precicorrclass::FindInputs(const PrecipitationCorrectionArgs& args) {
  precipitationIndex = InputPosition("precipitation", args);
  if (precipitationIndex == 0) {
    gridCorrection = true;
    // With no input of that name the last input stands in, which is 0 when there are no inputs.
    // GridNodataLimit therefore checks inputCount before it uses this index.
    precipitationIndex = inputCount;
  }
  precipitationGrid = RequireRegistered("precipitation").Data();

  // A quantity that is no input but a registry grid can be used on the grid
  // only.
  auto find = [&](const char* quantity, int& index, Grid& grid, int& missing) {
    // Three outcomes: an input keeps its position from 1 up; a grid found only in the registry
    // gets -1 and forces the grid path; a quantity found nowhere gets -1 and the missing flag. On
    // the station path an index of -1 thus implies that the flag is set.
    index = InputPosition(quantity, args);
    if (index > 0) {
      grid = RequireRegistered(quantity).Data();
      return;
    }
    index = -1;
    if (const GridHandle found = FindRegistered(quantity)) {
      gridCorrection = true;
      grid = found.Data();
      return;
    }
    missing = 1;
    grid = nullptr;
  };
  find("temperature", temperatureIndex, temperatureGrid, temperatureMissing);
  find("wind_speed", windIndex, windGrid, windMissing);

  // Inputs read from grids have no stations to correct or evaluate at.
  for (int index : {windIndex, temperatureIndex, precipitationIndex})
    if (MethodIs(index, InterpolationMethod::kGridList)) gridCorrection = true;
}

void precicorrclass::BorrowStations() {
  const meteointerpol& p = *interpolators[static_cast<std::size_t>(precipitationIndex)];
  precipitationMethod = p.Method();
  if (IsPureRegression(precipitationMethod)) {
    // A pure regression has no station file to ask for its count; 1 keeps the arrays below at a
    // valid size.
    stationCount = 1;
  } else {
    stationCount = p.Stations().File(0).stationCount;
  }
  stationTemperatures.assign(static_cast<std::size_t>(stationCount) + 1, 0.0);
  stationWindSpeeds.assign(static_cast<std::size_t>(stationCount) + 1, 0.0);
}

void precicorrclass::RefuseUnknownAltitudes() const {
  // Without precipitation stations there are no altitudes to check.
  if (IsPureRegression(precipitationMethod)) return;
  const StationFile& stations =
      interpolators[static_cast<std::size_t>(precipitationIndex)]->Stations().File(0);
  const std::vector<int> markers = StationsWithMarkerAltitude(stations);
  if (markers.empty()) return;
  for (int index : {temperatureIndex, windIndex}) {
    if (index < 1) continue;
    const meteointerpol& input = *interpolators[static_cast<std::size_t>(index)];
    // An input whose method ignores the point's altitude gives the same value whatever the station
    // file says, so an unknown altitude does no harm there.
    if (!UsesPointAltitude(input.Method())) continue;
    Fatal(*log, error_code::kInputData, kSection, ": the altitude of ", markers.size(),
          markers.size() == 1 ? " station of " : " stations of ", stations.fileName,
          " marks an unknown altitude (below ", kLowestAltitude, " m or above ", kHighestAltitude,
          " m): ", ListAltitudes(stations, markers), "; the correction takes ", input.name,
          " at the altitudes of the precipitation stations (interpolation method ",
          MethodNumber(input.Method()),
          "): give their altitudes, or leave the stations out of the file");
  }
}

// --- station correction ----------------------------------------------------------

void precicorrclass::CorrectStationPrecipitation() {
  if (settings_.correctionSwitch == 0 || gridCorrection) return;
  meteointerpol& p = *interpolators[static_cast<std::size_t>(precipitationIndex)];
  // Scratch of the point evaluations: room for every evaluated input's
  // stations. It only grows, and only on the first steps.
  int largest = p.Stations().File(0).stationCount;
  for (int index : {temperatureIndex, windIndex})
    if (index > 0)
      largest = std::max(
          largest, interpolators[static_cast<std::size_t>(index)]->Stations().File(0).stationCount);
  // Stations count from 1, hence one element more than the largest count.
  if (weights.size() < static_cast<std::size_t>(largest) + 1)
    weights.resize(static_cast<std::size_t>(largest) + 1);

  // A method that combines stations with a regression passes through both corrections, since each
  // part contributes to the interpolated value.
  if (!IsPureRegression(precipitationMethod)) CorrectStationValues();
  if (HasRegression(precipitationMethod)) CorrectRegression();
}

double precicorrclass::TemperatureAt(double x, double y, double z, int station) {
  // One degree above the threshold is enough to select the rain pair, as Factor asks for strictly
  // more than the threshold: a threshold of 0.5 gives 1.5.
  const double warm = settings_.thresholdTemperature + 1.0;
  if (temperatureMissing) return warm;
  meteointerpol& t = *interpolators[static_cast<std::size_t>(temperatureIndex)];
  const double v = t.InterpolateAtPoint(weights.data(), x, y, z);
  // Values below minus the input's station nodata count as missing; the limit itself still passes
  // as a value.
  if (!(v < -t.Settings().stationNodata)) return v;
  WarnOfMissingValue(temperatureMissingReported, t, station, z, "the rain pair applies");
  return warm;
}

double precicorrclass::WindAt(double x, double y, double z, int station) {
  // With wind 0 the slope drops out and the factor is the constant of the rain or snow pair alone.
  if (windMissing) return 0.0;
  meteointerpol& u = *interpolators[static_cast<std::size_t>(windIndex)];
  const double v = u.InterpolateAtPoint(weights.data(), x, y, z);
  if (!(v < -u.Settings().stationNodata)) return v;
  WarnOfMissingValue(windMissingReported, u, station, z, "the wind speed is taken as 0");
  return 0.0;
}

void precicorrclass::WarnOfMissingValue(bool& reported, const meteointerpol& input, int station,
                                        double z, const char* replacement) {
  // The flag belongs to the caller, one for temperature and one for wind, so a warning about one
  // does not silence the other.
  if (reported) return;
  reported = true;
  const meteointerpol& p = *interpolators[static_cast<std::size_t>(precipitationIndex)];
  ModelDate d;
  p.GetDate(d.hour, d.day, d.month, d.year);
  *log << "WARNING: " << name << " " << d.day << "." << d.month << "." << d.year << " " << d.hour
       << ". h: no value of " << input.name << " at ";
  if (station > 0)
    *log << "precipitation station " << p.Stations().File(0).StationLabel(station);
  else
    *log << "the altitude " << z << " of the elevation regression";
  *log << " (no station of " << input.name << " with a value in reach); " << replacement
       << " there. Later points without a value are not reported"
       << "[end-entry]";
}

double precicorrclass::ProfileFactor(double z) {
  // The profile has no horizontal position, so nodata is passed for x and y and only the altitude
  // counts; station 0 makes a warning name the altitude instead of a station.
  const double f = Factor(TemperatureAt(nodata, nodata, z, 0), WindAt(nodata, nodata, z, 0));
  factorSum += f;
  ++factorCount;
  return f;
}

void precicorrclass::CorrectStationValues() {
  meteointerpol& p = *interpolators[static_cast<std::size_t>(precipitationIndex)];
  const StationFile& first = p.Stations().File(0);
  // Re-borrowed every step: the interpolator owns the arrays.
  stationAltitudes = first.altitude.data();
  stationX = first.x.data();
  stationY = first.y.data();
  stationPrecipitation = p.CorrectableStationValues(0);
  // Methods 6 and 8 add a gradient times the elevation from the second
  // file: corrected by the same factor, the whole value is corrected.
  stationGradients = HasGradientFile(precipitationMethod) ? p.CorrectableStationValues(1) : nullptr;
  const double limit = -p.Settings().stationNodata;
  for (int i = 1; i <= stationCount; ++i) {
    const double x = stationX[i], y = stationY[i], z = stationAltitudes[i];
    if (!temperatureMissing)
      stationTemperatures[static_cast<std::size_t>(i)] = TemperatureAt(x, y, z, i);
    // When wind is missing the entries keep the zeros from BorrowStations, which the factor loop
    // below then reads as calm.
    if (!windMissing) stationWindSpeeds[static_cast<std::size_t>(i)] = WindAt(x, y, z, i);
  }
  for (int i = 1; i <= stationCount; ++i) {
    const double T = temperatureMissing ? settings_.thresholdTemperature + 1.0
                                        : stationTemperatures[static_cast<std::size_t>(i)];
    // With a rain constant of 1.02, a rain slope of 0.01 and a wind speed of 3, the factor is 3 *
    // 0.01 + 1.02 = 1.05.
    const double f = Factor(T, stationWindSpeeds[static_cast<std::size_t>(i)]);
    // Values below the limit mark a station without a value; scaling them could lift the marker
    // into the valid range.
    if (stationPrecipitation[i] >= limit) stationPrecipitation[i] *= f;
    if (stationGradients && stationGradients[i] >= limit) stationGradients[i] *= f;
  }
}

void precicorrclass::CorrectRegression() {
  meteointerpol& p = *interpolators[static_cast<std::size_t>(precipitationIndex)];
  // References into region 1, so the refits in FitSegment and ScaleSegment and the shift of H2 are
  // seen here and in the write-back at the end.
  double& H1 = lowerInversionHeights[1];
  double& H2 = upperInversionHeights[1];
  std::array<double, 4>& a = intercepts[1];
  std::array<double, 4>& b = gradients[1];
  p.GetRegressionCoefficients(1, H1, H2, a.data(), b.data());
  // A missing lowest intercept means there is no regression to correct, and the coefficients go
  // back unchanged.
  if (a[1] < -p.Settings().stationNodata) {
    p.SetRegressionCoefficients(1, a.data(), b.data(), H2);
    return;
  }
  // FitSegment and ScaleSegment overwrite a[1]; the trend plane below needs the value from before
  // the correction.
  const double lowerIntercept = a[1];
  // The mean covers this step only, so both counters must be cleared before the first call of
  // ProfileFactor.
  factorSum = 0;
  factorCount = 0;

  // Every segment a cell of the basin may use is refitted over a positive
  // span, or else scaled by the factor at its end next to the others.
  bool middleRefitted = false;
  // Tenths of the span: an H1 of 500 samples 0, 50 and so on up to 500, eleven points.
  if (H1 > 0) {
    FitSegment(1, 0, H1 / 10, H1);
  } else {
    ScaleSegment(1, H1);
    if (H2 > 0) {
      FitSegment(2, 0, H2 / 10, H2);
      middleRefitted = true;
    }
  }
  // The samples reach at least twice H2. With H2 = 800 and a maximum elevation of 1000 the step is
  // 20 and the top 1600, which makes 41 samples.
  if (maximumElevation > H2)
    FitSegment(3, H2, (maximumElevation - H2) / 10, std::max(2 * H2, maximumElevation));
  else
    ScaleSegment(3, H2);

  if (H1 > 0) {
    if (H2 > H1) {
      b[2] = (b[3] * H2 + a[3] - (b[1] * H1 + a[1])) / (H2 - H1);
      a[2] = (b[1] - b[2]) * H1 + a[1];
    } else {
      WarnUncorrectedMiddleSegment(H1, H2);
    }
  } else if (!middleRefitted) {
    WarnUncorrectedMiddleSegment(H1, H2);
  } else if (std::fabs(b[3] - b[2]) > kParallelGradients) {
    // Here the middle segment was refitted on its own, so the upper height moves to where both
    // lines cross and the profile has no jump: 5 + 0.02 z and 20 + 0.005 z meet at 1000. Nearly
    // parallel lines would divide by almost 0.
    H2 = (a[2] - a[3]) / (b[3] - b[2]);
  }

  // The trend plane stands in for the lower intercept at every cell: its
  // departure from that intercept takes the mean factor of the profile.
  if (p.Regression().trendPlane && factorCount > 0) {
    const double f = factorSum / factorCount;
    RegressionCoefficients c = p.Regression();
    // Only the departure from the old intercept is scaled: with an old intercept of 10, a new one
    // of 11, a trend constant of 14 and f = 1.1 the result is 11 + 1.1 * 4 = 15.4.
    c.trendConstant = a[1] + f * (c.trendConstant - lowerIntercept);
    c.trendX *= f;
    c.trendY *= f;
    // The changes were made to a local copy and take effect only when it is handed back.
    p.UseRegression(c);
  }
  p.SetRegressionCoefficients(1, a.data(), b.data(), H2);
}

// Replaces the segment's line by the least-squares line through its corrected values. The step
// must be positive, or the loop would not reach the top; the callers ensure this by passing
// positive spans only.
void precicorrclass::FitSegment(int k, double start, double step, double top) {
  // However close the top comes to the start, the samples stay few.
  if ((top - start) / step > kMaxSegmentSamples - 1)
    step = (top - start) / (kMaxSegmentSamples - 1);
  std::array<double, 4>& a = intercepts[1];
  std::array<double, 4>& b = gradients[1];
  const double intercept = a[static_cast<std::size_t>(k)],
               gradient = b[static_cast<std::size_t>(k)];
  // Sums about the first sample: the same line, without the cancellation
  // of elevations far from 0.
  int n = 0;
  double sz = 0, sp = 0, szz = 0, spz = 0;
  for (int i = 0;; ++i) {
    const double z = start + i * step;
    // Written as a negated test, so a NaN elevation ends the loop.
    if (!(z <= top)) break;
    const double pc = (intercept + gradient * z) * ProfileFactor(z);
    const double dz = z - start;
    ++n;
    sz += dz;
    sp += pc;
    szz += dz * dz;
    spz += pc * dz;
  }
  const double denominator = n * szz - sz * sz;
  // A single sample gives 1 * 0 - 0 = 0 and no slope. The coefficients are still the old ones at
  // this point, so scaling them is a valid fallback.
  if (!(denominator > 0)) {
    ScaleSegment(k, start);
    return;
  }
  const double g = (n * spz - sz * sp) / denominator;
  b[static_cast<std::size_t>(k)] = g;
  // The fit gives the value at the start elevation; subtracting g * start moves it to elevation 0,
  // the form the segments are stored in. A value of 24 at 800 with slope 0.005 becomes the
  // intercept 20.
  a[static_cast<std::size_t>(k)] = (sp - g * sz) / n - g * start;
}

void precicorrclass::ScaleSegment(int k, double z) {
  // Intercept and gradient take the same factor, so the whole line is scaled and its zero crossing
  // stays put.
  const double f = ProfileFactor(z);
  intercepts[1][static_cast<std::size_t>(k)] *= f;
  gradients[1][static_cast<std::size_t>(k)] *= f;
}

void precicorrclass::WarnUncorrectedMiddleSegment(double lower, double upper) {
  if (middleSegmentWarned) return;
  middleSegmentWarned = true;
  const meteointerpol& p = *interpolators[static_cast<std::size_t>(precipitationIndex)];
  *log << "WARNING: " << name << ": the middle segment of the elevation regression of " << p.name
       << " keeps its uncorrected coefficients, as it has no span to be refitted over (lower "
          "inversion height "
       << lower << ", upper inversion height " << upper
       << "; the upper one must lie above the lower one and above 0); reported once per run"
       << "[end-entry]";
}

// --- grid correction ---------------------------------------------------------------

double precicorrclass::GridNodataLimit() const {
  if (inputCount >= 1)
    return -interpolators[static_cast<std::size_t>(precipitationIndex)]->Settings().stationNodata;
  // Without any input only the model's nodata marks a cell without value.
  return std::nextafter(nodata, 0.0);
}

// Does not test gridCorrection itself: the caller must choose this path only when GridCorrection()
// says so, or precipitation already corrected at the stations is multiplied again.
void precicorrclass::CorrectGridPrecipitation() {
  const PrecipitationCorrectionSettings& s = settings_;
  if (s.correctionSwitch == 0) return;
  // Looked up again on each call until the region grid is registered; without it no cell is
  // skipped for belonging to another process.
  if (!mpiRegions)
    if (const GridHandle regions = FindRegistered("MPIRegions")) SetExchangeGrids(regions.Data());
  const double limit = GridNodataLimit();
  // Cells an interpolation left without value (below minus its station
  // nodata), and cells at the model's nodata: rain, and no wind.
  auto missingBelow = [&](int index) {
    const double marker =
        index > 0 ? -interpolators[static_cast<std::size_t>(index)]->Settings().stationNodata
                  : nodata;
    // For a negative nodata the next number towards 0 lies just above it, so the "less than" tests
    // also catch cells that hold nodata exactly. The larger of both limits covers either marker.
    return std::max(marker, std::nextafter(nodata, 0.0));
  };
  const double temperatureLimit = missingBelow(temperatureIndex);
  const double windLimit = missingBelow(windIndex);
  // The row loop captures these locals by value, so its body works without reading members.
  const Grid P = precipitationGrid, T = temperatureGrid, U = windGrid;
  const Grid zones = ZoneGridHandle().Data();
  const ConstGrid regions = mpiRegions;
  const double rank = processNumber, threshold = s.thresholdTemperature;
  const double rs = s.rainSlope, rc = s.rainConstant, ss = s.snowSlope, sc = s.snowConstant;
  const double none = nodata;
  const std::vector<RowExtent>* extents = rowExtent;
  const int columns = ncols;
  ForEachOwnRow(*this, [=](int r) {
    const auto [first, last] = ValidColumns(extents, r, columns);
    const double* zoneRow = zones ? zones[r] : nullptr;
    const double* regionRow = regions ? regions[r] : nullptr;
    double* p = P[r];
    for (int c = first; c <= last; ++c) {
      if (zoneRow && zoneRow[c] == none) continue;
      // Cells assigned to another process are left alone, even inside the own rows.
      if (regionRow && regionRow[c] != rank) continue;
      if (p[c] < limit) continue;
      const double t = T ? T[r][c] : threshold + 1.0;
      double u = U ? U[r][c] : 0.0;
      if (u < windLimit) u = 0.0;
      // A missing temperature is a large negative number and would otherwise select snow; the
      // second test sends it to the rain pair, as TemperatureAt does for stations.
      const bool rain = t > threshold || t < temperatureLimit;
      p[c] *= rain ? u * rs + rc : u * ss + sc;
    }
  });
}

void precicorrclass::Cleanup() {
  // With the switch at 0 these arrays were not filled; the base class cleanup runs in either case.
  if (settings_.correctionSwitch != 0) {
    stationTemperatures = {};
    stationWindSpeeds = {};
    lowerInversionHeights = {};
    upperInversionHeights = {};
    intercepts = {};
    gradients = {};
    weights = {};
  }
  modelobject::Cleanup();
}
