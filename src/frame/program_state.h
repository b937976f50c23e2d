// The program's state as a whole. Every subsystem keeps its program-wide
// variables in one state struct (see each folder's headers); this puts all
// of them back to their start values in one call, as a fresh program has
// them, so a test or a second run in the same process starts clean.
#pragma once

// Every state struct of the program, by its variable: ResetProgramState
// puts each back to a new one, and the program-state test checks each, so
// a struct added here is both reset and checked. X(variable) is expanded
// where the variables are declared (program_state.cpp and its test).
#define TREVILON_PROGRAM_STATE(X)                                                                     \
  X(Frame)                                                                                            \
  /* The controller layer, with the hooks the store and the screens put in. */                       \
  X(FdcDriver) X(TrackOps) X(TrackFormat) X(DiskDialogs) X(MemoryManager)                             \
  /* The image store and the image files of the copy. */                                              \
  X(TrackStore) X(ImageFiles) X(Relayout) X(Geometry) X(Passes) X(Series) X(Format)                   \
  /* Settings, language, messages and the reader with its buffer segment. */                          \
  X(Settings) X(ConfigReader) X(Messages) X(Language)                                                 \
  /* The interface. */                                                                                \
  X(Input) X(Graphics) X(Controls) X(Dialog) X(MainScreen) X(FormatScreen) X(Progress) X(DialogLayouts) \
  /* The file manager and the image description dialog. */                                            \
  X(FileManagerScreen) X(DirectoryList) X(ImageDescription)

namespace trevilon {

// Puts every subsystem's program-wide state back to its start values.
void ResetProgramState();

}  // namespace trevilon
