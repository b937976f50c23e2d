#include "machine/dos.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "machine/bios.h"
#include "machine/hostfs.h"
#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {

namespace {

// Memory control block fields.
struct Mcb {
  uint8_t kind;     // 'M' (more follow) or 'Z' (last)
  uint16_t owner;   // PSP of the owner, 0 = free
  uint16_t size;    // paragraphs after the MCB
};

Mcb ReadMcb(const Memory& mem, uint16_t seg) {
  uint32_t a = uint32_t(seg) << 4;
  return Mcb{mem.Read8(a), mem.Read16(a + 1), mem.Read16(a + 3)};
}

void WriteMcb(Memory& mem, uint16_t seg, const Mcb& m, const char* name = nullptr) {
  uint32_t a = uint32_t(seg) << 4;
  mem.Write8(a, m.kind);
  mem.Write16(a + 1, m.owner);
  mem.Write16(a + 3, m.size);
  if (name) {
    char n[8] = {};
    for (int i = 0; i < 8 && name[i]; ++i) n[i] = name[i];
    mem.WriteBlock(a + 8, n, 8);
  }
}

void SetError(Regs& r, uint16_t code) {
  r.carry = true;
  r.ax = code;
}

void Ok(Regs& r) { r.carry = false; }

void Finish(Regs& r, uint16_t error) {
  if (error) SetError(r, error);
  else Ok(r);
}

constexpr size_t kMaxName = 127;

// Reads the ASCIIZ name a program passes at seg:off; false when it runs
// past 127 bytes.
bool ReadName(const Memory& mem, uint16_t seg, uint16_t off, std::string* out) {
  out->clear();
  for (size_t i = 0; i <= kMaxName; ++i) {
    char c = char(mem.Read8(platform::Linear(seg, uint16_t(off + i))));
    if (!c) return true;
    out->push_back(c);
  }
  return false;
}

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

int64_t SecondsOf(const std::tm& t) {
  // Out-of-range fields carry over, as mktime would do without time zones.
  int64_t mon = t.tm_mon;
  int64_t year = 1900 + int64_t(t.tm_year) + FloorDiv(mon, 12);
  mon -= FloorDiv(mon, 12) * 12;
  int64_t days = DaysFromCivil(year, mon + 1, 1) + int64_t(t.tm_mday) - 1;
  return days * 86400 + int64_t(t.tm_hour) * 3600 + int64_t(t.tm_min) * 60 + t.tm_sec;
}

// Geometry of a diskette format, for the drive parameter blocks and IOCTL.
struct Floppy {
  uint8_t device_type;  // IOCTL 0Dh/60h device type
  uint16_t cylinders;
  uint8_t sectors_per_cluster;
  uint16_t root_entries;
  uint16_t total_sectors;
  uint8_t media;
  uint16_t sectors_per_fat;
  uint16_t sectors_per_track;
};

Floppy FloppyOf(uint8_t cmos_type) {
  switch (cmos_type) {
    case 1: return {0, 40, 2, 112, 720, 0xFD, 2, 9};
    case 2: return {1, 80, 1, 224, 2400, 0xF9, 7, 15};
    case 3: return {2, 80, 2, 112, 1440, 0xF9, 3, 9};
    case 5: return {9, 80, 2, 240, 5760, 0xF0, 9, 36};
    default: return {7, 80, 1, 224, 2880, 0xF0, 9, 18};
  }
}

// Host drives are shown with 32 KiB clusters, at most 65535 of them.
constexpr uint16_t kHostBytesPerSector = 512;
constexpr uint8_t kHostSectorsPerCluster = 64;
constexpr uint64_t kHostClusterBytes = uint64_t(kHostBytesPerSector) * kHostSectorsPerCluster;

uint16_t HostClusters(uint64_t bytes) { return uint16_t(std::min<uint64_t>(bytes / kHostClusterBytes, 0xFFFF)); }

// DOS data segment layout besides the list of lists and the DPBs.
constexpr uint16_t kBlockDeviceOffset = 0x0480;
constexpr uint16_t kMediaIdOffset = 0x04A0;  // one byte per drive letter
// The country information's case-map routine.
constexpr uint16_t kCaseMapOffset = 0x0380;

}  // namespace

