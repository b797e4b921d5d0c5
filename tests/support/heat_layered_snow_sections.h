#pragma once
// Control-file sections of the heat and layered-snow test basins: the
// unsaturated zone of two subbasins with [heat_transfer] on, a layered snow
// pack of 5 cm layers at 100 kg/m3, a switched-on snow model and its
// dynamic glaciers.

#include <sstream>
#include <string>

namespace kalmo_test {

// [heat_transfer] on with the given method, the lower boundary at 2 degC.
inline std::string HeatSection(int method) {
  std::ostringstream t;
  t << "[heat_transfer]\n1 on\n" << method << " method\n0\n0\n";
  t << "2\n-0.0\n800\n1500\n2.5\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n334000\n1000\n";
  t << "1.22\n0.5\n60\n1800\n1\n1\n";
  t << "temp.txt point\nthaw.txt 1001 stat\ntemper.stk\n0 code\nthaw.asc\n0 code\n";
  return t.str();
}

// [unsatzon_model] of subbasins 1 and 8 (cold start, every output off) and
// [heat_transfer].
inline std::string ControlText(int method) {
  std::ostringstream t;
  t << "[unsatzon_model]\n1 switch\n60 interval\n3 method\n0 surface\n0 pond\n0 drainage\n"
    << "0 clay\n1e-8 ksat clay\n2 ini\n";
  for (int k = 10; k <= 25; ++k) t << "stat" << k << ".txt 1001 table\n";
  for (int k = 26; k <= 73; k += 2) t << "grid" << k << ".asc name\n0 code\n";
  t << "0 0 control point\n";
  for (int k = 75; k <= 80; ++k) t << "point" << k << ".txt point\n";
  t << "1 8 codes\n2 3 row\n20 30 row\n0.5 0.6 row\n4 5 row\n0.9 0.8 row\n0.1 0.2 row\n";
  t << "0 read mode\nstate.txt state file\n30 minimum step\nsub.txt 1001 stat\nsub.asc\n1 code\n";
  return t.str() + HeatSection(method);
}

// [LayeredSnowModel] on (fresh snow 2 K below the air, holding capacity
// 0.1) with its stacks unwritten, and one snow type of that many layers.
inline std::string LayeredSnow(int layers = 5) {
  std::string t = "[LayeredSnowModel]\n1 on\n1 method\n0.4 max\n0.5 max\n-2 offset\n";
  t += "1 drainage\n0.1 holding\n1 effectiveness\n1 soil\n";
  for (const char* name : {"swes", "swel", "temperSnow", "thetaSnow", "hhydSnow", "hgeoSnow",
                           "quSnow", "thickSnow", "densSnow"})
    t += std::string(name) + ".stk\n0 code\n";
  t += "upper.asc\n0 code\n[LayeredSnowProperties]\n1\n";
  return t + "1 snow {method = MultipleHorizons;\n layers = " + std::to_string(layers) +
         ";\n ksat = 1e-4;\n theta_sat = 0.9;\n" +
         " theta_res = 0.02;\n alpha = 5;\n Par_n = 2;\n thickness = 0.05;\n DryDensity = "
         "100;\n}\n";
}

// Lines 3 to 43 of [snow_model] (C0 3 mm/K/day, CWH 0.1), and the extra
// block of the energy-balance methods.
inline std::string SnowSection(int method, int minutes) {
  std::ostringstream t;
  t << "[snow_model]\n1 switch\n" << minutes << " interval\n" << method << " method\n";
  t << "1 transzone\n0.5 T0R\n0 T0\n0.1 CWH\n0.5 CRFR\n3 C0\n2 C1\n0.5 C2\n0.01 z0\n";
  t << "1 RMFMIN\n3 RMFMAX\n0.5 ALBmin\n0.9 ALBmax\n";
  for (const char* g : {"rain", "snow", "days", "age"}) t << g << ".asc\n0\n" << g << ".tab 0\n";
  t << "albedo.tab 0\n";
  for (const char* g : {"outflow", "meltonly"}) t << g << ".asc\n0\n" << g << ".tab 0\n";
  t << "solid.asc\n0\nliquid.asc\n0\nstorage.tab 0\ntotal.asc\n0\n0 readgrid\n";
  if (method <= 4) return t.str();
  t << "snowtemp.asc\n0\nsnowtemp.tab 0\nsurftemp.asc\n0\nsurftemp.tab 0\n";
  for (const char* g : {"input", "mobile", "deposition"}) t << g << ".asc\n0\n" << g << ".tab 0\n";
  t << "55\n2\n30\n0.01\n1\n1\n1 scaling\n";
  return t.str();
}

// [ice_firn] of dynamic glaciers by the given method: three firn levels
// from 2000 m, the evaluation at the end of 10 July, new glaciers from
// maxPack mm of snow at a quarter of a cell.
inline std::string DynamicIceFirn(int method, double maxPack = 800) {
  std::ostringstream t;
  t << "[ice_firn]\n"
    << method << "\n6 DDFice\n4 DDFfirn\n3 DDFsnow\n2.4 MF\n0.001\n0.002\n0.0005\n0.001\n"
    << "3 kice\n5 kfirn\n2 ksnow\n1 Qice\n2 Qfirn\n0.5 Qsnow\n"
    << "firn.asc\n0\nfirn.txt 0\nice.asc\n0\nice.txt 0\nqglac.txt 0\nqsg.txt 0\n"
    << "0 read\n3 2000 0.5\n10 7\n28.5 1.36 3 0\nfirnstack.asc\n0\nwe.txt 0\n"
    << "gmb.asc\n0\ngmbold.asc\n0\ngmb1.txt 0\ngmb2.txt 0\n1 debris\nsnow_wo.txt 0\n";
  for (int k = 39; k <= 52; k += 2) t << "g" << k << ".asc\n0\n";
  t << maxPack << " 0.25\n";
  return t.str();
}

}  // namespace kalmo_test
