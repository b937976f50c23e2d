// Image files: loading by content, saving in the format of the file, and
// the atomic write. The codecs are raw_image.cpp, imd_image.cpp and
// archive_image.cpp.
#include "machine/disk_formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>

#include "flux/hfe_file.h"
#include "flux/scp_file.h"
#include "machine/flux_image.h"
#include "machine/hostfs.h"

namespace machine {

namespace {

constexpr std::streamoff kMaxImageFileBytes = 8 * 1024 * 1024;
// Flux files hold every transition of every revolution read: a 1.44 MB disk
// of five revolutions is over 100 MB.
constexpr std::streamoff kMaxFluxFileBytes = 512 * 1024 * 1024;
constexpr size_t kKindProbeBytes = 512;

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

bool HasEnding(const std::string& s, const char* end) {
  size_t n = std::strlen(end);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != end[i]) return false;
  return true;
}

bool StartsAsImd(const std::vector<uint8_t>& head) {
  return head.size() >= 4 && std::memcmp(head.data(), "IMD ", 4) == 0;
}

// The helper's answer for a file that is no archive of any kind it knows.
constexpr char kNotAnArchive[] = "not a disk image archive libdsk knows";

}  // namespace

ImageKind ImageKindForFile(const std::string& path) {
  if (ImageKindForPath(path) == ImageKind::kImd) return ImageKind::kImd;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ImageKind::kKryoFlux;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ImageKindForPath(path);
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> head(kKindProbeBytes, 0);
  f.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
  head.resize(size_t(std::max<std::streamsize>(f.gcount(), 0)));
  if (StartsAsImd(head)) return ImageKind::kImd;
  if (flux::LooksLikeScp(head.data(), head.size())) return ImageKind::kScp;
  if (flux::LooksLikeHfe(head.data(), head.size())) return ImageKind::kHfe;
  // A new file the program just created (a blank disk's first save) takes
  // its kind from its name; every raw size stays raw.
  if (st.st_size == 0) return ImageKindForPath(path);
  if (RawGeometryForSize(uint64_t(st.st_size))) return ImageKind::kRaw;
  return ImageKind::kArchive;
}

bool CanSaveInPlace(const Disk& disk, const std::string& path) {
  switch (ImageKindForFile(path)) {
    case ImageKind::kImd: return true;
    case ImageKind::kRaw: return RawHoldsExactly(disk);
    case ImageKind::kScp: return ScpHolds(disk);
    case ImageKind::kHfe: return HfeHolds(disk);
    case ImageKind::kKryoFlux: return false;  // a set of captures is read only
    case ImageKind::kArchive: break;
  }
  ArchiveInfo info;
  if (!ArchiveInfoOf(path, &info) || !info.writable) return false;
  // The writers take an ID and a size; what a read found wrong they cannot
  // record, and a deleted mark does not come back through libdsk's readers.
  for (const Track& t : disk.Tracks())
    for (const Sector& s : t.sectors)
      if (s.id_crc_error || s.data_crc_error || s.no_data || s.deleted) return false;
  return true;
}

ImageKind ImageKindForPath(const std::string& path) {
  if (HasEnding(path, ".imd")) return ImageKind::kImd;
  if (HasEnding(path, ".scp")) return ImageKind::kScp;
  if (HasEnding(path, ".hfe")) return ImageKind::kHfe;
  return ImageKind::kRaw;
}

