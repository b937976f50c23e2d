// The key=value file engine shared by the settings file and the language file.
//
// A file is read whole into FileBuffer (the current DMA track buffer, offset 0
// of segment ConfigReader.FileBufferSegment), scanned in place into tokens, and an
// entry routine of the caller acts on one entry per call. Saving rewrites the
// value text of entries in place in the buffer and writes the buffer back, so
// comments, blank lines, key spelling and entry order survive a save.
//
// Files are opened for reading only; a save creates the file anew. Lines may
// end in CR LF, LF or CR: a value or a comment ends at either byte, and a
// save rewrites values only, so a file keeps the line ends it has.
//
// Everything is program-wide state in ConfigReader; only one file is handled
// at a time. Results: 0 ok, 1 not readable, 2 corrupt, 3 not writable.
#pragma once
#include <cstdint>
#include <string>

namespace trevilon {

enum : uint8_t {
  TokenNumber = 0,
  TokenText = 1,
  TokenEquals = 2,
  // Set only by an entry routine that keeps its current token as the key of
  // the next entry; EntryStart treats it as a number token.
  TokenHeld = 3,
  TokenEnd = 4,
};

enum : uint8_t {
  ConfigOk = 0,
  ConfigNotReadable = 1,
  ConfigCorrupt = 2,
  ConfigNotWritable = 3,
};

constexpr uint32_t kConfigReadLimit = 50000;   // bytes of a file that are used
constexpr uint32_t kFileBufferSize = 65536;    // the whole track buffer
// One DOS write moves at most 65535 bytes; the text never grows beyond that.
constexpr uint32_t kConfigMaxBytes = 65535;
constexpr size_t kTokenTextMax = 255;
constexpr size_t kConfigNameMax = 79;

// The two bytes that end a line, alone or as CR LF.
constexpr uint8_t kConfigCr = 0x0D, kConfigLf = 0x0A;
constexpr bool IsLineEnd(uint8_t c) { return c == kConfigCr || c == kConfigLf; }

struct ConfigReaderState {
  uint32_t ByteCount = 0;         // bytes of file text in FileBuffer
  uint32_t Position = 0;          // index of the next byte to fetch; <= ByteCount + 1
  uint8_t CurrentChar = 0;        // byte at Position - 1 (0 once past the data)
  uint8_t TokenKind = TokenEnd;
  // The token number: low 16 bits of the last number token, 0 after a text
  // token, kept by TokenEquals and TokenEnd.
  int16_t TokenValue = 0;
  // The token text: the last number or text token, at most 255 characters.
  std::string TokenString;
  uint8_t Result = ConfigOk;
  uint16_t TextHeapFill = 0;      // fill offset of the language text store
  // The file had more than kConfigReadLimit bytes, so the buffer holds only its
  // start. Loading uses that start; saving refuses (see SaveConfigFile).
  bool Truncated = false;
  // Segment of FileBuffer (offset 0). Start-up points it at the DMA track
  // buffer before the first file is read; tests point it at any free 64 KiB
  // of conventional memory. While it is 0 no file is read (result 1), so the
  // vector table is never overwritten.
  uint16_t FileBufferSegment = 0;
  bool operator==(const ConfigReaderState&) const = default;
};

inline ConfigReaderState ConfigReader;

// Back to the start of a scan: everything but where the buffer is (and its
// contents) returns to its start value. The program's reset clears the
// buffer segment too.
void ResetConfigReaderState();

// An entry routine acts on the entry at the current token and must consume at
// least one token (or stop the loop through MarkCorrupt).
using ConfigEntryRoutine = void (*)();

// Reads the file (name cut to 79 characters, opened for reading) into
// FileBuffer, resets position, result and TextHeapFill, and scans the first
// token. A file that cannot be opened or read gives result 1 and token kind
// TokenEnd. An empty file gives TokenEnd.
void OpenConfigFile(const std::string& name);

// Starts scanning byteCount bytes already in FileBuffer as OpenConfigFile does
// after its read (for callers and tests that fill the buffer themselves).
void LoadConfigBuffer(uint32_t byteCount);

void NextChar();
void NextToken();
// Result 2 and TokenEnd, so the entry loop stops.
void MarkCorrupt();

// Called right after the "=" of an entry: replaces the old value region (from
// the character after "=" up to the end of the line or the next ";") by text, moving the rest
// of the file forward when the text is longer and padding with blanks when it
// is shorter, so the file never shrinks. If the text would grow past
// kConfigMaxBytes nothing changes, the result becomes 3 and the scan is put
// past the end so that the save stops and writes nothing.
void ReplaceValue(const std::string& text);

// The common start of every entry routine: a token that is not a number (or
// held) is skipped as stray; a key not followed by "=" marks the file corrupt.
// Returns true with *key set when the current token is the "=" of an entry.
// A read routine then calls NextToken for the value; a write routine calls
// ReplaceValue and then NextToken.
bool EntryStart(int16_t* key);

// Leaves the value as it stands: the scan moves over the region a
// ReplaceValue would have rewritten, so that a number there is not taken for
// the next key.
void SkipValue();
// Called right after the "=" of an entry: true when a value starts on the
// same line. A value found only past the line end is the next entry's key.
bool ValueOnEntryLine();

// Calls the routine while the result is 0 and the token kind is not TokenEnd.
void RunEntryLoop(ConfigEntryRoutine routine);

// OpenConfigFile and the entry loop; returns the result. LoadSettingsFile and
// LoadLanguageFile are this with their file name and read routine.
uint8_t LoadConfigFile(const std::string& name, ConfigEntryRoutine entryRoutine);

// The save: the target file is read (or, when it cannot be read, the template
// file, normally the file in use), every entry is passed to writeRoutine, and
// the whole text is written to the target with one write. Returns the result;
// 3 when creating, writing or closing fails or the write is short. Keys the
// target file does not hold are not added. SaveSettingsFile and
// SaveLanguageFile are this with the edit field's name, the file in use and
// their write routine.
//
// A file longer than 50,000 bytes is read only in part; writing that part back
// would cut the user's file, so a save onto or from such a file is refused
// with result 3 and nothing is written. Likewise a save whose values would
// grow the text past the buffer ends with result 3 and writes nothing.
uint8_t SaveConfigFile(const std::string& targetName, const std::string& templateName,
                       ConfigEntryRoutine writeRoutine);

// Reads or writes one byte of FileBuffer; index must be below kFileBufferSize.
uint8_t FileBufferByte(uint32_t index);
void SetFileBufferByte(uint32_t index, uint8_t value);

}  // namespace trevilon
