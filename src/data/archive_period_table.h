#pragma once
// The meter's five archives, one row each: current data and the hour, day, month and year
// statistics. The archive view, the M-Bus and radio record lists, the driver's requests, z7cfg and
// the simulated meter all take a period's codes and names from this table.
//
// A master picks an archive with an application reset (CI 0x50) whose subcode names it; current
// data needs no subcode. Requests and list tags carry both bytes as one selection code, the CI in
// the low byte and the subcode in the high byte (0x6050 for the hours); its top nibble is also the
// period's row of the meter's menu-selection table.

#include <array>
#include <cstddef>
#include <cstdint>

// Periods by their position in the table (and in every list that shows them).
enum ArchivePeriod : int { apCurrent = 0, apHours = 1, apDays = 2, apMonths = 3, apYears = 4 };
inline constexpr int kPeriodCount = 5;

// The application-reset CI (EN 13757-3) that selects an archive.
inline constexpr uint8_t kArchiveSelectCi = 0x50;

struct ArchivePeriodInfo {
  uint8_t Subcode;          // application-reset subcode of the archive; 0 for current data
  const char *Key;          // the value of z7cfg archive --kind
  const char *ListName;     // item of the archive view's period box (spelling as the program shows it)
  const char *RadioCaption; // caption of the period's radio record list
  const char *Unit;         // a counter's consumption is "per hour", ...; empty for current data
  int TelegramBound;        // most telegrams one read of the archive takes before it gives up
};

inline constexpr std::array<ArchivePeriodInfo, kPeriodCount> kArchivePeriods = {{
    {0x00, "current", "Current data", "Current data", "", 1},
    {0x60, "hour", "Hours statistic data", "Hours data", "per hour", 24 * 125}, // four months of hours
    {0x30, "day", "Days statistic data", "Days data", "per day", 1000}, // over two and a half years
    {0x40, "month", "Month  statistic data", "Months data", "per month", 300}, // 25 years of months
    {0x20, "year", "Year statistic data", "Years data", "per year", 50},
}};

// The selection code of period `period` (0x0050, 0x6050, 0x3050, 0x4050, 0x2050); 0 for a number
// outside the table.
constexpr uint16_t PeriodSelectionCode(int period) {
  if (period < 0 || period >= kPeriodCount)
    return 0;
  return uint16_t(kArchivePeriods[size_t(period)].Subcode << 8 | kArchiveSelectCi);
}

// The period of a selection code, or -1 for a code that is none of the five.
constexpr int PeriodOfCode(uint32_t code) {
  for (int k = 0; k < kPeriodCount; ++k)
    if (PeriodSelectionCode(k) == code)
      return k;
  return -1;
}

// The period an application-reset subcode selects, or -1 for a subcode that selects none (0 is
// current data).
constexpr int PeriodOfSubcode(uint8_t subcode) {
  for (int k = 0; k < kPeriodCount; ++k)
    if (kArchivePeriods[size_t(k)].Subcode == subcode)
      return k;
  return -1;
}

static_assert(PeriodSelectionCode(apCurrent) == 0x0050 && PeriodOfCode(0x3050) == apDays);
static_assert(PeriodOfSubcode(0x20) == apYears && PeriodOfSubcode(0xB0) == -1);
