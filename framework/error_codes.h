#pragma once
// Every error code the system uses. A code travels as a thrown int after its
// FATAL entry, and the program exits with it (the shell keeps its lowest 8
// bits). Named here once so that a code keeps one meaning everywhere.

namespace error_code {

// --- shared by every subsystem ------------------------------------------------
inline constexpr int kNoMemory = 1;  // grid table, matrix or stack
inline constexpr int kUsage = 2;
inline constexpr int kInvalidZoneCode = 3;
inline constexpr int kTooManyZones = 4;
inline constexpr int kTextLogOpen = 5;
inline constexpr int kAllZonesNodata = 7;
inline constexpr int kCouplingSettings = 10;
inline constexpr int kClose = 11;
inline constexpr int kNoFreeEntry = 12;
inline constexpr int kCouplingControlFileOpen = 14;
inline constexpr int kStatisticsOpen = 15;
inline constexpr int kControlFile = 17;
inline constexpr int kWrite = 18;
inline constexpr int kRead = 19;
inline constexpr int kControlFileOpen = 28;
inline constexpr int kRequiredGridMissing = 33;
inline constexpr int kIntervalTooShort = 63;
inline constexpr int kStateMismatch = 71;
inline constexpr int kStateMismatchRouting = 72;
inline constexpr int kObjectAllocation = 81;
inline constexpr int kNotAnIntCode = 103;
// A computed value that is not finite where an output would print a number.
inline constexpr int kNonFiniteOutput = 95;

// --- framework: grid and stack files, exchange, tables ------------------------
inline constexpr int kGridOpen = 21;
inline constexpr int kGridRead = 22;
inline constexpr int kGridClose = 23;
inline constexpr int kGridGeometry = 24;
inline constexpr int kGridHole = 25;
inline constexpr int kGridCreate = 26;
inline constexpr int kProcessWithoutCells = 121;
inline constexpr int kPackedCountMismatch = 122;
inline constexpr int kTimeSeriesTable = 202;
inline constexpr int kDiagnosticsFileOpen = 320;
inline constexpr int kStackLevelsMissing = 1010;

// --- application: set-up, code grids, program entry --------------------------
inline constexpr int kLanduseTable = 29;  // also a value of the soil or irrigation table
inline constexpr int kSoilTable = 30;
inline constexpr int kLanduseCode = 31;
inline constexpr int kSoilCode = 32;
inline constexpr int kTracerTable = 56;
inline constexpr int kTooManyTracers = 58;
inline constexpr int kTracerValue = 59;
inline constexpr int kSpecialOutputOpen = 65;
inline constexpr int kBadCellSize = 66;
inline constexpr int kOutputListOrder = 97;
inline constexpr int kKilledByMenu = 98;
inline constexpr int kEndedAfterStep = 99;
inline constexpr int kSpecialOutputUnexpected = 104;
inline constexpr int kMultilayerTable = 110;
inline constexpr int kMultilayerLayerCounts = 111;
inline constexpr int kDayAfter366 = 150;
inline constexpr int kShiftedDayOutOfRange = 152;
inline constexpr int kNoDateOfDay = 153;
inline constexpr int kMonthOutOfRange = 154;
inline constexpr int kNoMonthlyTable = 155;
inline constexpr int kMultilayerLanduseCode = 311;
inline constexpr int kMultilayerCode = 312;
inline constexpr int kModuleNotAvailable = 900;
inline constexpr int kExternalGridRead = 1001;
inline constexpr int kExternalGridMove = 1002;
inline constexpr int kExternalGridToRead = 1003;
inline constexpr int kExternalGridToWrite = 1004;
inline constexpr int kExternalStatistics = 1005;
inline constexpr int kSpecialOutputCoordinates = 1006;
inline constexpr int kSpecialOutputEntity = 1007;
inline constexpr int kSpecialOutputSection = 1008;
inline constexpr int kCouplingNeedsOneProcess = 1009;
inline constexpr int kHruGridMissing = 1030;
inline constexpr int kTooManyHrus = 1031;
inline constexpr int kPreSpinUpTemperature = 1035;
inline constexpr int kPreSpinUpHeatTransfer = 1040;
inline constexpr int kDumpOption = 1061;

// --- meteorological input and interpolation ------------------------------------
inline constexpr int kScenarioRow = 48;
inline constexpr int kStationFileName = 49;
inline constexpr int kStationFileClose = 50;
inline constexpr int kEndOfInput = 51;
inline constexpr int kRecordDate = 52;
inline constexpr int kInterpolationMethod = 53;
inline constexpr int kAnisotropy = 54;
inline constexpr int kStationMesh = 70;
inline constexpr int kInputData = 73;
inline constexpr int kInputSection = 74;
inline constexpr int kSplineNodes = 82;
inline constexpr int kSuperpositionEntity = 133;
inline constexpr int kSuperpositionRegions = 134;
inline constexpr int kSuperpositionWeights = 135;
inline constexpr int kGridListEmpty = 1050;

// --- sub-models ---------------------------------------------------------------
inline constexpr int kIrrigationWithoutRouting = 60;
inline constexpr int kCyclicDownstreamMap = 67;      // irrigation's walk along the routing
inline constexpr int kEvapotranspirationValue = 10;  // a value of [evapotranspiration]
inline constexpr int kEvapotranspirationLayers = 44;
inline constexpr int kEvapotranspirationMonthly = 45;
inline constexpr int kEvapotranspirationInput = 46;
inline constexpr int kEvapotranspirationSetUp = 211;
inline constexpr int kSnowDumpClose = 199;        // -closeAfterDump after a snow dump
inline constexpr int kSnowExtraParameters = 404;  // energy-balance block missing
inline constexpr int kMaxDepositionSlope = 405;
inline constexpr int kMaxDepositionFactor = 406;
inline constexpr int kMinSlideSlope = 407;
inline constexpr int kSlideOrRadiationFactor = 408;  // slide mass fraction, long-wave factors
// The unsaturated zone's section, state and point files.
inline constexpr int kControlRow = 8;
inline constexpr int kControlColumn = 9;  // also a surface interaction beyond one process
inline constexpr int kSubbasinTable = 10;
inline constexpr int kStackLevels = 13;
inline constexpr int kPointFileOpen = 62;
inline constexpr int kSolverMethod = 91;
inline constexpr int kLayeredSnowWithoutHeat = 1041;
inline constexpr int kLakeSettings = 215;  // [lake_model] of the unsaturated zone
// The routing's descriptions and inflows.
inline constexpr int kInflowFileOpen = 37;
inline constexpr int kRoutingDescriptionRead = 38;  // end of file, rows or dates of an inflow
inline constexpr int kRoutingLineTooLong = 40;
inline constexpr int kRoutingSubbasin = 41;  // TG and tributary codes, description order
inline constexpr int kRoutingInflow = 42;    // ZL numbers and modes
// The routing's run: inflow rows, its input, its connections, its state.
inline constexpr int kInflowDate = 36;
inline constexpr int kInflowEndOfFile = 39;
inline constexpr int kNoDischarges = 43;
inline constexpr int kStateFileOpen = 64;
inline constexpr int kInternalInflowUnconnected = 302;
// Rule tables, abstractions and their connections.
inline constexpr int kRuleSectionMissing = 34;
inline constexpr int kAbstractionEntry = 44;         // mode word or a key of an AL entry
inline constexpr int kResultFileAppend = 65;         // an element's result file at a flush
inline constexpr int kAbstractionNumberTwice = 300;  // an AL number in two entries
inline constexpr int kInflowSameSubbasin = 301;
inline constexpr int kAbstractionUnconnected = 303;
// Lakes and reservoirs of the routing.
inline constexpr int kLakeAltitude = 213;
inline constexpr int kLakeOutsideSubbasin = 224;
inline constexpr int kLakeTableFile = 225;
inline constexpr int kLakeWithoutCells = 226;
inline constexpr int kReservoirEntry = 35;
inline constexpr int kObservedDischargeRead = 203;
// The silting-up model's glacier refusal, expressions block and statements.
inline constexpr int kSiltingUpWithGlacier = 2;
inline constexpr int kSiltingUpOpeningBracket = 400;
inline constexpr int kSiltingUpClosingBracket = 401;
inline constexpr int kSiltingUpNoExpressions = 402;
inline constexpr int kSiltingUpStatement = 403;
// The surface routing's section.
inline constexpr int kSurfaceRoutingMethod = 10;
inline constexpr int kTotalRunoffNotSet = 57;
inline constexpr int kSurfaceRoutingDumpClose = 199;  // -closeAfterDump after a head dump
// Groundwater flow.
inline constexpr int kControlPointAppend = 65;  // the control-point file cannot be appended to
inline constexpr int kLakeSetting = 214;        // lake method, or lakes without the pond flag

}  // namespace error_code

// The TOPMODEL soil model and its infiltration excess.
namespace error_code {
inline constexpr int kRecessionParameter = 1;  // m of a subbasin not above 0
inline constexpr int kFlowTimeZones = 6;       // a subbasin without flow-time or soil-zone cells
inline constexpr int kInfiltrationWithoutSoilModel = 47;
inline constexpr int kFirstFlowTimeZoneEmpty = 61;
inline constexpr int kLakeInitialisation = 211;
// Glacier and permafrost sections and grids; a glacier in two subbasins.
inline constexpr int kGlacierSettings = 80;
inline constexpr int kGlacierList = 84;
}  // namespace error_code

// The soil-column step.
namespace error_code {
inline constexpr int kInvalidRiverLink = 199;  // a river link with no subbasin to route it
}  // namespace error_code

// Dump files of the soil-column step.
namespace error_code {
inline constexpr int kSoilDumpClose = 199;  // -closeAfterDump after a soil-column dump
}  // namespace error_code

// Snow slides.
namespace error_code {
inline constexpr int kSlideGrid = 409;  // a slide fraction or deposition limit below 0
}  // namespace error_code