Dos::Dos(Machine& m, DosConfig config) : m_(m), config_(std::move(config)) {
  std::vector<HostFs::Mount> mounts;
  for (const auto& mt : config_.mounts) mounts.push_back({mt.letter, mt.host_dir});
  fs_ = std::make_unique<HostFs>(mounts, config_.current_drive, config_.volume_labels);
  std::tm start{};
  if (config_.start_time) {
    start = *config_.start_time;
  } else {
    std::time_t now = std::time(nullptr);
    localtime_r(&now, &start);
  }
  start_seconds_ = SecondsOf(start);
}
Dos::~Dos() = default;

void Dos::Install(uint32_t conventional_kb) {
  Memory& mem = m_.memory;
  using namespace layout;

  // Environment: NAME=value strings, an empty one, then a word count of 1
  // and the program's path (DOS 3+).
  std::vector<uint8_t> env;
  for (const auto& s : config_.environment) {
    env.insert(env.end(), s.begin(), s.end());
    env.push_back(0);
  }
  env.push_back(0);
  env.push_back(1);
  env.push_back(0);
  env.insert(env.end(), config_.program_path.begin(), config_.program_path.end());
  env.push_back(0);
  env.resize(std::min<size_t>(env.size(), size_t(kEnvironmentParagraphs) * 16));
  mem.WriteBlock(uint32_t(kEnvironmentSegment) << 4, env.data(), env.size());
  WriteMcb(mem, kEnvironmentMcb, Mcb{'M', kPspSegment, kEnvironmentParagraphs});

  // The program's block and its PSP.
  WriteMcb(mem, kProgramMcb, Mcb{'M', kPspSegment, kProgramParagraphs}, "TREVILON");
  uint32_t psp = uint32_t(kPspSegment) << 4;
  mem.Write16(psp + 0x00, 0x20CD);  // INT 20h
  uint16_t top = uint16_t(std::min<uint32_t>(conventional_kb, 640) * 64);
  mem.Write16(psp + 0x02, top);
  mem.Write16(psp + 0x2C, kEnvironmentSegment);
  // Command tail: the parameters joined by blanks; a tail too long for the
  // 127 bytes of the PSP is cut there, the whole line going into CMDLINE.
  std::string tail;
  for (const auto& a : config_.args) tail += " " + a;
  if (tail.size() > 126) tail.resize(126);
  mem.Write8(psp + 0x80, uint8_t(tail.size()));
  mem.WriteBlock(psp + 0x81, tail.data(), tail.size());
  mem.Write8(psp + 0x81 + uint32_t(tail.size()), 0x0D);
  dta_seg_ = kPspSegment;
  dta_off_ = 0x80;

  // Everything above the program up to the top of memory is one free block.
  first_mcb_ = kEnvironmentMcb;
  uint16_t free_size = top > kFirstFreeMcb + 1 ? uint16_t(top - kFirstFreeMcb - 1) : 0;
  WriteMcb(mem, kFirstFreeMcb, Mcb{'Z', 0, free_size});

  LayOutDosData();

  for (uint8_t n : {0x20, 0x21, 0x25, 0x26}) {
    FarPtr at{uint16_t(n * 16), kDosCodeSegment};
    m_.cpu.SetVector(n, at);
    if (n == 0x21) m_.cpu.DefineRoutine(at, [this](Regs& r) { Service(r); });
    if (n == 0x20) m_.cpu.DefineRoutine(at, [this](Regs&) { m_.Terminate(0); });
  }
}

