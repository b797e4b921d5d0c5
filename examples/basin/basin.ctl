# The example basin: a valley of 40 x 30 cells in four subbasins, one month of
# hourly data at four stations, every sub-model switched on (soil heat with
# frozen soil and the snow pack in layers over the soil columns included). Run
# it from this directory:
#   mpirun -np 2 kalmovzo basin.ctl
# Station files are read relative to the working directory; grids from input/,
# results go to output/.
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
21
landuse.asc landuse 0
soils.asc soil_types 0
zones.asc zonegrid_soilmodel 0
albedo albedo 0 readcode = 0 defaultValue = 0.2
irrigation_codes.asc irrigation_codes 0
chl_input concflux_tracer_1_input 0 readcode = 0 defaultValue = 2.0
oxy_input concflux_tracer_2_input 0 readcode = 0 defaultValue = 0.5
tri_input concflux_tracer_3_input 0 readcode = 0 defaultValue = 1.0
aquifer_thickness_1.asc aquifer_thickness_1 0
gw_k_x_1.asc gw_k_x_1 0
gw_k_y_1.asc gw_k_y_1 0
gw_storage_coeff_1.asc gw_storage_coeff_1 0
gw_boundary_fix_h_1.asc gw_boundary_fix_h_1 0
gw_boundary_fix_q_1.asc gw_boundary_fix_q_1 0
river_depth.asc river_depth 0
river_width.asc river_width 0
river_links.asc river_links 0
kolmation.asc kolmation 0
SurfStorSiltingUp.asc SurfStorSiltingUp 0
flow_times.asc flow_times 0
ice_firn.asc ice_firn 0
[variable_grids]
4      # the snow slides' shares towards the neighbours north, west, east, south
slidefraction1.asc slidefraction1 0 0
0
1
slidefraction2.asc slidefraction2 0 0
0
1
slidefraction3.asc slidefraction3 0 0
0
1
slidefraction4.asc slidefraction4 0 0
0
1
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
20 grass { method = VariableDayCount; SoilTillage = 2 15; RootDist = 1; TReduWet = 0.9; HReduDry = 3.45; JulDays = 1 101 201 366; LAI = 2 2 2 2; RootDepth = 0.2 0.2 0.2 0.2; VCF = 0.9 0.9 0.9 0.9; Z0 = 0.03 0.03 0.03 0.03; rsc = 60 60 60 60; Albedo = 0.2 0.2 0.2 0.2; AltDep = 0 0 0 0; }
# Two soils in the block form, which holds the macropores: input above
# PMacroThresh (mm/h) enters them, at most MacroCapacity (mm/h) a layer, down to
# MacroDepth (m), deepest layer first.
[soil_table]
2
17 sandyloam { method = MultipleHorizons; layers = 1 1 8; thickness = 0.05 0.15 0.2; ksat = 2e-5 1.8e-5 1.5e-5; k_recession = 1 1 0.6; theta_sat = 0.41 0.41 0.41; theta_res = 0.065 0.065 0.065; alpha = 7.5 7.5 7.5; Par_n = 1.89 1.89 1.89; maxratio = 500; FCap = 20; mSB = 40; ksat_topmodel = 2e-5; suction = 250; PMacroThresh = 2; MacroCapacity = 4; CapacityRedu = 0.8; MacroDepth = 0.8; }
18 clay { method = MultipleHorizons; layers = 1 1 8; thickness = 0.05 0.15 0.2; ksat = 3e-6 2.7e-6 2.2e-6; k_recession = 1 1 0.5; theta_sat = 0.38 0.38 0.38; theta_res = 0.068 0.068 0.068; alpha = 0.8 0.8 0.8; Par_n = 1.09 1.09 1.09; maxratio = 400; FCap = 21; mSB = 41; ksat_topmodel = 3e-6; suction = 260; PMacroThresh = 1; MacroCapacity = 3; CapacityRedu = 0.7; MacroDepth = 0.8; }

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
3      # tracers: an amount (chloride), an evaporating one and a radioactive one
chloride non_radioactive non_evaporating min_conc = 0 max_conc = 50 mg/l soilini = 1 gwini = 1 statcode = 2024 gridcode = 0 path = ./ statext = sta gridext = asc
oxygen18 non_radioactive evaporating min_conc = 0 max_conc = 0 mg/l soilini = 0.5 gwini = 0.5 statcode = 2024 gridcode = 0 path = ./ statext = sta gridext = asc
tritium radioactive half_time = 4500 d non_evaporating min_conc = 0 max_conc = 50 mg/l soilini = 1 gwini = 0.5 statcode = 2024 gridcode = 0 path = ./ statext = sta gridext = asc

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
# Snow: degree-day melt with slides (method 8); rain and snow split across
# 0.5 +/- 1 degC. On slopes of 15 degrees and more 1 % of the pack starts to
# slide each hour towards the lower neighbours ([variable_grids]).
[snow_model]
1
$time
8      # method: degree-day with slides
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
0
snow_days.stat 0
snow_age.asc
0
snow_age.stat 0
albedo.stat 0
snow_melt.asc
10     # the month's sum of the outflow from the snow cover
snow_melt.stat 4024  # daily sums per subbasin
melt_only.asc
0
melt_only.stat 0
snow_solid.asc
0
snow_liquid.asc
0
snow_storage.stat 2024  # daily means per subbasin
snow_storage.asc
253    # the month's maximum and mean, and the last grid
0      # storage grids start empty
snow_temperature.asc
0
snow_temperature.stat 0
surface_temperature.asc
0
surface_temperature.stat 0
slide_input.asc
10     # the month's sum of the snow that started to slide
slide_input.stat 4024  # daily sums per subbasin
slide_mobile.asc
10     # the month's sum of the snow that slid and stayed where it could go no further
slide_mobile.stat 0
slide_deposition.asc
10     # the month's sum of the snow deposited by slides
slide_deposition.stat 0
25     # maxDepositionSlope, degrees
2      # maxDepositionFactor, mm
15     # minSlideSlope, degrees
0.01   # slideMassFrac: share of a steep cell's pack that starts to slide each step
1      # LWINcorr
1      # LWOUTcorr
1.0    # EnBalScaling
# A small static glacier on the west ridge of the headwater (input/ice_firn.asc:
# 2 firn, 1 bare ice); its melt leaves the subbasin through three linear
# reservoirs, which the state file carries.
[ice_firn]
1      # glacier method: temperature index
7      # DDFice, mm/(degC day)
5      # DDFfirn
3      # DDFsnow: snow on the glacier
2.4    # MF (radiation methods only)
0.001  # Aice_min
0.002  # Aice_max
0.0005 # Asnow_min
0.001  # Asnow_max
30     # kice_els: recession of the ice reservoir, h
50     # kfirn_els
20     # ksnow_els
0      # initial Qice_els
0      # initial Qfirn_els
0      # initial Qsnow_els
firn_melt.asc
10     # the month's sum
firn_melt.stat 4024  # daily sums per subbasin, mm over the subbasin
ice_melt.asc
10     # the month's sum
ice_melt.stat 4024   # daily sums per subbasin, mm over the subbasin
glacier_melt.stat 4024  # the reservoirs' outflow; snow on the ice in glacier_melt_qsgl_.stat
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
0      # the store starts empty
# Silting-up (method 2): rain energy seals the surface of the grass tilled on
# 2 and 15 January; the water above the sealed surface's infiltration capacity
# runs off directly (QDSU) and leaves the soil's input water.
[SiltingUpModel]
1
$time
2      # method: parameters A..H follow
sdisp.stat 2024  # silting disposition: daily means per subbasin
qdsu.stat 4024   # direct runoff QDSU, mm: daily sums per subbasin
sdisp.asc
53     # silting disposition: the month's mean and the last grid
rainpause.asc
0
ekin.asc
53     # kinetic energy sum: the month's mean and the last grid
tsbb.asc
0
qdsu.asc
10     # direct runoff QDSU, mm: the month's sum
1 4    # subbasin codes: 2 and 3 take the values of 1
0.5 0.5  # minimum rain pause, days
0      # the rain pause and energy grids start at 0
1.0    # A: initial infiltration capacity, mm/h
0.2    # B: final infiltration capacity
0.52   # C
-0.64  # D
0.013  # E: silting disposition
-1.03  # F
0.7    # G
-0.19  # H
# Unsaturated zone: Richards equation over 10 layers (0.05 m, 0.15 m, then
# 0.2 m), cold start with the water table at half depth; the snow layers'
# release and the rain reach the soil, whose direct
# runoff, interflow and baseflow leave each subbasin through two linear
# reservoirs.
[unsatzon_model]
1      # switch
$time
2      # method: finite differences, fixed sub-steps
1      # SurfaceInteraction: groundwater leaves through the river beds
0      # no ponding
0      # no tile drainage
0      # no clay layer
1e-8   # k_sat of the clay layer, m/s
2      # cold start: water table at 1/2 of the profile depth
qdrain.stat 0
gwstand.stat 2024  # daily means per subbasin
gwn.stat 0
sb1.stat 2024  # relative soil moisture of the root zone: daily means
sb2.stat 2024  # soil water of the profile, mm: daily means
root.stat 0
infex.stat 0
pond.stat 0
qd.stat 4024  # direct runoff: daily sums per subbasin
qi.stat 4024  # interflow: daily sums per subbasin
qb.stat 4024  # baseflow: daily sums per subbasin
qg.stat 4024  # total runoff: daily sums per subbasin
gwin.stat 0
gwex.stat 4024  # exfiltration into the rivers: daily sums per subbasin
macro.stat 4024  # macropore infiltration: daily sums per subbasin
infilt.stat 0
sb05.asc
53     # relative soil moisture of the root zone: mean and last
sb1.asc
53     # soil water of the profile, mm: mean and last
root.asc
0
theta.stack
0
hh.stack
0
hgeo.stack
0
qunten.stack
0
gwstand.asc
3     # groundwater table below the surface at the end
gwtheta.asc
0
gwn.asc
0
gwlevel.asc
0
qdrain.asc
0
satt.asc
0
infex.asc
0
qd.asc
10     # the month's direct runoff
qi.asc
10     # the month's interflow
qb.asc
10     # the groundwater's baseflow rates handed to the soil, m/s, summed
gwin.asc
0
gwex.asc
10     # the month's exfiltration into the rivers
pond.asc
0
uprise.asc
0
percol.asc
0
macro.asc
10     # the month's macropore infiltration
irrig.asc
10     # the month's irrigation
20 25  # control point: row, column (its point files below)
point_qbottom.txt
point_theta.txt
point_hhyd.txt
point_otherdata.txt
point_etrdetail.txt
point_interflow.txt
1 2 3 4  # subbasin codes
10 10 10 10  # kelsqd: recession of direct runoff, h
100 100 100 100  # kelsqi: recession of interflow, h
1 1 1 1  # channel network density
50 50 50 50  # kelsqlat
0.01 0.01 0.01 0.01  # QB reduction factor
0 0 0 0  # snow runoff fraction
0      # read mode: cold start
unsatzon_state.txt
# Soil heat transfer: the implicit scheme, the lower boundary at 12 degC at sea
# level less 0.7 K per 100 m.
[heat_transfer]
1      # switch: on
11     # method: implicit, without the heat carried by water
0
0
12     # dTModLowBoundBase, degC
-0.007 # dTModLapseRate, K/m
800    # dTModCDrySoil, J/(kg K)
1500   # dTModRhoDrySoil, kg/m3
0.58   # dTModLamDrySoil, W/(m K)
1e-10  # dTModKmin, m/s
0.5562 # dTModLamWat, W/(m K)
2.33   # dTModLamIce, W/(m K)
4187   # dTModCWater, J/(kg K)
1940   # dTModCIce20, J/(kg K)
2090   # dTModCIce0, J/(kg K)
334000 # dTModLatHeat, J/kg
1000   # dTModRhoWater, kg/m3
1.22   # dTModFactor
0.5    # dTModSEForStat
60     # dTModShortestStep, s
1800   # dTModLongestStep, s
1      # dTModNFactorFreezing
1      # dTModNFactorThawing
point_temper.txt
thaw.stat 2024  # thaw depth: daily means per subbasin
temper.stack
3      # soil temperatures at the end
thaw.asc
53     # thaw depth: mean and last
# The snow pack in five layers of 10 cm of new snow at 150 kg/m3 each; new
# snow 2 K below the air temperature, at most 0 degC.
[LayeredSnowModel]
1      # switch: on
1      # method
0.4    # dLayeredSnowMaxDensity
0.5    # dLayeredSnowMaxDensity
-2     # dTOffsetFreshSnow, K
1      # dDrainageDensitiySnow
0.1    # dWaterHoldingCapacity: liquid water held per mm of ice
1      # dSEeffectiveness
1      # dSEeffectivenessSoil
snow_swes.stack
3      # ice of every layer at the end
snow_swel.stack
3      # liquid water of every layer at the end
snow_temper.stack
3      # layer temperatures at the end
snow_theta.stack
0
snow_hhyd.stack
0
snow_hgeo.stack
0
snow_qu.stack
0
snow_thick.stack
3      # layer thicknesses at the end
snow_dens.stack
3      # layer densities at the end
snow_upper.asc
3      # top layer holding snow at the end
[LayeredSnowProperties]
1      # one snow type
1 snow { method = MultipleHorizons; layers = 5; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 150; }
# Surface routing: the ponded water flows from cell to cell (flow paths of
# method 2) until it reaches a river cell; the subbasins' direct runoff and
# interflow then pass flow-time zones ("flow_times") and the unsaturated
# zone's linear reservoirs to the routing.
[SurfaceRoutingModel]
1
$time
2      # flow paths: method 2
qdsr.stat 4024  # direct runoff: daily sums per subbasin
qisr.stat 4024  # interflow: daily sums per subbasin
qbsr.stat 4024  # baseflow: daily sums per subbasin
qgsr.stat 4024  # total runoff: daily sums per subbasin
sr_velocity.stack
0
sr_fluxes.stack
0
0.001  # largest iteration error of A_NL, m (method 6)
10     # most iterations of A_NL (method 6)
0.001  # largest iteration error of the velocity, m/s (method 6)
10     # most iterations of the velocity (method 6)
10     # shortest sub-step, s
600    # longest sub-step, s
0.1    # flow depth from which the crops' roughness counts, m
1      # concentration factor
0      # surface storage starts empty
sr_storage.stat 2024  # surface storage, mm: daily means per subbasin
# Irrigation on dated days: the grass of the lower valley from the rivers
# (entry 1), the grass of the west slope from groundwater (entry 2), each up
# to what its source gives.
[irrigation]
1
$time
gw_irr.stat 2001  # from groundwater, mm: hourly means per subbasin
sw_irr.stat 2001  # from surface water, mm: hourly means per subbasin
[irrigation_table]
2
1 grass_river 1 2 20 3.45 4  1 2 6  1 3 6  1 12 8  1 22 8
2 grass_well 1 1 20 3.45 4  1 2 4  1 3 4  1 14 6  1 24 6
# Groundwater flow: one layer, the saturated part of the soil columns, whose
# heads the water table sets every step; it flows laterally (SOR, implicit)
# and leaves at the outlet cells' fixed heads and through the river beds.
[groundwater_flow]
1
$time
1      # method: successive over-relaxation
50     # most sweeps per step
1e-6   # largest change allowed, m
1      # alpha: implicit
1      # SOR factor (0 or less: adaptive)
0      # heads start from the water table
1      # one layer
25 20  # control point: row and column
gw_point.txt
0      # no ponds
gw_head.asc
53     # heads: the month's mean and the last grid
gw_flow_x.asc
50     # flow towards the east, m/s: the month's mean
gw_flow_y.asc
50     # flow towards the south, m/s: the month's mean
gw_balance.asc
10     # balance, mm: the month's sum
# Runoff routing: the subbasins' total runoff through the channels to the
# outlet of subbasin 1.
[routing_model]
1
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
AL 2 (modus= extern_with_rule abstraction_2.txt)
SP 1 (file= reservoir_1.txt V0= 150000 C0= 0 0 0 0 0 0 0 0 0 dTmin= 300)
end of the routing descriptions
[abstraction_rule_abstraction_2]
2 1 182   # rows, days of the columns: the outlet's water taken, m3/s, by its flow
0 0 0
10 0.4 0.6
[abstraction_rule_reservoir_1]
3 1 32 182   # rows, days of the columns: the release, m3/s, by the storage, m3
0 0 0 0
100000 0.2 0.3 0.25
400000 1.5 2.5 2
WeekDays = 12345 12345 12345
start_hour = 6 6 6
stop_hour = 20 20 20
[special_output]
0
$time
