// SHA-256 (FIPS 180-4) of a file, for the tower's production log.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

class Sha256 {
 public:
  Sha256();
  void Add(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits; ends the hash.
  std::string Hex();

 private:
  void Block(const uint8_t* p);
  uint32_t h_[8];
  uint8_t buf_[64];
  size_t used_ = 0;
  uint64_t bits_ = 0;
};

// The digest of the file at `path`, or "" when it cannot be read.
std::string Sha256OfFile(const std::string& path);

}  // namespace host