bool Dos::ChainValid() const {
  uint16_t seg = first_mcb_;
  for (int guard = 0; guard < 4096; ++guard) {
    Mcb m = ReadMcb(m_.memory, seg);
    if (m.kind == 'Z') return true;
    if (m.kind != 'M') return false;
    seg = uint16_t(seg + m.size + 1);
  }
  return false;
}

void Dos::MergeFree() {
  Memory& mem = m_.memory;
  uint16_t seg = first_mcb_;
  for (;;) {
    Mcb m = ReadMcb(mem, seg);
    if (m.kind == 'Z') return;
    uint16_t next = uint16_t(seg + m.size + 1);
    Mcb n = ReadMcb(mem, next);
    if (m.owner == 0 && n.owner == 0) {
      m.size = uint16_t(m.size + n.size + 1);
      m.kind = n.kind;
      WriteMcb(mem, seg, m);
      continue;
    }
    seg = next;
  }
}

uint16_t Dos::LargestFreeParagraphs() const {
  uint16_t best = 0, seg = first_mcb_;
  for (int guard = 0; guard < 4096; ++guard) {
    Mcb m = ReadMcb(m_.memory, seg);
    if (m.owner == 0 && m.size > best) best = m.size;
    if (m.kind != 'M') break;
    seg = uint16_t(seg + m.size + 1);
  }
  return best;
}

void Dos::Allocate(Regs& r) {
  if (!ChainValid()) return SetError(r, doserr::kMcbDestroyed);
  MergeFree();
  Memory& mem = m_.memory;
  uint16_t want = r.bx;
  uint16_t seg = first_mcb_;
  for (;;) {  // first fit, DOS's default strategy
    Mcb m = ReadMcb(mem, seg);
    if (m.owner == 0 && m.size >= want) {
      if (m.size > want) {
        uint16_t rest = uint16_t(seg + want + 1);
        WriteMcb(mem, rest, Mcb{m.kind, 0, uint16_t(m.size - want - 1)});
        m.kind = 'M';
      }
      m.owner = layout::kPspSegment;
      m.size = want;
      WriteMcb(mem, seg, m);
      r.ax = uint16_t(seg + 1);
      return Ok(r);
    }
    if (m.kind == 'Z') break;
    seg = uint16_t(seg + m.size + 1);
  }
  r.bx = LargestFreeParagraphs();
  SetError(r, doserr::kInsufficientMemory);
}

void Dos::Free(Regs& r) {
  if (!ChainValid()) return SetError(r, doserr::kMcbDestroyed);
  uint16_t mcb = uint16_t(r.es - 1);
  // Only a block that the chain really contains may be freed.
  for (uint16_t seg = first_mcb_;;) {
    Mcb m = ReadMcb(m_.memory, seg);
    if (seg == mcb) {
      if (m.owner == 0) break;
      m.owner = 0;
      WriteMcb(m_.memory, seg, m);
      MergeFree();
      return Ok(r);
    }
    if (m.kind == 'Z') break;
    seg = uint16_t(seg + m.size + 1);
  }
  SetError(r, doserr::kInvalidBlock);
}

void Dos::Resize(Regs& r) {
  if (!ChainValid()) return SetError(r, doserr::kMcbDestroyed);
  MergeFree();
  Memory& mem = m_.memory;
  uint16_t mcb = uint16_t(r.es - 1);
  for (uint16_t seg = first_mcb_;;) {
    Mcb m = ReadMcb(mem, seg);
    if (seg == mcb && m.owner != 0) {
      uint16_t want = r.bx;
      uint32_t room = m.size;  // paragraphs available if the next block is free
      Mcb next{};
      uint16_t next_seg = uint16_t(seg + m.size + 1);
      bool next_free = false;
      if (m.kind == 'M') {
        next = ReadMcb(mem, next_seg);
        next_free = next.owner == 0;
        if (next_free) room += uint32_t(next.size) + 1;
      }
      if (want > room) {
        r.bx = uint16_t(room);
        return SetError(r, doserr::kInsufficientMemory);
      }
      uint8_t final_kind = next_free ? next.kind : m.kind;
      if (want < room) {
        WriteMcb(mem, uint16_t(seg + want + 1), Mcb{final_kind, 0, uint16_t(room - want - 1)});
        m.kind = 'M';
      } else {
        m.kind = final_kind;
      }
      m.size = want;
      WriteMcb(mem, seg, m);
      MergeFree();
      return Ok(r);
    }
    if (m.kind == 'Z') break;
    seg = uint16_t(seg + m.size + 1);
  }
  SetError(r, doserr::kInvalidBlock);
}

