// The DOS calendar: date and time (INT 21h AH=2Ah, 2Ch) run on from the
// local time the machine started at, with virtual time.
#include "machine/dos.h"

#include "machine/dos_internal.h"
#include "machine/machine.h"

namespace machine {

using namespace dos_internal;

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

int64_t dos_internal::SecondsOf(const std::tm& t) {
  int64_t mon = t.tm_mon;
  int64_t year = 1900 + int64_t(t.tm_year) + FloorDiv(mon, 12);
  mon -= FloorDiv(mon, 12) * 12;
  int64_t days = DaysFromCivil(year, mon + 1, 1) + int64_t(t.tm_mday) - 1;
  return days * 86400 + int64_t(t.tm_hour) * 3600 + int64_t(t.tm_min) * 60 + t.tm_sec;
}

void Dos::DateTime(Regs& r) {
  Nanos now = m_.clock.Now();
  int64_t secs = start_seconds_ + int64_t(now / kSecond);
  int64_t days = FloorDiv(secs, 86400), in_day = secs - days * 86400;
  if (r.ah() == 0x2A) {
    int64_t y, mo, d;
    CivilFromDays(days, &y, &mo, &d);
    r.cx = uint16_t(y);
    r.set_dh(uint8_t(mo));
    r.set_dl(uint8_t(d));
    r.set_al(uint8_t(((days % 7) + 11) % 7));  // 1970-01-01 was a Thursday; 0 = Sunday
  } else {
    r.set_ch(uint8_t(in_day / 3600));
    r.set_cl(uint8_t(in_day / 60 % 60));
    r.set_dh(uint8_t(in_day % 60));
    r.set_dl(uint8_t(now % kSecond / (10 * kMillisecond)));
  }
}

}  // namespace machine
