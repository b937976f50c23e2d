// Flux image files as media: SuperCard Pro (.scp) and HxC (.hfe) read and
// written, KryoFlux stream sets (a directory of trackCC.S.raw) read.
//
// Loading decodes every track as an 82077 would read it (flux/mfm_track.h):
// over all the revolutions a file holds, each sector's best copy, placed on
// the track at the cell where its ID mark was found (scaled to the
// revolution of the drive the medium model assumes, so a capture from a
// drive a little off speed lands where a nominal one would have put it).
// A bad CRC, a deleted mark, an ID with no data behind it come in as the
// sector's flags. The track's data rate comes from the cell timing of the
// flux (SCP, KryoFlux) or the file's bit rate (HFE); its speed from the
// time between index pulses (or the cells a revolution holds).
//
// Saving encodes each track from the medium: its IDs in order, the gaps
// that put each ID where the medium has it, the data and the faults (a bad
// CRC is written bad, a deleted sector with its mark, a missing data field
// as gap). SCP gets one index-cued revolution a track at 25 ns; HFE
// version 1 the cells of one revolution, which needs every track at one
// bit rate and speed and at most 64 KB of cells a cylinder.
//
// FM tracks come in as tracks nobody here can read, as other loaders keep
// them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/disk.h"

namespace machine {

bool LooksLikeFluxFile(const uint8_t* data, size_t size);
// The medium of an SCP or HFE file's bytes (which one from its content).
std::unique_ptr<Disk> DiskFromFluxFile(const std::vector<uint8_t>& bytes, std::string* error);
// The medium of a KryoFlux stream set in `directory`.
std::unique_ptr<Disk> DiskFromKryoFluxSet(const std::string& directory, std::string* error);

// Whether an SCP file holds `disk` (every track within its 84 cylinders).
bool ScpHolds(const Disk& disk);
std::vector<uint8_t> DiskToScp(const Disk& disk);
// Whether an HFE file (version 1) holds `disk` with nothing lost.
bool HfeHolds(const Disk& disk);
bool DiskToHfe(const Disk& disk, std::vector<uint8_t>* bytes, std::string* error);

}  // namespace machine
