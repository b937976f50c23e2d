#include "host/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/script.h"

namespace {

using platform::Shown;

// What a report wrote, read back from its stream.
class Report : public ::testing::Test {
 protected:
  void SetUp() override { file = std::tmpfile(); }
  void TearDown() override { std::fclose(file); }
  std::string Written() {
    std::fflush(file);
    std::rewind(file);
    std::string s;
    for (int c; (c = std::fgetc(file)) != EOF;) s += char(c);
    return s;
  }
  std::FILE* file = nullptr;
};

// A pass over three cylinders, one of them said done again (a second look
// at it, as the extra-sector analysis takes): each cylinder gets one line,
// with what was done to it, and the end line counts them. The picture drawn
// meanwhile counts for nothing.
TEST_F(Report, OneJsonLineACylinderAndTheTotals) {
  host::RunReport r(host::RunReport::kJson, file, true);
  r.FedDisk(1, 2, 5);
  r.OnShown(Shown::kPass, platform::kShownWriting, 1, 3, {});
  r.OnShown(Shown::kPassStarted, platform::kShownWriting, 1, 3, {});
  const uint16_t written = platform::kDidFormat | platform::kDidWrite;
  for (uint16_t c = 0; c < 3; ++c) {
    r.OnShown(Shown::kTrack, platform::kShownFormatting, c, 0, {});
    r.OnShown(Shown::kCylinder, 1, c, 0, {});
    r.OnShown(Shown::kProgress, 1, c, 3, {});
    r.OnShown(Shown::kCylinder, 1, c, 1, {});
    if (c != 1) r.OnShown(Shown::kTrack, platform::kShownVerifying, c, 0, {});
    r.OnShown(Shown::kCylinderDone, 1, c, uint16_t(written | (c != 1 ? platform::kDidVerify : 0)), {});
  }
  r.OnShown(Shown::kCylinder, 1, 1, 0, {});
  r.OnShown(Shown::kCylinderDone, 1, 1, written | platform::kDidVerify, {});
  r.OnShown(Shown::kCylinder, 1, 3, 0, {});
  r.OnShown(Shown::kDiskDone, 1, platform::kEndedDone, 0, {});
  r.OnShown(Shown::kMessage, 50, 0, 0, "Pr\x81" "fen");
  r.Finish(0);
  const std::string out = Written();
  const char* expected[] = {
      "{\"event\":\"pass\",\"operation\":\"writing\",\"drive\":\"B:\",\"copy\":3,\"disk\":2,\"disks\":5}\n",
      "\"cylinder\":0,\"cylinders\":3,\"head\":1,\"copy\":3,\"disk\":2,\"disks\":5,\"formatted\":true,\"verified\":true",
      "\"cylinder\":1,\"cylinders\":3,\"head\":1,\"copy\":3,\"disk\":2,\"disks\":5,\"formatted\":true,\"verified\":false",
      "\"cylinder\":2,\"cylinders\":3,\"head\":1,\"copy\":3,\"disk\":2,\"disks\":5,\"formatted\":true,\"verified\":true",
      "{\"event\":\"message\",\"number\":50,\"text\":\"Pr\xC3\xBC" "fen\"}\n",
      "{\"event\":\"end\",\"exit\":0,\"cylinders_read\":0,\"cylinders_written\":3,\"cylinders_verified\":2,"
      "\"cylinders_formatted\":3,\"sectors_failed\":0,",
  };
  size_t at = 0;
  for (const char* e : expected) {
    const size_t found = out.find(e, at);
    ASSERT_NE(found, std::string::npos) << e << "\n" << out;
    at = found;
  }
  size_t lines = 0;
  for (size_t p = 0; (p = out.find("\"event\":\"cylinder\"", p)) != std::string::npos; ++p) ++lines;
  EXPECT_EQ(lines, 3u) << out;
}

// Off and without messages, a report writes nothing whatever it is told.
TEST_F(Report, OffSaysNothing) {
  host::RunReport r(host::RunReport::kOff, file, false);
  r.OnShown(Shown::kPass, platform::kShownReading, 0, 1, {});
  r.OnShown(Shown::kPassStarted, platform::kShownReading, 0, 80, {});
  r.OnShown(Shown::kCylinder, 0, 0, 0, {});
  r.OnShown(Shown::kCylinderDone, 0, 0, platform::kDidRead, {});
  r.OnShown(Shown::kMessage, 21, 0, 0, "Insert the source disk.");
  r.OnShown(Shown::kSectorError, 3, 0x0105, 0x0100 | 46, "CRC error");
  r.Finish(0);
  EXPECT_EQ(Written(), "");
}

TEST(Cp437, ToUtf8AndBack) {
  const std::string cp437 = "Pr\x81" "fen \x84\x94\xE1 \xC4\xDB";
  const std::string utf8 = host::Cp437ToUtf8(cp437);
  EXPECT_EQ(utf8, "Pr\xC3\xBC" "fen \xC3\xA4\xC3\xB6\xC3\x9F \xE2\x94\x80\xE2\x96\x88");
  EXPECT_EQ(host::Utf8ToCp437(utf8), cp437);
}

}  // namespace
