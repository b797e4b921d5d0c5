# The example basin under the TOPMODEL program: the valley of 40 x 30 cells in
# four subbasins with one month of hourly data at four stations, its soil
# water by TOPMODEL with Green-Ampt infiltration excess. Run it from this
# directory:
#   ../../build/kalmovco basin_topmodel.ctl
# Station files are read relative to the working directory; grids from input/,
# results and the state file go to output/.
$set $time = 60

[output_interval]
24     # output interval: steps are announced at multiples of 24 h
1      # warn when no station lies within the search radius
0      # third switch
$time  # min_to_int_end: the hour of a record marks the start of its step
WriteAsciiGrids = 1
WriteDoubleGrids = 0
InitialStateDirectory = input/
DefaultOutputDirectory = output/

[output_list]
0

[coordinates]
47.05  # latitude
8.55   # longitude
15     # reference meridian
0      # time shift of data time to local time

[meteo_data_count]
5
[meteo_names]
temperature
precipitation
air_humidity
wind_speed
global_radiation

[zone_grid]
zones.asc
[elevation_model]
dem.asc
[standard_grids]
7
landuse.asc landuse 0
soils.asc soil_types 0
zones.asc zonegrid_soilmodel 0
albedo albedo 0 readcode = 0 defaultValue = 0.2
topo_index.asc topographic_faktor 0
flow_times.asc flow_times 0
soil_storage.asc soil_storage 0 writecode = 3
[variable_grids]
0
[region_transition_distance]
10000

[model_time]
0      # start hour
1      # day
1      # month
2020   # year
23     # end hour
31     # day
1      # month
2020   # year

[landuse_table]
2
10 forest { method = VariableDayCount; RootDist = 1; TReduWet = 0.9; HReduDry = 3.45; JulDays = 1 101 201 366; LAI = 5 5 5 5; RootDepth = 0.5 0.5 0.5 0.5; VCF = 0.5 0.5 0.5 0.5; Z0 = 0.2 0.2 0.2 0.2; rsc = 70 70 70 70; Albedo = 0.25 0.25 0.25 0.25; AltDep = 0 0 0 0; }
20 grass { method = VariableDayCount; RootDist = 1; TReduWet = 0.9; HReduDry = 3.45; JulDays = 1 101 201 366; LAI = 2 2 2 2; RootDepth = 0.2 0.2 0.2 0.2; VCF = 0.9 0.9 0.9 0.9; Z0 = 0.03 0.03 0.03 0.03; rsc = 60 60 60 60; Albedo = 0.2 0.2 0.2 0.2; AltDep = 0 0 0 0; }
[soil_table]
2
17 sandyloam 20 40 2e-5 250 1 0.41 0.065 7.5 1.89 10 0.2 500 0.6
18 clay 21 41 3e-6 260 1 0.38 0.068 0.8 1.09 10 0.2 400 0.5

# --- meteorological inputs ---------------------------------------------------
# Temperature: inverse distance weighting of the residuals of an elevation
# regression fitted to the stations each hour (lower inversion 1000 m).
[temperature]
11     # interpolation method
meteo/temperature.txt
1000 2000 0 1 50   # lower and upper inversion, tolerance, overlap, cluster range
temperature.asc    # result grid
53     # write code: the mean of the month and the last grid
1      # scaling factor
temperature.stat 2024  # daily means per subbasin
9999   # station nodata N: values outside [-N, N] are missing
2      # IDW weight
0.5    # IDW fraction (method 3)
20000  # search radius
0      # anisotropy: slope of the main axis
1      # anisotropy: ratio
-60    # lower limit
-60    # lower replacement
60     # upper limit
60     # upper replacement
0      # no scenarios

# Precipitation: inverse distance weighting, corrected at the stations below.
[precipitation]
1
meteo/precipitation.txt
-      # no regression file
precipitation.asc
13     # the sum of the month and the last grid
1
precipitation.stat 4024  # daily sums per subbasin
9999
2
0.5
20000
0
1
0
0
500
500
0

# Air humidity: Thiessen polygons.
[air_humidity]
4
meteo/air_humidity.txt
-
air_humidity.asc
50     # the mean of the month
1
air_humidity.stat 0
9999
2
0.5
20000
0
1
0
0
1
1
0

# Wind speed: bilinear between the four stations of the mesh.
[wind_speed]
5
meteo/wind_speed.txt
-
wind_speed.asc
350    # minimum, maximum and mean of the month
1
wind_speed.stat 1024  # daily mean over the basin
9999
2
0.5
20000
0
1
0
0
60
60
0