uint16_t Dos::HostPath(const std::string& dos_path, std::string* out) const { return fs_->HostPath(dos_path, out); }

std::string Dos::HostCurrentDirectory() const {
  std::string dir;
  return fs_->HostPath(".", &dir) == 0 ? dir : std::string();
}

void Dos::WriteConsole(const std::string& s) {
  if (m_.console_out) m_.console_out(s);
}

void Dos::Service(Regs& r) {
  m_.pacer.Spend(Machine::kInterruptCallTime);
  Memory& mem = m_.memory;
  switch (r.ah()) {
    case 0x02:
      WriteConsole(std::string(1, char(r.dl())));
      break;
    case 0x06:
      if (r.dl() != 0xFF) WriteConsole(std::string(1, char(r.dl())));
      break;
    case 0x09: {
      std::string s;
      uint32_t a = platform::Linear(r.ds, r.dx);
      for (int i = 0; i < 65536; ++i) {
        char c = char(mem.Read8(a + uint32_t(i)));
        if (c == '$') break;
        s += c;
      }
      WriteConsole(s);
      break;
    }
    case 0x0D:  // disk reset: nothing is cached
      break;
    case 0x19:
      r.set_al(uint8_t(fs_->CurrentDrive() - 'A'));
      break;
    case 0x1A:
      dta_seg_ = r.ds;
      dta_off_ = r.dx;
      break;
    case 0x2F:
      r.es = dta_seg_;
      r.bx = dta_off_;
      break;
    case 0x25:
      m_.cpu.SetVector(r.al(), FarPtr{r.dx, r.ds});
      break;
    case 0x35: {
      FarPtr v = m_.cpu.Vector(r.al());
      r.es = v.seg;
      r.bx = v.off;
      break;
    }
    case 0x30:
      r.ax = 0x1606;  // DOS 6.22
      r.bx = 0xFF00;  // OEM Microsoft
      r.cx = 0;
      break;
    case 0x2A:
    case 0x2C:
      DateTime(r);
      break;
    case 0x38:
      CountryInfo(r);
      break;
    case 0x44:
      IoCtl(r);
      break;
    case 0x52:
      r.es = layout::kDosDataSegment;
      r.bx = kListOfListsOffset;
      break;
    case 0x48:
      Allocate(r);
      break;
    case 0x49:
      Free(r);
      break;
    case 0x4A:
      Resize(r);
      break;
    case 0x4C:
      m_.Terminate(r.al());
    case 0x51:
    case 0x62:
      r.bx = layout::kPspSegment;
      break;
    default:
      if (!FileService(r)) SetError(r, doserr::kInvalidFunction);
      break;
  }
}

char Dos::DriveLetter(uint8_t number) const {
  return number == 0 ? fs_->CurrentDrive() : number <= 26 ? char('A' + number - 1) : 0;
}

uint8_t Dos::FloppyType(char letter) const {
  if (letter != 'A' && letter != 'B') return 0;
  return m_.Config().drive_type[letter - 'A'];
}

