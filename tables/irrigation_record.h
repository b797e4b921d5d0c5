#pragma once
// One entry of [irrigation_table]: when to irrigate, where the water comes
// from, and the dated events of the table and schedule methods.

#include <cstdint>
#include <string>
#include <vector>

struct IrrigationRecord {
  static constexpr std::size_t kMaxNameLength = 49;
  enum Method {
    kEventTable = 1,
    kEventSchedule = 2,
    kSuctionDemand = 3,
    kEvapotranspirationDemand = 4
  };

  // Record 0 holds the number of entries here; entries 1.. their code (the
  // value of the grid "irrigation_codes").
  int code = 0;
  std::string name;  // one word
  int method = 0;
  int origin = 0;          // 1 groundwater, 2 surface water
  double psi_dry = 0;      // suction at which irrigation starts
  double psi_wet = 0;      // suction at which irrigation ends
  double min_ETR2ETP = 0;  // method 4: start below this ratio
  // Events 1..tabcnt (entry 0 unused) of methods 1 and 2; empty otherwise.
  int tabcnt = 0;
  std::vector<std::int64_t> month;
  std::vector<std::int64_t> day;
  std::vector<double> amount;  // mm per day
};
// Records 0..N; empty while irrigation is off.
using IrrigationTable = std::vector<IrrigationRecord>;
