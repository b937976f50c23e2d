// DOS services (INT 21h) as the program uses them. Every wrapper sets up the
// registers exactly as a DOS program would and returns what DOS returned:
// ok is the inverted carry, error the DOS error code in AX on failure. Paths
// are copied as ASCIIZ into a scratch area at the start of the program's data
// segment (PSP + 10h), where a real program's string constants would be.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/regs.h"

namespace platform::dos {

// DOS error codes the program tells apart.
constexpr uint16_t kErrorPathNotFound = 3;
constexpr uint16_t kErrorNoMoreFiles = 18;

struct Result {
  bool ok = false;
  uint16_t value = 0;  // AX on success (segment, handle, count, position low word)
  uint16_t error = 0;  // DOS error code on failure
};

// Memory blocks (48h, 49h, 4Ah). On failure `largest` is the BX DOS returned.
Result AllocateMemory(uint16_t paragraphs, uint16_t* largest = nullptr);
Result FreeMemory(uint16_t segment);
Result ResizeMemory(uint16_t segment, uint16_t paragraphs, uint16_t* largest = nullptr);

// Files. Access modes for Open.
constexpr uint8_t kOpenRead = 0, kOpenWrite = 1, kOpenReadWrite = 2;
Result Open(const std::string& path, uint8_t access);
Result Create(const std::string& path, uint16_t attributes = 0);
// A new file of a name no file has in directory `dir` (5Ah; "C:\\", "C:\\TMP\\"),
// created at once; the whole path of it in *path.
Result CreateTemp(const std::string& dir, std::string* path, uint16_t attributes = 0);
Result Read(uint16_t handle, uint16_t seg, uint16_t off, uint16_t count);
Result Write(uint16_t handle, uint16_t seg, uint16_t off, uint16_t count);
// Origin 0 start, 1 current, 2 end. New position in *position.
Result Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* position = nullptr);
Result Close(uint16_t handle);
Result Delete(const std::string& path);
Result Rename(const std::string& from, const std::string& to);
Result GetAttributes(const std::string& path);           // value = CX
Result SetAttributes(const std::string& path, uint16_t attributes);

// Drives and directories.
uint8_t CurrentDrive();  // 0 = A:
void SetCurrentDrive(uint8_t drive);
// The current directory of a drive (0 = default, 1 = A:) without drive or
// leading backslash, as function 47h gives it.
std::optional<std::string> CurrentDirectory(uint8_t drive = 0);
Result ChangeDirectory(const std::string& path);
Result MakeDirectory(const std::string& path);  // 39h
// Free bytes on a drive (36h; 0 = default, 1 = A:), -1 for an invalid drive.
int64_t DiskFree(uint8_t drive);
void ResetDisks();  // 0Dh

// Process.
uint16_t PspSegment();                 // 62h
uint16_t DataSegment();                // the program's own data segment
std::string ProgramPath();             // after the environment strings
std::optional<std::string> GetEnv(const std::string& name);
// The parameters of the command line, split at blanks as a DOS program's
// start-up code does (CMDLINE holds the whole line when the tail is full).
int ParamCount();
std::string ParamStr(int i);
[[noreturn]] void Exit(uint8_t code);  // 4Ch

// Interrupt vectors (25h, 35h).
FarPtr GetVector(uint8_t n);
void SetVector(uint8_t n, FarPtr handler);

// Version (30h): AL major, AH minor, BH OEM number.
struct Version {
  uint8_t major, minor, oem;
};
Version GetVersion();
// List of lists (52h): ES:BX.
FarPtr ListOfLists();

// Date and time (2Ah, 2Ch).
struct Date {
  uint16_t year;
  uint8_t month, day, weekday;
};
struct Time {
  uint8_t hour, minute, second, hundredths;
};
Date GetDate();
Time GetTime();

// Country information (38h, AL=0) into a 34-byte buffer at seg:off.
Result GetCountryInfo(uint16_t seg, uint16_t off);

// Console: the text on standard output (handle 1).
void WriteStdout(const std::string& text);
void WriteLine(const std::string& text);  // followed by CR LF

}  // namespace platform::dos
