/*
 * Carries out DOS file, directory and search calls on the diskettes in A: and B:, returning 0 or a
 * DOS error code. Calls with a path are split into drive, directory and name and reach the disk
 * through a FatView that ViewFor has refreshed; calls with a handle take it from the table of open
 * files. The view's mount count is kept with handles, searches and current directories, so that
 * what belonged to an earlier disk is not applied to a new one. Handles hold their own copies of
 * the directory entry, which must be kept alike and are committed before the directory is changed.
 */
#include "machine/dos_floppy.h"

#include <algorithm>
#include <cstring>

#include "machine/bios_disk.h"
#include "machine/dos.h"
#include "machine/dos_internal.h"
#include "machine/machine.h"

namespace machine {

namespace {
// Searches that programs abandon are not closed by a call, so their number is bounded here.
constexpr size_t kMaxSearches = 16;
// Access modes of function 3Dh.
constexpr uint8_t kRead = 0, kWrite = 1, kReadWrite = 2;

// Whether two entries are the one entry on the disk.
bool SameEntry(const FatEntry& a, const FatEntry& b) {
  // The place in the directory identifies a file, since copies of its entry may differ in size or
  // stamp. Sectors repeat from disk to disk, so callers compare the drive first.
  return a.entry_sector == b.entry_sector && a.entry_offset == b.entry_offset;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Whether find first with `wanted` attributes lists an entry, as DOS decides:
// the label only when asked for alone, hidden, system and directories only
// when asked for; read-only and archive files always.
bool Listed(const FatEntry& e, uint8_t wanted) {
  if (wanted == dosattr::kVolume) return (e.attributes & dosattr::kVolume) && !(e.attributes & dosattr::kDirectory);
  if (e.attributes & dosattr::kVolume) return false;
  const uint8_t special = dosattr::kHidden | dosattr::kSystem | dosattr::kDirectory;
  // Bits of the entry that were not asked for must be clear. With hidden wanted, a hidden file
  // passes, but one that is hidden and system leaves the system bit and is skipped.
  return (e.attributes & special & ~wanted) == 0;
}

// The label's 11 characters as find first shows them: "NAME.EXT" style.
std::string LabelName(const std::string& label) {
  // BACKUPDISK1 is shown as BACKUPDI.SK1; a label of up to 8 characters stays as it is.
  return label.size() > 8 ? label.substr(0, 8) + "." + label.substr(8) : label;
}
}  // namespace

FloppyDos::FloppyDos(Machine& m) : m_(m) {
  for (uint8_t d = 0; d < 2; ++d) {
    drives_[d].sectors = std::make_unique<DisketteSectors>(m, d);
    drives_[d].view = std::make_unique<FatView>(*drives_[d].sectors);
  }
}

bool FloppyDos::IsFloppy(char letter) const {
  letter = Upper(letter);
  // The letter is tested before it becomes an index, so other letters, and the 0 of a path without
  // a drive, give false.
  return (letter == 'A' || letter == 'B') && m_.Config().drive_type[letter - 'A'] != 0;
}

char FloppyDos::DriveOf(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' ? Upper(path[0]) : 0;
}

// Leaves the directory without a closing backslash, so the root is an empty string:
// A:\GAMES\PLAY.EXE gives \GAMES and PLAY.EXE, A:\PLAY.EXE gives an empty directory. With \GAMES
// current, A:PLAY.EXE gives \GAMES too. A path ending in a backslash gives an empty name.
void FloppyDos::Split(const std::string& path, char* drive, std::string* dir, std::string* name) {
  *drive = DriveOf(path);
  std::string rest = *drive ? path.substr(2) : path;
  std::replace(rest.begin(), rest.end(), '/', '\\');
  if (rest.empty() || rest[0] != '\\') rest = CurrentDir(*drive) + "\\" + rest;  // as in A:NAME
  size_t cut = rest.rfind('\\');
  *dir = cut == std::string::npos ? "" : rest.substr(0, cut);
  *name = cut == std::string::npos ? rest : rest.substr(cut + 1);
  for (char& c : *name) c = Upper(c);
}

uint16_t FloppyDos::ViewFor(char letter, FatView** view) {
  if (!IsFloppy(letter)) return doserr::kInvalidDrive;
  FatView* v = drives_[size_t(Upper(letter) - 'A')].view.get();
  // Refreshed before it is handed out, so that callers compare mount counts with the disk that is
  // in the drive now. On an error *view is left alone.
  if (uint16_t e = v->Refresh()) return e;
  *view = v;
  return 0;
}

void FloppyDos::ResetDisks() {
  // Pending entries are committed before the views are told to read the disks again.
  CommitAll();
  for (Drive& d : drives_) d.view->Reread();
}

void FloppyDos::CommitAll() {
  CommitDrive('A');
  CommitDrive('B');
}

void FloppyDos::CommitDrive(char letter) {
  // A handle whose commit fails stays dirty: its close reports the error.
  for (int i = 0; i < kHandles; ++i)
    if (files_[size_t(i)].used && files_[size_t(i)].drive == letter) Commit(uint16_t(kFirstHandle + i));
}

// Matches the whole directory at once and keeps the result as a list; the DTA gets just the drive,
// the attributes and the list's number. FindNext then delivers the first entry as it does the
// later ones.
uint16_t FloppyDos::FindFirst(const std::string& pattern, uint8_t attributes, Dta* dta) {
  char drive = DriveOf(pattern);
  std::string dir, name;
  FatView* v = nullptr;
  // Must come before Split, which asks CurrentDir for relative paths: that compares mount counts
  // and needs a refreshed view.
  if (uint16_t e = ViewFor(drive, &v)) return e;
  Split(pattern, &drive, &dir, &name);
  if (name.empty()) return doserr::kPathNotFound;
  std::vector<FatEntry> entries, found;
  if (uint16_t e = v->List(dir, &entries)) return e;
  for (FatEntry& f : entries) {
    if (!Listed(f, attributes)) continue;
    std::string shown = (f.attributes & dosattr::kVolume) ? LabelName(f.name) : f.name;
    if (!DosWildcardMatch(shown, name)) continue;
    f.name = shown;
    found.push_back(std::move(f));
  }
  if (found.empty()) return doserr::kNoMoreFiles;
  // A program that goes on with the search dropped here is told that there are no more files.
  if (searches_.size() >= kMaxSearches) searches_.erase(searches_.begin());  // the oldest
  uint32_t id = next_search_++;
  if (next_search_ == 0) next_search_ = 1;
  searches_[id] = Search{drive, v->MountCount(), std::move(found)};
  BeginDtaSearch(dta, uint8_t(drive - 'A' + 1), attributes, id);
  return FindNext(dta);
}

uint16_t FloppyDos::FindNext(Dta* dta) {
  auto it = searches_.find(DtaSearch(*dta));
  uint16_t index = DtaNextIndex(*dta);
  if (it == searches_.end()) return doserr::kNoMoreFiles;
  FatView* v = nullptr;
  // A drive error keeps the search, so that the program can try again from the same entry.
  if (uint16_t e = ViewFor(it->second.drive, &v)) return e;
  // What was listed on an earlier disk is not shown as this one's.
  if (index >= it->second.found.size() || v->MountCount() != it->second.mount) {
    searches_.erase(it);
    return doserr::kNoMoreFiles;
  }
  const FatEntry& f = it->second.found[index];
  // The next index is stored in the DTA and not in the search, so a program that saves and
  // restores its DTA goes on from where that DTA stood.
  PutFoundInDta(dta, uint16_t(index + 1), f.attributes, f.time, f.date,
                (f.attributes & dosattr::kDirectory) ? 0 : f.size, f.name);
  return 0;
}

uint16_t FloppyDos::Resolve(const std::string& path, char* drive, FatView** view, std::string* inside) {
  *drive = DriveOf(path);
  if (uint16_t e = ViewFor(*drive, view)) return e;
  std::string dir, name;
  Split(path, drive, &dir, &name);
  *inside = dir + "\\" + name;
  return 0;
}

// For calls that change the directory: entries still held by open handles are written first. A
// commit that fails is not reported here.
uint16_t FloppyDos::ResolveToChange(const std::string& path, char* drive, FatView** view, std::string* inside) {
  if (uint16_t e = Resolve(path, drive, view, inside)) return e;
  CommitDrive(*drive);
  return 0;
}

uint16_t FloppyDos::FindEntry(const std::string& path, char* drive, FatEntry* f) {
  FatView* v = nullptr;
  std::string inside;
  if (uint16_t e = Resolve(path, drive, &v, &inside)) return e;
  return v->Find(inside, f);
}

// Passes a changed entry to the other handles of the same file. If one handle extends a file from
// 100 to 600 bytes, a seek from the end through another then starts at 600. Positions stay
// separate.
void FloppyDos::ShareEntry(const OpenFile& changed) {
  for (OpenFile& other : files_)
    if (other.used && &other != &changed && other.drive == changed.drive && SameEntry(other.entry, changed.entry))
      other.entry = changed.entry;
}

bool FloppyDos::IsOpen(char drive, const FatEntry& entry) const {
  for (const OpenFile& f : files_)
    if (f.used && f.drive == drive && SameEntry(f.entry, entry)) return true;
  return false;
}

uint16_t FloppyDos::NewHandle(char drive, const FatEntry& entry, uint8_t access, uint32_t mount, uint16_t* handle) {
  for (int i = 0; i < kHandles; ++i)
    if (!files_[size_t(i)].used) {
      // Starts at position 0 and remembers the mount count, which FileFor checks on later use.
      files_[size_t(i)] = OpenFile{true, drive, entry, 0, access, mount};
      *handle = uint16_t(kFirstHandle + i);
      return 0;
    }
  return doserr::kTooManyOpenFiles;
}

uint16_t FloppyDos::Open(const std::string& path, uint8_t access, uint16_t* handle) {
  char drive;
  FatView* v = nullptr;
  std::string inside;
  if (uint16_t e = Resolve(path, &drive, &v, &inside)) return e;
  FatEntry f;
  if (uint16_t e = v->Find(inside, &f)) return e;
  if (access > kReadWrite) return doserr::kInvalidAccess;
  if (f.attributes & (dosattr::kDirectory | dosattr::kVolume)) return doserr::kAccessDenied;
  if (access != kRead && (f.attributes & dosattr::kReadOnly)) return doserr::kAccessDenied;
  return NewHandle(drive, f, access, v->MountCount(), handle);
}

uint16_t FloppyDos::Create(const std::string& path, uint16_t attributes, bool exclusive, uint16_t date, uint16_t time,
                           uint16_t* handle) {
  char drive;
  FatView* v = nullptr;
  std::string inside;
  if (uint16_t e = ResolveToChange(path, &drive, &v, &inside)) return e;
  if (attributes > 0xFF) return doserr::kAccessDenied;
  FatEntry old;
  // Checked before the view creates anything, because creating over an existing file empties it. A
  // failing Find just means there is nothing to protect.
  if (v->Find(inside, &old) == 0)
    if (IsOpen(drive, old)) return doserr::kAccessDenied;  // not emptied under another handle
  FatEntry f;
  if (uint16_t e = v->Create(inside, uint8_t(attributes), exclusive, date, time, &f)) return e;
  return NewHandle(drive, f, kReadWrite, v->MountCount(), handle);
}

uint16_t FloppyDos::FileFor(uint16_t handle, OpenFile** file, FatView** view) {
  // The range test comes first because the number is used as an index right after it.
  if (!IsFloppyHandle(handle) || !files_[handle - kFirstHandle].used) return doserr::kInvalidHandle;
  OpenFile& f = files_[handle - kFirstHandle];
  if (uint16_t e = ViewFor(f.drive, view)) return e;
  if ((*view)->MountCount() != f.mount) return doserr::kInvalidDiskChange;
  *file = &f;
  return 0;
}

uint16_t FloppyDos::Read(uint16_t handle, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  OpenFile* f = nullptr;
  FatView* v = nullptr;
  if (uint16_t e = FileFor(handle, &f, &v)) return e;
  if (f->access == kWrite) return doserr::kAccessDenied;
  uint16_t e = v->Read(f->entry, f->pos, buffer, count, done);
  // Moves by what was really read, also when an error cut the read short.
  f->pos += *done;
  return e;
}

uint16_t FloppyDos::Write(uint16_t handle, const void* data, uint32_t count, uint32_t* done, uint16_t date,
                          uint16_t time) {
  *done = 0;
  OpenFile* f = nullptr;
  FatView* v = nullptr;
  if (uint16_t e = FileFor(handle, &f, &v)) return e;
  if (f->access == kRead) return doserr::kAccessDenied;
  uint16_t e = v->WriteData(&f->entry, f->pos, data, count, done, date, time);
  f->pos += *done;
  // Set and shared even when the write failed, because WriteData may have changed the entry before
  // it stopped. Commit later writes the entry to the directory.
  f->dirty = true;
  ShareEntry(*f);
  return e;
}

uint16_t FloppyDos::Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* position) {
  if (!IsFloppyHandle(handle) || !files_[handle - kFirstHandle].used) return doserr::kInvalidHandle;
  OpenFile& f = files_[handle - kFirstHandle];
  // Origins 0, 1 and 2 count from the start, the position and the end; others become -1 and are
  // refused. The sum has 64 bits: position 100 with offset -30 gives 70, with -130 it is refused
  // and the position stays. Going past the end of the file is allowed, up to FFFFFFFFh.
  int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(f.pos) : origin == 2 ? int64_t(f.entry.size) : -1;
  if (base < 0) return doserr::kInvalidFunction;
  int64_t to = base + offset;
  if (to < 0) return doserr::kInvalidFunction;  // DOS refuses a position before the start
  f.pos = uint32_t(std::min<int64_t>(to, UINT32_MAX));
  *position = f.pos;
  return 0;
}

uint16_t FloppyDos::Commit(uint16_t handle) {
  if (!IsFloppyHandle(handle) || !files_[handle - kFirstHandle].used) return doserr::kInvalidHandle;
  // A handle with nothing to write succeeds without touching the drive, even if the disk has been
  // taken out.
  if (!files_[handle - kFirstHandle].dirty) return 0;
  OpenFile* f = nullptr;
  FatView* v = nullptr;
  if (uint16_t e = FileFor(handle, &f, &v)) return e;
  if (uint16_t e = v->Commit(f->entry)) return e;
  // Other handles of the file have nothing more to write.
  for (OpenFile& other : files_)
    if (other.used && other.drive == f->drive && SameEntry(other.entry, f->entry)) other.dirty = false;
  return 0;
}

// Gives the handle back even when the commit fails, for example after a disk change, and still
// returns that error. Just an invalid handle stops early, as it has no slot to clear.
uint16_t FloppyDos::Close(uint16_t handle) {
  const uint16_t e = Commit(handle);
  if (e == doserr::kInvalidHandle) return e;
  files_[handle - kFirstHandle] = OpenFile{};
  return e;
}

uint16_t FloppyDos::GetAttributes(const std::string& path, uint16_t* attributes) {
  char drive;
  FatEntry f;
  if (uint16_t e = FindEntry(path, &drive, &f)) return e;
  *attributes = f.attributes;
  return 0;
}

uint16_t FloppyDos::SetAttributes(const std::string& path, uint16_t attributes) {
  char drive;
  FatView* v = nullptr;
  std::string inside;
  if (uint16_t e = ResolveToChange(path, &drive, &v, &inside)) return e;
  if (attributes > 0xFF) return doserr::kAccessDenied;
  return v->SetAttributes(inside, uint8_t(attributes));
}

uint16_t FloppyDos::Delete(const std::string& path) {
  char drive;
  FatView* v = nullptr;
  std::string inside;
  if (uint16_t e = ResolveToChange(path, &drive, &v, &inside)) return e;
  FatEntry target;
  if (uint16_t e = v->Find(inside, &target)) return e;
  if (IsOpen(drive, target)) return doserr::kAccessDenied;  // not taken away from its reader
  return v->Delete(inside);
}

uint16_t FloppyDos::FileStamp(uint16_t handle, bool set, uint16_t* date, uint16_t* time) {
  OpenFile* f = nullptr;
  FatView* v = nullptr;
  if (uint16_t e = FileFor(handle, &f, &v)) return e;
  if (!set) {
    *date = f->entry.date;
    *time = f->entry.time;
    return 0;
  }
  uint16_t e = v->SetStamp(&f->entry, *date, *time);
  // The other handles get the new stamp as well, so that a later commit through one of them does
  // not carry the old one.
  ShareEntry(*f);
  return e;
}

uint16_t FloppyDos::Rename(const std::string& from, const std::string& to) {
  char drive, to_drive;
  FatView* v = nullptr;
  std::string inside, dir, name;
  if (uint16_t e = ResolveToChange(from, &drive, &v, &inside)) return e;
  Split(to, &to_drive, &dir, &name);
  if (to_drive && to_drive != drive) return doserr::kNotSameDevice;
  FatEntry f;
  if (uint16_t e = v->Find(inside, &f)) return e;
  if (IsOpen(drive, f)) return doserr::kAccessDenied;  // its handles would write to the old entry
  return v->Rename(inside, dir + "\\" + name);
}

uint16_t FloppyDos::MakeDir(const std::string& path, uint16_t date, uint16_t time) {
  char drive;
  FatView* v = nullptr;
  std::string inside;
  if (uint16_t e = ResolveToChange(path, &drive, &v, &inside)) return e;
  return v->MakeDirectory(inside, date, time);
}

uint16_t FloppyDos::RemoveDir(const std::string& path) {
  char drive;
  FatView* v = nullptr;
  std::string dir;
  // The canonical form is needed here so that a path written with dots can be compared with the
  // current directory.
  if (uint16_t e = Canonical(path, &drive, &v, &dir)) return e;
  if (!dir.empty() && dir == CurrentDir(drive)) return doserr::kCurrentDirectory;
  CommitDrive(drive);
  return v->RemoveDirectory(dir);
}

// The directory starts with a backslash, or is empty for the root. A disk change is noticed here
// by the mount count, so the view should have been refreshed before.
std::string FloppyDos::CurrentDir(char letter) {
  if (!IsFloppy(letter)) return "";
  const size_t d = size_t(Upper(letter) - 'A');
  // Another disk starts at its root.
  if (cwd_mount_[d] != drives_[d].view->MountCount()) cwd_[d].clear();
  return cwd_[d];
}

// Works out dots by text alone, without looking whether the directories exist. With \GAMES
// current, A:..\DATA\.\NEW is first \GAMES\..\DATA\.\NEW; GAMES is taken back by the two dots and
// the result is \DATA\NEW. The root gives an empty string.
uint16_t FloppyDos::Canonical(const std::string& path, char* drive, FatView** view, std::string* canonical) {
  std::string inside;
  if (uint16_t e = Resolve(path, drive, view, &inside)) return e;
  std::vector<std::string> names, kept;
  if (!SplitDosPath(inside, &names)) return doserr::kPathNotFound;
  for (const std::string& n : names) {
    if (n == ".") continue;
    if (n == "..") {
      if (kept.empty()) return doserr::kPathNotFound;  // above the root
      kept.pop_back();
      continue;
    }
    kept.push_back(n);
  }
  canonical->clear();
  for (const std::string& n : kept) *canonical += "\\" + n;
  return 0;
}

uint16_t FloppyDos::ChangeDir(const std::string& path) {
  char drive;
  FatView* v = nullptr;
  std::string dir;
  if (uint16_t e = Canonical(path, &drive, &v, &dir)) return e;
  std::vector<FatEntry> entries;
  // Listed just to make sure that the directory exists; the entries are not used.
  if (uint16_t e = v->List(dir, &entries)) return e;
  const size_t d = size_t(drive - 'A');
  cwd_[d] = dir;
  cwd_mount_[d] = v->MountCount();
  return 0;
}

uint16_t FloppyDos::GetCurrentDir(char letter, std::string* out) {
  FatView* v = nullptr;
  // Refreshes the view first, so that a newly inserted disk reports its root.
  if (uint16_t e = ViewFor(letter, &v)) return e;
  const std::string cwd = CurrentDir(letter);
  *out = cwd.empty() ? cwd : cwd.substr(1);  // function 47h gives it without the leading backslash
  return 0;
}

uint16_t FloppyDos::AbsoluteRead(char letter, uint32_t sector, uint32_t count, uint8_t* out) {
  using namespace dos_internal;
  FatView* v = nullptr;
  uint16_t e = ViewFor(letter, &v);
  if (!e) e = v->ReadAbsolute(sector, count, out);
  if (!e) return 0;
  const uint8_t status = drives_[size_t(Upper(letter) - 'A')].view->DeviceError();
  uint8_t code = drivererr::kGeneralFailure;
  switch (e) {
    case doserr::kWriteProtected: code = drivererr::kWriteProtect; break;
    case doserr::kDriveNotReady: code = drivererr::kNotReady; break;
    case doserr::kDataError: code = drivererr::kCrc; break;
    case doserr::kSectorNotFound: code = drivererr::kSectorNotFound; break;
    default:
      if (status == diskstatus::kSeekFailed) code = drivererr::kSeek;
      else if (status == diskstatus::kOk) code = drivererr::kUnknownMedia;  // read, but no FAT12 BPB
      break;
  }
  // The device status goes in the high byte and the driver error in the low one: 40h and 06h would
  // give 4006h. A status of 0 is replaced, since the call did fail.
  return uint16_t((status ? status : diskstatus::kBadCommand) << 8 | code);
}

uint16_t FloppyDos::MediumGeometry(char letter, Fat12Geometry* out) {
  FatView* v = nullptr;
  if (uint16_t e = ViewFor(letter, &v)) return e;
  *out = v->Geometry();
  return 0;
}

bool FloppyDos::Space(char letter, uint8_t* sectors_per_cluster, uint32_t* free_clusters, uint32_t* clusters) {
  FatView* v = nullptr;
  // The reason for the failure is dropped, and the three results are not written.
  if (ViewFor(letter, &v)) return false;
  *sectors_per_cluster = v->Geometry().sectors_per_cluster;
  *free_clusters = v->FreeClusters();
  *clusters = v->Geometry().clusters;
  return true;
}

}  // namespace machine