// The caller names the file; the messages say only what is wrong with it.
std::unique_ptr<Disk> LoadDiskImage(const std::string& path, std::string* error) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::string why;
    auto set = DiskFromKryoFluxSet(path, &why);
    if (!set) SetError(error, "is a directory, not an image file (" + why + ")");
    return set;
  }
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    SetError(error, "is not a regular file");
    return nullptr;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    SetError(error, std::string("cannot be opened: ") + std::strerror(errno));
    return nullptr;
  }
  // No diskette image is larger than a few megabytes (a full ImageDisk file
  // of 86 cylinders, two heads and MaxTrackBytes a track is under 5 MB);
  // refuse anything larger before reading it.
  f.seekg(0, std::ios::end);
  std::streamoff size = f.tellg();
  std::vector<uint8_t> head(kKindProbeBytes, 0);
  f.seekg(0);
  f.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
  head.resize(size_t(std::max<std::streamsize>(f.gcount(), 0)));
  f.clear();
  const bool flux_file = LooksLikeFluxFile(head.data(), head.size());
  if (size < 0 || size > (flux_file ? kMaxFluxFileBytes : kMaxImageFileBytes)) {
    SetError(error, "too large to be a diskette image");
    return nullptr;
  }
  f.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && !f.read(reinterpret_cast<char*>(bytes.data()), size)) {
    SetError(error, "cannot be read");
    return nullptr;
  }
  std::unique_ptr<Disk> disk;
  if (ImageKindForPath(path) == ImageKind::kImd || StartsAsImd(bytes)) {
    disk = DiskFromImd(bytes, error);
  } else if (flux_file) {
    disk = DiskFromFluxFile(bytes, error);
  } else if (RawGeometryForSize(bytes.size())) {
    disk = DiskFromRaw(bytes, error);
  } else {
    std::string why;
    disk = LoadArchive(path, nullptr, &why);
    const std::string not_raw = "not a known diskette image size (" + std::to_string(bytes.size()) + " bytes)";
    if (!disk && why == kNotAnArchive)
      SetError(error, not_raw + ", nor an image archive libdsk reads");
    else if (!disk && why == kNoArchiveHelper)
      SetError(error, not_raw + "; image archives need trevilon-dsk, which is not installed beside the program");
    else if (!disk)
      SetError(error, why);
  }
  // The owner's write bit decides, not access(): run as root, access() would
  // call every file writable.
  struct stat st {};
  if (disk && (access(path.c_str(), W_OK) != 0 || (stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))))
    disk->SetWriteProtected(true);
  return disk;
}

bool SaveDiskImage(const Disk& disk, const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes;
  const ImageKind kind = ImageKindForFile(path);
  if (kind == ImageKind::kArchive) {
    ArchiveInfo info;
    if (!ArchiveInfoOf(path, &info)) {
      SetError(error, "the archive there can no longer be read to learn its format");
      return false;
    }
    if (!info.writable) {
      SetError(error, "libdsk cannot write archives of type " + info.type);
      return false;
    }
    return SaveArchive(disk, path, info.type, error);
  }
  if (kind == ImageKind::kKryoFlux) {
    SetError(error, "a KryoFlux stream set is read only");
    return false;
  }
  if (kind == ImageKind::kImd) {
    bytes = DiskToImd(disk, "Trevilon");
  } else if (kind == ImageKind::kScp) {
    bytes = DiskToScp(disk);
  } else if (kind == ImageKind::kHfe) {
    if (!DiskToHfe(disk, &bytes, error)) return false;
  } else {
    auto g = RawGeometryOfDisk(disk);
    if (!g) {
      SetError(error, "the disk holds no sectors a raw image can keep");
      return false;
    }
    bytes = DiskToRaw(disk, *g);
  }
  return WriteFileAtomically(path, bytes, error);
}

std::string FileBehind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string target(real);
  std::free(real);
  return target;
}

int CreateFileBeside(const std::string& path, std::string* temp, std::string* error) {
  // Keep the permissions of a file being replaced.
  struct stat st {};
  const bool replaces = ::stat(path.c_str(), &st) == 0;
  if (!BesideNameFits(path)) {
    SetError(error, "cannot save beside " + path + ": " + std::strerror(ENAMETOOLONG));
    return -1;
  }
  int fd = CreateBesideFile(path, replaces ? st.st_mode & 07777 : 0644, replaces, temp);
  if (fd < 0) {
    SetError(error, "cannot create a temporary file next to " + path + ": " + std::strerror(errno));
    return -1;
  }
  if (!replaces) ::fchmod(fd, 0644);
  return fd;
}

bool WriteFileAtomically(const std::string& named, const std::vector<uint8_t>& bytes, std::string* error) {
  const std::string path = FileBehind(named);
  std::string name;
  int fd = CreateFileBeside(path, &name, error);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += size_t(n);
  }
  if (ok && fsync(fd) != 0) ok = false;
  int saved = errno;
  if (close(fd) != 0) ok = false;
  if (ok && std::rename(name.c_str(), path.c_str()) != 0) {
    saved = errno;
    ok = false;
  }
  if (!ok) {
    unlink(name.c_str());
    SetError(error, "cannot write " + path + ": " + std::strerror(saved));
  }
  return ok;
}

}  // namespace machine
