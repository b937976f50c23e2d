// Country information (INT 21h AH=38h): the date order, separators and
// currency of the country that the configured date order implies.
#include "machine/dos.h"

#include <algorithm>
#include <cstring>

#include "machine/dos_internal.h"
#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {

using namespace dos_internal;

void Dos::CountryInfo(Regs& r) {
  // The country follows the date order chosen: USA, Germany or Sweden.
  struct Country {
    uint16_t code;
    const char* currency;
    char thousands, decimal, list;
    uint8_t currency_format;
  };
  static const Country kCountries[] = {
      {1, "$", ',', '.', ',', 0x00},
      {49, "EUR", '.', ',', ';', 0x03},
      {46, "SEK", '.', ',', ';', 0x03},
  };
  const Country& c = kCountries[std::min<uint16_t>(config_.date_format, 2)];
  if (r.al() != 0 && r.al() != 0xFF && r.al() != c.code) return SetError(r, doserr::kFileNotFound);
  if (r.al() == 0xFF && r.bx != c.code) return SetError(r, doserr::kFileNotFound);
  if (r.dx == 0xFFFF) return SetError(r, doserr::kFileNotFound);  // setting the country: not here
  uint8_t b[34] = {};
  b[0x00] = uint8_t(config_.date_format);
  std::memcpy(b + 0x02, c.currency, std::strlen(c.currency));
  b[0x07] = uint8_t(c.thousands);
  b[0x09] = uint8_t(c.decimal);
  b[0x0B] = uint8_t(config_.date_separator);
  b[0x0D] = uint8_t(config_.time_separator);
  b[0x0F] = c.currency_format;
  b[0x10] = 2;
  b[0x11] = config_.time_24h ? 1 : 0;
  b[0x12] = uint8_t(kCaseMapOffset);
  b[0x13] = uint8_t(kCaseMapOffset >> 8);
  b[0x14] = uint8_t(layout::kDosCodeSegment);
  b[0x15] = uint8_t(layout::kDosCodeSegment >> 8);
  b[0x16] = uint8_t(c.list);
  m_.memory.WriteBlock(platform::Linear(r.ds, r.dx), b, sizeof b);
  r.bx = c.code;
  r.ax = c.code;
  Ok(r);
}

}  // namespace machine
