// The FAT12 view over arbitrary disk contents: the input is a diskette's
// first sectors (what lies beyond reads as "sector not found"). Whatever the
// boot sector, FAT and directories say, mounting, walking every directory
// and reading every file ends, within the memory and time a diskette
// deserves (the fuzzer's limits judge), and never reads or writes outside
// the input. A write pass then changes attributes and deletes the files of
// the root, creates, writes (at once, and in pieces committed later),
// truncates and renames files, makes and removes directories (in the root
// and in a subdirectory found on the disk), and the walk is done again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "machine/dos.h"
#include "machine/fat12_view.h"
#include "machine/hostfs.h"

namespace {

class InputDevice : public machine::SectorDevice {
 public:
  InputDevice(const uint8_t* data, size_t size) : bytes_(data, data + size) {}
  uint8_t ReadSector(uint32_t lba, uint8_t* out) override {
    if ((uint64_t(lba) + 1) * 512 > bytes_.size()) return 0x04;  // sector not found
    std::memcpy(out, bytes_.data() + size_t(lba) * 512, 512);
    return 0;
  }
  uint8_t WriteSector(uint32_t lba, const uint8_t* in) override {
    if ((uint64_t(lba) + 1) * 512 > bytes_.size()) return 0x04;
    std::memcpy(bytes_.data() + size_t(lba) * 512, in, 512);
    return 0;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Lists `dir` and reads its files; subdirectories are walked once each (a
// directory entry may lead back to an ancestor).
void Walk(machine::FatView& view, const std::string& dir, std::set<uint16_t>* walked, int depth) {
  std::vector<machine::FatEntry> entries;
  if (view.List(dir, &entries) != 0 || depth > 16) return;
  std::vector<uint8_t> chunk(4096);
  for (const machine::FatEntry& e : entries) {
    if (e.name == "." || e.name == ".." || (e.attributes & machine::dosattr::kVolume)) continue;
    const std::string path = dir + "\\" + e.name;
    if (e.attributes & machine::dosattr::kDirectory) {
      if (walked->insert(e.cluster).second) Walk(view, path, walked, depth + 1);
      continue;
    }
    machine::FatEntry found;
    if (view.Find(path, &found) != 0) continue;
    uint32_t offset = 0, done = 0;
    while (view.Read(found, offset, chunk.data(), uint32_t(chunk.size()), &done) == 0 && done > 0) offset += done;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputDevice device(data, size);
  machine::FatView view(device);
  if (view.Mount() != 0) return 0;
  std::string label;
  view.VolumeLabel(&label);
  (void)view.FreeClusters();
  std::set<uint16_t> walked;
  Walk(view, "", &walked, 0);
  std::vector<machine::FatEntry> root;
  if (view.List("", &root) == 0)
    for (const machine::FatEntry& e : root) {
      view.SetAttributes(e.name, machine::dosattr::kArchive);
      view.Delete(e.name);
    }
  // Creating and writing: whatever the FAT says is free is taken, a full
  // disk or root stops it short; nothing may hang or go outside the input.
  std::string sub;
  for (const machine::FatEntry& e : root)
    if ((e.attributes & machine::dosattr::kDirectory) && !(e.attributes & machine::dosattr::kVolume)) {
      sub = e.name;
      break;
    }
  std::vector<uint8_t> payload(5000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = data[i % size];
  for (const std::string& dir : {std::string(), sub}) {
    const std::string at = dir.empty() ? "" : dir + "\\";
    machine::FatEntry f;
    uint32_t done = 0;
    if (view.Create(at + "NEW.TXT", 0, false, 0, 0, &f) == 0) {
      view.Write(&f, 0, payload.data(), uint32_t(payload.size()), &done, 0, 0);
      view.Write(&f, 7000, payload.data(), 100, &done, 0, 0);
      view.Write(&f, 600, nullptr, 0, &done, 0, 0);
      view.Rename(at + "NEW.TXT", at + "RENAMED.TXT");
    }
    // Written in pieces as DOS handles are: the FAT and the entry wait in
    // memory for the commit, with another file made in between.
    machine::FatEntry held;
    if (view.Create(at + "HELD.TXT", 0, false, 0, 0, &held) == 0) {
      view.WriteData(&held, 0, payload.data(), 3000, &done, 0, 0);
      view.WriteData(&held, 3000, payload.data(), 2500, &done, 0, 0);
      if (view.Create(at + "OTHER.TXT", 0, false, 0, 0, &f) == 0) view.Write(&f, 0, payload.data(), 900, &done, 0, 0);
      view.WriteData(&held, 100, payload.data(), 50, &done, 0, 0);
      view.Commit(held);
    }
    if (view.MakeDirectory(at + "MADE", 0, 0) == 0) {
      for (int i = 0; i < 20; ++i)
        if (view.Create(at + "MADE\\F" + std::to_string(i), 0, false, 0, 0, &f) == 0)
          view.Write(&f, 0, payload.data(), 700, &done, 0, 0);
      for (int i = 0; i < 20; ++i) view.Delete(at + "MADE\\F" + std::to_string(i));
      view.RemoveDirectory(at + "MADE");
    }
    if (sub.empty()) break;
  }
  (void)view.FreeClusters();
  walked.clear();
  Walk(view, "", &walked, 0);
  return 0;
}
