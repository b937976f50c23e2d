// The program on a virtual PC whose C: is a test directory, with the track
// buffers laid out and the reader's buffer in place: for the tests of the
// settings file and the language file, which write a file and load it.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/config_reader.h"
#include "fdc/fdc_driver.h"
#include "support/harness.h"
#include "store/memory_manager.h"

namespace testing_support {

class ConfigFileFixture : public ::testing::Test {
 protected:
  // The machine with C: on `dir`.
  void StartMachine() {
    machine::MachineConfig c;
    c.dos.mounts = {{'C', dir.path}};
    h = std::make_unique<ProgramHarness>(c);
  }
  // The track buffers, the reader reading from the DMA buffer.
  void LayOutBuffers() {
    trevilon::AllocateBuffers();
    trevilon::SwapTrackBuffers();
    trevilon::ConfigReader.FileBufferSegment = trevilon::DmaBuffer;
  }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream f(std::filesystem::path(dir.path) / name, std::ios::binary);
    f << text;
  }
  std::string Read(const std::string& name) { return ReadWholeFile(std::filesystem::path(dir.path) / name); }

  TempDir dir;
  std::unique_ptr<ProgramHarness> h;
};

}  // namespace testing_support
