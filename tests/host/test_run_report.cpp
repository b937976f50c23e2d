#include "host/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/cp437.h"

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

// A cylinder's line is written the moment the program says it is done; a
// cylinder said done on another drive than the pass's, or after the pass is
// over, is no work of the pass; the lines count the hints' work.
TEST_F(Report, LinesFollowTheHintsOfThePass) {
  host::RunReport r(host::RunReport::kLines, file, true);
  r.OnShown(Shown::kPass, platform::kShownReading, 0, 1, {});
  r.OnShown(Shown::kPassStarted, platform::kShownReading, 0, 40, {});
  r.OnShown(Shown::kCylinderDone, 0, 0, platform::kDidRead, {});
  EXPECT_EQ(Written(), "trevilon: reading A: cylinder 0/40, copy 1\n");
  r.OnShown(Shown::kCylinderDone, 1, 1, platform::kDidRead, {});
  r.OnShown(Shown::kCylinderDone, 0, 1, platform::kDidRead | platform::kDidVerify, {});
  r.OnShown(Shown::kDiskDone, 0, platform::kEndedDone, 0, {});
  r.OnShown(Shown::kCylinderDone, 0, 2, platform::kDidRead, {});
  r.Finish(0);
  const std::string out = Written();
  const size_t first = out.find("cylinder 1/40");
  EXPECT_EQ(out.find("cylinder 1/40", first + 1), std::string::npos) << "B:'s cylinder is not A:'s: " << out;
  EXPECT_NE(out.find("\ntrevilon: reading A: cylinder 1/40, copy 1, verified"), std::string::npos) << out;
  EXPECT_EQ(out.find("cylinder 2"), std::string::npos) << out;
  EXPECT_NE(out.find("trevilon: exit code 0: 2 cylinders read, 0 written, 1 verified, 0 formatted, 0 sectors failed, "),
            std::string::npos)
      << out;
}

// Members in the order given; strings escaped so that each line stays one
// JSON object whatever a message or a file name holds.
TEST(JsonLine, WritesOneObjectInOrderWithEscapes) {
  struct Case {
    std::string value, written;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\IMG", "\"C:\\\\IMG\""},
      {"a\nb\tc\x1b\x7f", "\"a\\u000ab\\u0009c\\u001b\\u007f\""},
      {"Pr\xC3\xBC" "fen", "\"Pr\xC3\xBC" "fen\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(host::JsonLine("note").Str("text", c.value).Text(), "{\"event\":\"note\",\"text\":" + c.written + "}");
  }
  EXPECT_EQ(host::JsonLine("end").Num("exit", -1).Flag("ok", false).Fixed("seconds", 1.23456, 3).Str("k\"", "").Text(),
            "{\"event\":\"end\",\"exit\":-1,\"ok\":false,\"seconds\":1.235,\"k\\\"\":\"\"}");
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