void Dos::LayOutDosData() {
  Memory& mem = m_.memory;
  const uint32_t base = uint32_t(layout::kDosDataSegment) << 4;
  const uint16_t seg = layout::kDosDataSegment;

  // Drive parameter blocks: A: and B: always (as DOS keeps them whether or
  // not a drive is fitted), then one for each mounted drive, chained by the
  // far pointer at 19h; the byte at 18h is the "accessed" flag.
  std::vector<char> drives = {'A', 'B'};
  for (char l = 'C'; l <= 'Z'; ++l)
    if (fs_->IsDrive(l)) drives.push_back(l);
  for (size_t i = 0; i < drives.size(); ++i) {
    char l = drives[i];
    uint32_t d = base + kDpbOffset + uint32_t(i) * kDpbSize;
    for (uint32_t k = 0; k < kDpbSize; ++k) mem.Write8(d + k, 0);
    uint16_t bps = 512, reserved = 1, root_entries, spf, total_clusters;
    uint8_t spc, media;
    if (l <= 'B') {
      Floppy f = FloppyOf(FloppyType(l));
      spc = f.sectors_per_cluster;
      root_entries = f.root_entries;
      spf = f.sectors_per_fat;
      media = f.media;
      uint16_t first_data = uint16_t(reserved + 2 * spf + root_entries * 32 / bps);
      total_clusters = uint16_t((f.total_sectors - first_data) / spc);
    } else {
      uint64_t free_bytes = 0, total_bytes = 0;
      fs_->SpaceOf(l, &free_bytes, &total_bytes);
      spc = kHostSectorsPerCluster;
      root_entries = 512;
      spf = 256;
      media = 0xF8;
      total_clusters = std::min<uint16_t>(HostClusters(total_bytes), 0xFFF0);
    }
    uint16_t first_dir = uint16_t(reserved + 2 * spf);
    uint16_t first_data = uint16_t(first_dir + root_entries * 32 / bps);
    uint8_t shift = 0;
    while ((1u << shift) < spc) ++shift;
    mem.Write8(d + 0x00, uint8_t(l - 'A'));
    mem.Write8(d + 0x01, uint8_t(l <= 'B' ? l - 'A' : 0));
    mem.Write16(d + 0x02, bps);
    mem.Write8(d + 0x04, uint8_t(spc - 1));
    mem.Write8(d + 0x05, shift);
    mem.Write16(d + 0x06, reserved);
    mem.Write8(d + 0x08, 2);
    mem.Write16(d + 0x09, root_entries);
    mem.Write16(d + 0x0B, first_data);
    mem.Write16(d + 0x0D, uint16_t(total_clusters + 1));
    mem.Write16(d + 0x0F, spf);
    mem.Write16(d + 0x11, first_dir);
    mem.Write16(d + 0x13, kBlockDeviceOffset);
    mem.Write16(d + 0x15, seg);
    mem.Write8(d + 0x17, media);
    mem.Write8(d + 0x18, 0x00);  // accessed
    bool last = i + 1 == drives.size();
    mem.Write16(d + 0x19, last ? 0xFFFF : uint16_t(kDpbOffset + (i + 1) * kDpbSize));
    mem.Write16(d + 0x1B, last ? 0xFFFF : seg);
    mem.Write16(d + 0x1D, 2);
    mem.Write16(d + 0x1F, 0xFFFF);  // free clusters not known
    mem.Write8(base + kMediaIdOffset + uint32_t(l - 'A'), media);
  }

  // A block device driver header the DPBs can point to.
  const uint32_t dev = base + kBlockDeviceOffset;
  mem.Write32(dev + 0x00, 0xFFFFFFFF);
  mem.Write16(dev + 0x04, 0x0800);  // removable media
  mem.Write8(dev + 0x0A, uint8_t(drives.size()));

  // List of lists; the word before it is the first memory control block.
  const uint32_t lol = base + kListOfListsOffset;
  mem.Write16(lol - 2, first_mcb_ ? first_mcb_ : layout::kEnvironmentMcb);
  mem.Write16(lol + 0x00, kDpbOffset);
  mem.Write16(lol + 0x02, seg);
  mem.Write16(lol + 0x10, 512);  // largest sector size
  mem.Write8(lol + 0x20, uint8_t(drives.size()));
  char last = fs_->LastDrive();
  mem.Write8(lol + 0x21, uint8_t(std::max(5, last ? last - 'A' + 1 : 0)));
  // NUL device header, inside the list as in DOS.
  mem.Write32(lol + 0x22, 0xFFFFFFFF);
  mem.Write16(lol + 0x26, 0x8004);
  mem.WriteBlock(lol + 0x2C, "NUL     ", 8);

  // Upper-casing of code page 437 letters above 7Fh, called far by programs
  // that use the country information.
  m_.cpu.DefineRoutine(FarPtr{kCaseMapOffset, layout::kDosCodeSegment}, [](Regs& r) {
    static const uint8_t kFrom[] = {0x81, 0x82, 0x84, 0x86, 0x87, 0x91, 0x94, 0xA4};
    static const uint8_t kTo[] = {0x9A, 0x90, 0x8E, 0x8F, 0x80, 0x92, 0x99, 0xA5};
    for (size_t i = 0; i < sizeof kFrom; ++i)
      if (r.al() == kFrom[i]) r.set_al(kTo[i]);
  });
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

void Dos::IoCtl(Regs& r) {
  using Kind = HostFs::HandleKind;
  switch (r.al()) {
    case 0x00: {  // device information of a handle
      Kind k = fs_->Kind(r.bx);
      if (k == Kind::kFree) return SetError(r, doserr::kInvalidHandle);
      if (k == Kind::kConsole) {
        r.dx = 0x80D3;  // device, console input and output, special, binary off
      } else if (k == Kind::kNull) {
        r.dx = 0x8084;
      } else {
        uint8_t drive = 0;
        bool written = false;
        fs_->FileInfo(r.bx, &drive, &written);
        r.dx = uint16_t((drive & 0x3F) | (written ? 0 : 0x40));
      }
      r.ax = r.dx;
      return Ok(r);
    }
    case 0x01: {  // set device information: only the raw bit of devices
      Kind k = fs_->Kind(r.bx);
      if (k == Kind::kFree) return SetError(r, doserr::kInvalidHandle);
      if (k == Kind::kFile || r.dh() != 0) return SetError(r, doserr::kInvalidFunction);
      return Ok(r);
    }
    case 0x08:  // removable?
    case 0x09:  // remote?
    case 0x0D: {
      char l = DriveLetter(r.bl());
      bool floppy = l && FloppyType(l) != 0;
      if (!floppy && !(l && fs_->IsDrive(l))) return SetError(r, doserr::kInvalidDrive);
      if (r.al() == 0x08) {
        r.ax = floppy ? 0 : 1;
        return Ok(r);
      }
      if (r.al() == 0x09) {
        r.dx = 0x0000;  // local (bit 12 clear)
        return Ok(r);
      }
      if ((r.ch() != 0x08 && r.ch() != 0x48) || r.cl() != 0x60) return SetError(r, doserr::kInvalidFunction);
      // Get device parameters: type, attributes, cylinders, media type, BPB.
      uint8_t b[0x20] = {};
      auto put16 = [&b](size_t at, uint16_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
      };
      if (floppy) {
        Floppy f = FloppyOf(FloppyType(l));
        b[0x01] = f.device_type;
        put16(0x02, 0x0002);  // removable, change line
        put16(0x04, f.cylinders);
        put16(0x07, 512);
        b[0x09] = f.sectors_per_cluster;
        put16(0x0A, 1);
        b[0x0C] = 2;
        put16(0x0D, f.root_entries);
        put16(0x0F, f.total_sectors);
        b[0x11] = f.media;
        put16(0x12, f.sectors_per_fat);
        put16(0x14, f.sectors_per_track);
        put16(0x16, 2);
      } else {
        uint64_t free_bytes = 0, total_bytes = 0;
        fs_->SpaceOf(l, &free_bytes, &total_bytes);
        uint32_t sectors = uint32_t(HostClusters(total_bytes)) * kHostSectorsPerCluster;
        b[0x01] = 5;          // fixed disk
        put16(0x02, 0x0001);  // not removable
        put16(0x04, uint16_t(std::min<uint32_t>(sectors / (63 * 255) + 1, 0xFFFF)));
        put16(0x07, kHostBytesPerSector);
        b[0x09] = kHostSectorsPerCluster;
        put16(0x0A, 1);
        b[0x0C] = 2;
        put16(0x0D, 512);
        b[0x11] = 0xF8;
        put16(0x12, 256);
        put16(0x14, 63);
        put16(0x16, 255);
        put16(0x18, 63);
        put16(0x1C, uint16_t(sectors));
        put16(0x1E, uint16_t(sectors >> 16));
      }
      // Byte 0 (special functions) is the caller's; the rest is filled in.
      m_.memory.WriteBlock(platform::Linear(r.ds, uint16_t(r.dx + 1)), b + 1, sizeof b - 1);
      return Ok(r);
    }
    default:
      return SetError(r, doserr::kInvalidFunction);
  }
}

bool Dos::FileService(Regs& r) {
  Memory& mem = m_.memory;
  using Kind = HostFs::HandleKind;
  std::string name, name2;
  auto path = [&](uint16_t seg, uint16_t off, std::string* out) {
    if (ReadName(mem, seg, off, out)) return true;
    SetError(r, doserr::kPathNotFound);
    return false;
  };
  switch (r.ah()) {
    case 0x0E: {  // select drive; AL = number of drive letters
      if (r.dl() < 26 && fs_->SetCurrentDrive(char('A' + r.dl()))) config_.current_drive = fs_->CurrentDrive();
      char last = fs_->LastDrive();
      r.set_al(uint8_t(std::max(5, last ? last - 'A' + 1 : 0)));
      return true;
    }
    case 0x1B:
    case 0x1C: {  // allocation information
      char l = r.ah() == 0x1B ? fs_->CurrentDrive() : DriveLetter(r.dl());
      uint64_t free_bytes, total_bytes;
      if (!l || !fs_->SpaceOf(l, &free_bytes, &total_bytes)) {
        r.set_al(0xFF);
        return true;
      }
      r.set_al(kHostSectorsPerCluster);
      r.cx = kHostBytesPerSector;
      r.dx = HostClusters(total_bytes);
      r.ds = layout::kDosDataSegment;
      r.bx = uint16_t(kMediaIdOffset + (l - 'A'));
      return true;
    }
    case 0x36: {  // free space
      char l = DriveLetter(r.dl());
      uint64_t free_bytes, total_bytes;
      if (!l || !fs_->SpaceOf(l, &free_bytes, &total_bytes)) {
        r.ax = 0xFFFF;
        return true;
      }
      r.ax = kHostSectorsPerCluster;
      r.bx = HostClusters(free_bytes);
      r.cx = kHostBytesPerSector;
      r.dx = HostClusters(total_bytes);
      return true;
    }
    case 0x39:
      if (path(r.ds, r.dx, &name)) Finish(r, fs_->MakeDir(name));
      return true;
    case 0x3A:
      if (path(r.ds, r.dx, &name)) Finish(r, fs_->RemoveDir(name));
      return true;
    case 0x3B:
      if (path(r.ds, r.dx, &name)) Finish(r, fs_->ChangeDir(name));
      return true;
    case 0x3C:
    case 0x5B:
    case 0x3D: {
      if (!path(r.ds, r.dx, &name)) return true;
      uint16_t h = 0;
      uint16_t e = r.ah() == 0x3D ? fs_->Open(name, uint8_t(r.al() & 0x07), &h)
                                  : fs_->Create(name, r.cx, r.ah() == 0x5B, &h);
      if (!e) r.ax = h;
      Finish(r, e);
      return true;
    }
    case 0x3E:
      Finish(r, fs_->Close(r.bx));
      return true;
    case 0x3F: {
      Kind k = fs_->Kind(r.bx);
      if (k == Kind::kFree) {
        SetError(r, doserr::kInvalidHandle);
      } else if (k != Kind::kFile) {
        r.ax = 0;  // no console input here: end of file
        Ok(r);
      } else {
        std::vector<uint8_t> buf(r.cx);
        size_t done = 0;
        uint16_t e = fs_->Read(r.bx, buf.data(), buf.size(), &done);
        if (!e) {
          mem.WriteBlock(platform::Linear(r.ds, r.dx), buf.data(), done);
          r.ax = uint16_t(done);
        }
        Finish(r, e);
      }
      return true;
    }
    case 0x40: {
      Kind k = fs_->Kind(r.bx);
      if (k == Kind::kFree) {
        SetError(r, doserr::kInvalidHandle);
        return true;
      }
      std::vector<uint8_t> buf(r.cx);
      mem.ReadBlock(platform::Linear(r.ds, r.dx), buf.data(), buf.size());
      if (k == Kind::kFile) {
        size_t done = 0;
        uint16_t e = fs_->Write(r.bx, buf.data(), buf.size(), &done);
        if (!e) r.ax = uint16_t(done);
        Finish(r, e);
      } else {
        if (k == Kind::kConsole) WriteConsole(std::string(buf.begin(), buf.end()));
        r.ax = r.cx;
        Ok(r);
      }
      return true;
    }
    case 0x41:
      if (path(r.ds, r.dx, &name)) Finish(r, fs_->Delete(name));
      return true;
    case 0x42: {
      uint32_t pos = 0;
      uint16_t e = fs_->Seek(r.bx, r.al(), int32_t(uint32_t(r.cx) << 16 | r.dx), &pos);
      if (!e) {
        r.ax = uint16_t(pos);
        r.dx = uint16_t(pos >> 16);
      }
      Finish(r, e);
      return true;
    }
    case 0x43: {
      if (r.al() > 1) {
        SetError(r, doserr::kInvalidFunction);
        return true;
      }
      if (!path(r.ds, r.dx, &name)) return true;
      if (r.al() == 0) {
        uint16_t attr = 0;
        uint16_t e = fs_->GetAttributes(name, &attr);
        if (!e) r.cx = r.ax = attr;
        Finish(r, e);
      } else {
        Finish(r, fs_->SetAttributes(name, r.cx));
      }
      return true;
    }
    case 0x47: {
      std::string cwd;
      char l = DriveLetter(r.dl());
      uint16_t e = l ? fs_->CurrentDir(l, &cwd) : doserr::kInvalidDrive;
      if (!e) {
        cwd.resize(std::min<size_t>(cwd.size(), 63));
        mem.WriteBlock(platform::Linear(r.ds, r.si), cwd.c_str(), cwd.size() + 1);
        r.ax = 0x0100;
      }
      Finish(r, e);
      return true;
    }
    case 0x4E:
    case 0x4F: {
      Dta dta{};
      uint32_t at = platform::Linear(dta_seg_, dta_off_);
      mem.ReadBlock(at, dta.data(), dta.size());
      uint16_t e;
      if (r.ah() == 0x4E) {
        if (!path(r.ds, r.dx, &name)) return true;
        e = fs_->FindFirst(name, r.cl(), &dta);
      } else {
        e = fs_->FindNext(&dta);
      }
      if (!e) {
        mem.WriteBlock(at, dta.data(), dta.size());
        r.ax = 0;
      }
      Finish(r, e);
      return true;
    }
    case 0x56:
      if (path(r.ds, r.dx, &name) && path(r.es, r.di, &name2)) Finish(r, fs_->Rename(name, name2));
      return true;
    default:
      return false;
  }
}

}  // namespace machine
