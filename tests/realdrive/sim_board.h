// SimBoard: a flux board of the Greaseweazle protocol on a pseudo-terminal,
// with up to two drives on its cable, for the tests of the board's drive and
// of the program run on it.
//
// A disk is one revolution of flux per track, as transition places on the
// turning disk (ticks of the board's sample clock at nominal speed). Each
// drive turns at a speed of its own (a read sees the places divided by it,
// a write is stored multiplied by it), every transition read is moved by a
// jitter from a seeded generator, and a read starts wherever the disk has
// turned to. Faults a test can ask for: write protect, no disk, a disk
// change (the change line stays active until a step with a disk in), a
// damaged stretch (no transitions), a weak stretch (garbled on the next
// read only), a flux overflow on the next read and an underflow on the next
// write, a board without the change pin.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace realdrive::testing {

struct SimDisk {
  // Track (head position x 2 + head): its transitions' places in [0, rev_ticks).
  std::map<int, std::vector<uint32_t>> tracks;
  uint32_t rev_ticks = 0;
  bool write_protected = false;
};

struct SimImageShape {
  uint8_t cylinders = 80, heads = 2, sectors = 18;
  uint16_t rate_kbps = 500, rpm = 300;
  bool wide = false;  // a 48 tpi disk in a 96 tpi drive: track k at head position 2k
  std::vector<unsigned> deleted = {};  // sectors (from 0 in the image's order) behind a deleted data mark
};
// A disk recorded by the codec from a raw image of this shape.
SimDisk DiskFromImage(const std::vector<uint8_t>& image, const SimImageShape& shape, double sample_hz);
// A disk never formatted: no transitions anywhere.
SimDisk BlankDisk(uint16_t rpm, double sample_hz);

class SimBoard {
 public:
  struct Options {
    double sample_hz = 72e6;
    double speed[2] = {1.0, 1.0};  // 1.02: a drive 2 % fast
    double jitter_ns = 80;         // each way
    bool change_pin = true;
    bool real_time = false;  // sleeps the time a read or write takes
    uint32_t seed = 7;
  };
  explicit SimBoard(const Options& options);
  SimBoard() : SimBoard(Options{}) {}
  ~SimBoard();
  SimBoard(const SimBoard&) = delete;
  SimBoard& operator=(const SimBoard&) = delete;

  // The pseudo-terminal's slave: what the host opens.
  const std::string& Path() const { return path_; }

  void Insert(int unit, SimDisk disk);
  void Eject(int unit);
  SimDisk Disk(int unit);
  bool HasDisk(int unit);
  void SetWriteProtected(int unit, bool on);
  // No transitions between these fractions of a revolution of a track.
  void Damage(int unit, int track, double from, double to);
  // Garbled transitions there on the next `reads` reads of the track.
  void Weak(int unit, int track, double from, double to, int reads = 1);
  void OverflowOnce();
  void UnderflowOnce();

  // What the host asked.
  struct Counts {
    unsigned read_flux = 0, write_flux = 0, overflows = 0, underflows = 0, commands = 0;
    unsigned writes_refused = 0;
    double revolutions_read = 0;  // time of the reads in revolutions of the drive
    unsigned unknown = 0;         // commands the board does not know
  };
  Counts Count();

 private:
  struct Weakness {
    int track;
    double from, to;
    int reads;
  };
  struct Unit {
    bool present = false;
    SimDisk disk;
    bool change = true;  // the change line is active
    bool motor = false;
    int cylinder = 0;
    double angle = 0;  // where the disk has turned to, in ticks
    std::vector<Weakness> weak;
  };
  void Loop();
  void Handle(std::vector<uint8_t>& in);
  void Reply(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> ReadTrack(uint32_t ticks, uint16_t max_index, uint8_t* status);
  uint8_t WriteTrack(const std::vector<uint8_t>& stream);
  uint32_t Random();

  Options o_;
  int master_ = -1, slave_ = -1;
  std::string path_;
  std::mutex mu_;
  Unit units_[2];
  int selected_ = -1;
  int head_ = 0;
  bool bus_ = false;
  uint8_t last_status_ = 0;
  bool overflow_once_ = false, underflow_once_ = false;
  bool in_write_ = false;
  std::vector<uint8_t> write_stream_;
  std::vector<uint8_t> params_ = std::vector<uint8_t>(16, 0);
  Counts counts_;
  uint32_t rng_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace realdrive::testing