# Global radiation: nearest station with a gradient of 0.02 W/m2 per metre.
[global_radiation]
12
meteo/global_radiation.txt
0.02
global_radiation.asc
6      # the last grid of the month, with a time stamp
1
global_radiation.stat 0
9999
2
0.5
20000
0
1
0
0
1500
1500
0

# Rain (above 0.5 degC) and snow (at or below) caught by the gauge less the
# windier it blows: factor = slope x wind speed + constant.
[precipitation_correction]
1      # on
0.5    # threshold temperature
1.02   # rain: constant
0.015  # rain: slope
1.08   # snow: constant
0.08   # snow: slope

[substance_transport]
0

# --- sub-models: flow control parameter (0 off, 1 on) and time interval -------
[RegionalSuperposition]
0
$time
# Radiation correction: the beam on each cell's slope, with the terrain's
# shadow, over the beam on a plane, computed every step in 4 sub-intervals.
[radiation_correction]
1
$time
1      # method: slope, aspect and terrain shadow, no temperature correction
tcorr.asc  # corrected temperature (not made by method 1)
0
0      # temperature scaling
radiation_correction.asc
50     # the month's mean factor
shadow.asc
0      # the shadow grid is not written
1      # computed in every step
4      # sub-intervals per step
# Potential evapotranspiration: Penman-Monteith for the one vegetation layer
# that the land-use table gives, from global radiation and air humidity.
[evapotranspiration]
1
$time
1      # method
1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2  # Hamon's PEC (not used)
0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3  # Haude's fh (not used)
1      # Wendling's fk (not used)
pot_transpiration.asc
10     # the month's sum
pot_transpiration.stat 4024  # daily sums per subbasin
real_transpiration.asc
10     # the month's sum
real_transpiration.stat 4024  # daily sums per subbasin
pot_evaporation.asc
10     # the month's sum
pot_evaporation.stat 4024  # daily sums per subbasin
real_evaporation.asc
0
real_evaporation.stat 0
snow_evaporation.asc
10     # the month's sum
snow_evaporation.stat 4024  # daily sums per subbasin
pot_interception_evaporation.asc
0
pot_interception_evaporation.stat 0
rgex.stat 2024  # corrected global radiation: daily means per subbasin
0.23 0.77 0 0  # radiation from relative sunshine: c0..c3
0.072 -0.808 1.749 -0.239  # relative sunshine from relative radiation
0.7 0.1  # clear-sky transmissivity and its annual amplitude
1000   # elevation scale of the daily temperature amplitude, m
5 6 7 8 9 10 10 10 9 8 6 5  # daily temperature amplitude per month, K
0.7 0.1  # day share of the amplitude, annual variability
# Snow: degree-day melt (method 1); rain and snow split across 0.5 +/- 1 degC.
[snow_model]
1
$time
1      # method: degree-day
1      # transzone, K
0.5    # T0R: rain/snow threshold, degC
0      # T0: melt threshold, degC
0.1    # CWH: liquid water held per mm of solid
0.5    # CRFR: refreezing coefficient
2.5    # C0: degree-day factor, mm/(degC day)
2      # C1 (temperature-wind methods)
0.5    # C2 (temperature-wind methods)
0.01   # z0: roughness length, m
1      # RMFMIN: seasonal melt factor on 21 December
3      # RMFMAX: seasonal melt factor on 21 June
0.5    # ALBsnow_min
0.9    # ALBsnow_max
rain.asc
10     # the month's sum
rain.stat 0
snowfall.asc
10     # the month's sum
snowfall.stat 0
snow_days.asc
3      # at the end of the run, for a warm start
snow_days.stat 0
snow_age.asc
3      # at the end of the run, for a warm start
snow_age.stat 0
albedo.stat 0
snow_melt.asc
10     # the month's sum of the outflow from the snow cover
snow_melt.stat 4024  # daily sums per subbasin
melt_only.asc
0
melt_only.stat 0
snow_solid.asc
3      # at the end of the run, for a warm start
snow_liquid.asc
3      # at the end of the run, for a warm start
snow_storage.stat 2024  # daily means per subbasin
snow_storage.asc
253    # the month's maximum and mean, and the last grid
0      # storage grids start empty (1: read from input/)
# Interception: one vegetation layer (the land-use table's), method 1; it
# runs after snow, so it takes the snow cover's outflow.
[interception_model]
1
$time
1      # method
throughfall.asc
10     # the month's sum
throughfall.stat 4024  # daily sums per subbasin
interception_evaporation.asc
10     # the month's sum
interception_evaporation.stat 4024  # daily sums per subbasin
interception_storage.asc
3      # at the end of the run
interception_storage.stat 0
0.2    # storage thickness per unit of leaf area, mm
0      # the store starts empty (1: read from input/)
# TOPMODEL soil water per subbasin, method 2 with the delayed base flow. The
# state grids, the root-zone storage soil_storage.asc (write code 3 of the
# standard grid) and the state file are written at the end of the run; a warm
# start (read mode 1) reads them from input/.
[soil_model]
1      # switch
$time
2      # method: with the delayed base flow QBB
sd.asc
3      # saturation deficit: at the end of the run
suz.asc
3      # drainage storage: at the end of the run
sif.asc
3      # interflow storage: at the end of the run
sbia.asc
3      # inactive soil moisture: at the end of the run
nfkia.asc
3      # inactive field capacity: at the end of the run
ssp.asc
3      # saturated soil partition: at the end of the run
qd.asc
10     # direct runoff: the month's sum
qi.asc
10     # interflow: the month's sum
peakflow.asc
qd.stat 4024   # direct runoff: daily sums per subbasin
qi.stat 4024   # interflow: daily sums per subbasin
qb.stat 4024   # base flow: daily sums per subbasin
qbb.stat 4024  # delayed base flow: daily sums per subbasin
qg.stat 2001   # total runoff: every step per subbasin
sb.stat 2024   # relative soil storage: daily means per subbasin
suz.stat 2024  # drainage storage: daily means per subbasin
sif.stat 2024  # interflow storage: daily means per subbasin
sd.stat 2024   # saturation deficit: daily means per subbasin
1 2 3 4        # subbasin codes
0.02 0.025 0.025 0.03  # m: recession parameter, m
2e-6 2e-6 2e-6 1e-6    # Tkorr: transmissivity scaling
1 1 1 1                # Kkorr: conductivity scaling of the drainage
5 4 4 3                # k_ELS_QD: recession of direct runoff, h
10 10 10 10            # SHmax: largest interflow storage, mm
20 20 20 15            # k_ELS_QI: recession of interflow, h
200 200 200 150        # k_ELS_QBB: recession of the delayed base flow, h
0.01 0.01 0.01 0.01    # alpha: share of the drainage into QBB, per hour
0.01 0.01 0.01 0.01    # QBBini: initial delayed base flow, mm
2 2 2 2                # SUZini: initial interflow storage, mm
0.3 0.3 0.3 0.3        # SDini: initial deficit, share of the field capacity
5 5 5 5                # Pgrenz: input the root zone takes per hour, mm
0 0 0 0                # Rrueck: capillary and return flow factor
0.3 0.3 0.3 0.3        # QDsnow: share of the snow melt running off directly
0      # read mode: cold start
topmodel_state.txt
# Green-Ampt infiltration excess ahead of every soil step.
[infiltration_model]
1      # switch
$time
infex.asc
10     # the month's sum
infex.stat 4024  # daily sums per subbasin
satt.asc
0
0.2    # share of the excess that seeps through macropores
[routing_model]
1      # on: the four subbasins to the outlet
$time
1 2000 20 4   # min. and max. specific discharge [l/s/km2], table intervals, sub-intervals
Qstat.txt 2001   # routed discharge, hourly
none             # no observed discharges
0                # column descriptors
0                # leading steps left out of the comparison
TG 2 (AE= 15.72, AF= 1.0)
OL 4 (Km= 2, Kf= 5, Bm= 4, Bf= 30, Tm= 0.8, Mm= 25, Mf= 12, I= 0.03, L= 3000, Ac= 7.0)
TG 1 (AE= 33.72, AF= 1.0)
SUMTRIB 2&3 (Km= 3, Kf= 8, Bm= 8, Bf= 60, Tm= 1.2, Mm= 30, Mf= 15, I= 0.01, L= 4000, Ac= 24.0)
ZL 1 mode= constant 0.5 (Km= 1, Kf= 2, Bm= 3, Bf= 20, Tm= 0.5, Mm= 25, Mf= 12, I= 0.01, L= 2000, Ac= 1.0)
end of the routing descriptions
[special_output]
0
$time
