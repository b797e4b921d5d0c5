/*
 * Linear search; a slot counts as free while its currentValues is null.
 */
#include "framework/statistics_registry.h"

int FirstFreeStatisticsEntry(const StatisticsEntry* registry, int capacity) {
  if (!registry) return -1;
  for (int i = 0; i < capacity; ++i)
    if (!registry[i].InUse()) return i;
  return -1;
}
