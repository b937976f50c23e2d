// Source analysis: looks at the boot sector of a diskette, or at the header
// and first cylinder of an image file, and fills the copy geometry from it —
// sectors and cylinders of both sides, the extra-sector layout, the target
// shape when the copy is converted, the volume label and serial number,
// which cylinders are copied at all and how many bytes that makes.
//
// Use: for a drive source, PromptForDisk (source) first (it leaves the
// boot sector in `DmaBuffer` and the drive prepared); then AnalyseSource.
// On true, cylinder 0 is in `DmaBuffer` and everything in geometry.h is set.
#pragma once
#include <cstdint>

#include "fdc/fat12_layout.h"
#include "state/format_state.h"

namespace trevilon {

// Sectors per track of the boot sector at the start of `DmaBuffer`, with the
// extra sector of the extra-sector layout; *extra_layout tells whether the
// disk carries that layout's marks.
uint8_t BootTrackSectors(bool* extra_layout = nullptr);

// The layout chosen in `LayoutGroup` (the disk's own is `LayoutKind`).
uint8_t SelectedLayout();
// Whether a media byte names a diskette the program copies.
bool MediaAccepted(uint8_t media);
// True when all 85 cylinder statuses are 0, 1 or 2.
bool StatusesValid();
// Fills the copy geometry from the source; false when the copy cannot go on
// (an error has been reported, or a numbered source series has ended and
// `LastError` is 0).
bool AnalyseSource();

}  // namespace trevilon
