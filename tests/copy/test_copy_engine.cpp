// Whole copies through the copy command on the virtual PC: every size drive
// to drive, one drive with a disk change, drive to image and back, numbered
// series, the options that change what is written, and the failure rows.
#include <gtest/gtest.h>

#include "config/message_numbers.h"
#include "engine_fixture.h"
#include "support/file_size_limit.h"

using namespace trevilon;
using copy_test::Engine;
using copy_test::PromptAction;

namespace {

namespace fs = std::filesystem;

uint32_t Bytes(const copy_test::Size& s) { return s.kb * 1024; }

void Select(uint8_t source, uint8_t target) {
  SourceDrive = source;
  TargetDrive = target;
}

TEST(CopyEngine, EveryStandardSizeDriveToDriveByteForByte) {
  for (const auto& size : copy_test::kSizes) {
    for (bool formatted_target : {false, true}) {
      SCOPED_TRACE(std::string(size.name) + (formatted_target ? " formatted target" : " blank target"));
      Engine e(size.cmos, size.cmos);
      const std::string src = e.Path("src.img");
      copy_test::MakeFloppy(src, size.kb);
      e.InsertFile(0, src);
      if (formatted_target) {
        const std::string tgt = e.Path("tgt.img");
        ASSERT_EQ(copy_test::Sh("mkfs.fat -C " + tgt + " " + std::to_string(size.kb)), 0);
        e.InsertFile(1, tgt);
        // Examining the target reads its cylinder 0 without progress; the
        // read pass must still store every cylinder.
        WarnIfTargetUsed.Checked = true;
      } else {
        e.InsertBlank(1);
      }
      Select(kDriveA, kDriveB);
      EXPECT_EQ(e.Copy(), 0);
      EXPECT_EQ(e.Raw(1, Bytes(size)), copy_test::ReadBytes(src));
      copy_test::ExpectSoundFat(e.SaveRaw(1, Bytes(size), "out.img"));
      // The switch to formatting lasts for the copy only.
      EXPECT_FALSE(FormatTarget.Checked);
    }
  }
}

TEST(CopyEngine, OneDriveCopyAsksForTheTargetAfterReading) {
  Engine e(4, 4);
  const std::string src = e.Path("src.img");
  copy_test::MakeFloppy(src, 1440);
  e.InsertFile(0, src);
  e.actions.push_back({});
  e.actions.push_back({[&] { e.InsertBlank(0); }});
  Select(kDriveA, kDriveA);
  EXPECT_EQ(e.Copy(), 0);
  EXPECT_EQ(e.prompts_seen, 2);
  EXPECT_EQ(e.Raw(0, 1474560), copy_test::ReadBytes(src));
}

TEST(CopyEngine, RepeatCopyReadsTheSourceOnceAndWritesEachTarget) {
  Engine e(4, 4);
  const std::string src = e.Path("src.img");
  copy_test::MakeFloppy(src, 1440, 30);
  e.InsertFile(0, src);
  std::vector<std::vector<uint8_t>> written;
  e.actions.push_back({});                                   // source
  e.actions.push_back({[&] { e.InsertBlank(1); }});          // first target
  e.actions.push_back({[&] { written.push_back(e.Raw(1, 1474560)); e.InsertBlank(1); }});
  e.actions.push_back({[&] { written.push_back(e.Raw(1, 1474560)); }, {{27, copy_test::kScanEsc}}});
  RepeatCopy.Checked = true;
  Select(kDriveA, kDriveB);
  EXPECT_EQ(e.Copy(), kErrorCancelled);
  ASSERT_EQ(written.size(), 2u);
  for (const auto& w : written) EXPECT_EQ(w, copy_test::ReadBytes(src));
  EXPECT_EQ(CopyCount, 2);
}

TEST(CopyEngine, DriveToImageAndBackIsIdentical) {
  for (uint32_t xms : {16384u, 0u}) {
    SCOPED_TRACE(xms ? "extended memory" : "temporary file");
    Engine e(4, 4, xms);
    const std::string src = e.Path("src.img");
    copy_test::MakeFloppy(src, 1440);
    e.InsertFile(0, src);
    Select(kDriveA, kImageFileDrive);
    MainScreen.TargetEditRec.Text = "C:\\IMAGES\\DISK.IMG";
    e.actions.push_back({});
    e.actions.push_back({});  // create the directory
    EXPECT_EQ(e.Copy(), 0);
    ASSERT_TRUE(fs::exists(e.Path("IMAGES/DISK.IMG")));
    EXPECT_FALSE(fs::exists(e.Path("trevilon.tmp")));
    // Back onto a blank disk.
    e.InsertBlank(1);
    Select(kImageFileDrive, kDriveB);
    MainScreen.SourceEditRec.Text = "C:\\IMAGES\\DISK.IMG";
    e.actions.push_back({});
    EXPECT_EQ(e.Copy(), 0);
    EXPECT_EQ(e.Raw(1, 1474560), copy_test::ReadBytes(src));
  }
}

TEST(CopyEngine, NumberedImageSeriesEndsQuietlyWhenTheNextSourceIsMissing) {
  Engine e(4, 4);
  const std::string src = e.Path("src.img");
  copy_test::MakeFloppy(src, 720, 40);
  e.InsertFile(0, src);
  Select(kDriveA, kImageFileDrive);
  MainScreen.TargetEditRec.Text = "C:\\SER??.IMG/3";
  e.actions.push_back({});
  EXPECT_EQ(e.Copy(), 0);
  ASSERT_TRUE(fs::exists(e.Path("SER03.IMG")));
  fs::copy_file(e.Path("SER03.IMG"), e.Path("SER04.IMG"));
  // Image to image, a new source for every copy.
  Select(kImageFileDrive, kImageFileDrive);
  MainScreen.SourceEditRec.Text = "C:\\SER??.IMG/3";
  MainScreen.TargetEditRec.Text = "C:\\OUT??.IMG";
  NewSourceEachCopy.Checked = RepeatCopy.Checked = true;
  EXPECT_EQ(e.Copy(), 0);
  EXPECT_EQ(CopyCount, 2);
  EXPECT_EQ(copy_test::ReadBytes(e.Path("OUT01.IMG")), copy_test::ReadBytes(e.Path("SER03.IMG")));
  EXPECT_EQ(copy_test::ReadBytes(e.Path("OUT02.IMG")), copy_test::ReadBytes(e.Path("SER03.IMG")));
  EXPECT_FALSE(fs::exists(e.Path("OUT03.IMG")));
}

TEST(CopyEngine, UsedCylindersOnlyWritesTheUsedCylinders) {
  Engine e(4, 4);
  const std::string src = e.Path("src.img");
  copy_test::MakeFloppy(src, 1440, 20);
  e.InsertFile(0, src);
  const std::string tgt = e.Path("tgt.img");
  copy_test::WriteBytes(tgt, std::vector<uint8_t>(1474560, 0xE7));
  e.InsertFile(1, tgt);
  UsedCylindersOnly.Checked = true;
  Select(kDriveA, kDriveB);
  EXPECT_EQ(e.Copy(), 0);
  const auto want = copy_test::ReadBytes(src), got = e.Raw(1, 1474560);
  unsigned used = 0;
  for (unsigned c = 0; c < 80; ++c) {
    const bool copied = CylinderStatus[c] != 0;
    used += copied;
    const auto a = want.begin() + c * 18432, b = got.begin() + c * 18432;
    if (copied) EXPECT_TRUE(std::equal(a, a + 18432, b)) << c;
    else EXPECT_TRUE(std::all_of(b, b + 18432, [](uint8_t x) { return x == 0xE7; })) << c;
  }
  EXPECT_GT(used, 1u);
  EXPECT_LT(used, 80u);
}

TEST(CopyEngine, FailureRowsEndWithTheirMessageNumber) {
  struct Case {
    const char* what;
    std::function<void(Engine&)> set_up;
    uint16_t exit_code;
  } cases[] = {
      {"missing source image",
       [](Engine&) {
         Select(kImageFileDrive, kDriveB);
         MainScreen.SourceEditRec.Text = "C:\\NONE.IMG";
       },
       28},
      {"not a diskette",
       [](Engine& e) {
         copy_test::WriteBytes(e.Path("src.img"), std::vector<uint8_t>(1474560, 0));
         e.InsertFile(0, e.Path("src.img"));
         Select(kDriveA, kDriveB);
       },
       29},
      {"series without question marks",
       [](Engine& e) {
         copy_test::MakeFloppy(e.Path("src.img"), 1440, 0);
         e.InsertFile(0, e.Path("src.img"));
         Select(kDriveA, kImageFileDrive);
         MainScreen.TargetEditRec.Text = "C:\\FIXED.IMG";
         RepeatCopy.Checked = true;
       },
       37},
      {"layout differs",
       [](Engine& e) {
         copy_test::MakeFloppy(e.Path("src.img"), 1440, 0);
         e.InsertFile(0, e.Path("src.img"));
         Select(kDriveA, kDriveB);
         LayoutKind = kLayoutExtraSector;
       },
       38},
      {"write-protected target",
       [](Engine& e) {
         copy_test::MakeFloppy(e.Path("src.img"), 1440, 0);
         e.InsertFile(0, e.Path("src.img"));
         copy_test::MakeFloppy(e.Path("tgt.img"), 1440, 0);
         e.InsertFile(1, e.Path("tgt.img"), true);
         Select(kDriveA, kDriveB);
       },
       42},
      {"no room for the image",
       [](Engine& e) {
         copy_test::MakeFloppy(e.Path("src.img"), 1440, 0);
         e.InsertFile(0, e.Path("src.img"));
         Select(kDriveA, kImageFileDrive);
         MainScreen.TargetEditRec.Text = "Q:\\OUT.IMG";
       },
       33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e(4, 4);
    c.set_up(e);
    EXPECT_EQ(e.Copy(), c.exit_code);
  }
}

TEST(CopyEngine, CancelAtThePromptIs255) {
  Engine e(4, 4);
  copy_test::MakeFloppy(e.Path("src.img"), 1440, 0);
  e.InsertFile(0, e.Path("src.img"));
  Select(kDriveA, kDriveB);
  e.actions.push_back({nullptr, {{27, copy_test::kScanEsc}}});
  EXPECT_EQ(e.Copy(), kErrorCancelled);
}

TEST(CopyEngine, ExistingTargetImageIsKeptWhenTheQuestionIsDeclined) {
  Engine e(4, 4);
  copy_test::MakeFloppy(e.Path("src.img"), 1440, 0);
  e.InsertFile(0, e.Path("src.img"));
  copy_test::WriteBytes(e.Path("OLD.IMG"), {1, 2, 3});
  Select(kDriveA, kImageFileDrive);
  MainScreen.TargetEditRec.Text = "C:\\OLD.IMG";
  WarnIfTargetUsed.Checked = true;
  e.actions.push_back({});
  e.actions.push_back({nullptr, {{27, copy_test::kScanEsc}}});
  e.Copy();
  EXPECT_EQ(copy_test::ReadBytes(e.Path("OLD.IMG")), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace

namespace {

// The answers of the error box: retry, ignore, cancel.
const PromptAction kRetry{nullptr, {{13, copy_test::kScanEnter}}};
const PromptAction kIgnore{nullptr, {{0, copy_test::kScanRight}, {13, copy_test::kScanEnter}}};
const PromptAction kCancel{nullptr, {{27, copy_test::kScanEsc}}};

TEST(CopyEngine, FailingSectorsAskRetryIgnoreOrCancel) {
  struct Bad {
    uint8_t c, h, r;
    bool no_data;
  };
  const Bad bad[] = {{5, 0, 7, false}, {9, 1, 3, true}};
  struct Case {
    const char* what;
    std::vector<PromptAction> answers;
    uint16_t exit_code;
    int boxes;
  } cases[] = {
      {"ignore both", {kIgnore, kIgnore}, 0, 2},
      {"retry, then ignore", {kRetry, kIgnore, kIgnore}, 0, 3},
      {"cancel at the data error", {kCancel}, 46, 1},
      {"cancel at the missing data", {kIgnore, kCancel}, 41, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e(4, 4);
    ShowErrorMessages = 1;
    const std::string src = e.Path("src.img");
    copy_test::MakeFloppy(src, 1440, 70);
    std::string err;
    auto disk = machine::DiskFromRaw(copy_test::ReadBytes(src), &err);
    ASSERT_TRUE(disk) << err;
    for (const Bad& b : bad) {
      machine::Sector* s = disk->FindSector(b.c, b.h, b.r);
      ASSERT_TRUE(s);
      (b.no_data ? s->no_data : s->data_crc_error) = true;
    }
    // Through an ImageDisk file, which keeps the flags.
    auto imd = machine::DiskFromImd(machine::DiskToImd(*disk, "bad sectors"), &err);
    ASSERT_TRUE(imd) << err;
    e.M().Drive(0).Insert(std::move(imd));
    e.InsertBlank(1);
    e.actions = {{}, {}};
    for (const auto& a : c.answers) e.actions.push_back(a);
    Select(kDriveA, kDriveB);
    EXPECT_EQ(e.Copy(), c.exit_code);
    EXPECT_EQ(e.prompts_seen, 2 + c.boxes);
    if (c.exit_code != 0) continue;
    // Every other sector is as on the source, also those behind a bad one.
    const auto want = copy_test::ReadBytes(src), got = e.Raw(1, 1474560);
    ASSERT_EQ(got.size(), want.size());
    for (uint32_t lba = 0; lba < 2880; ++lba) {
      const uint8_t cyl = uint8_t(lba / 36), head = uint8_t(lba / 18 % 2), r = uint8_t(lba % 18 + 1);
      bool is_bad = false;
      for (const Bad& b : bad) is_bad |= b.c == cyl && b.h == head && b.r == r && b.no_data;
      if (is_bad) continue;
      EXPECT_TRUE(std::equal(want.begin() + lba * 512, want.begin() + lba * 512 + 512, got.begin() + lba * 512))
          << "sector " << lba;
    }
  }
}

}  // namespace

namespace {

// The bare names of every file and directory, as mdir lists them.
std::string Listing(const std::string& image) {
  std::string out;
  FILE* p = popen(("mdir -i " + copy_test::Quote(image) + " -/ -b ::/ 2>/dev/null").c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(CopyEngine, ConversionRebuildsTheFileSystemForTheTargetFormat) {
  struct Case {
    const char* from;
    const char* to;
    uint8_t format_code;
    unsigned fill;
  } cases[] = {{"720K", "1.44M", 6, 50}, {"1.44M", "720K", 4, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    const auto& from = copy_test::SizeNamed(c.from);
    const auto& to = copy_test::SizeNamed(c.to);
    Engine e(from.cmos, to.cmos);
    const std::string src = e.Path("src.img");
    copy_test::MakeFloppy(src, from.kb, c.fill);
    e.InsertFile(0, src);
    e.InsertBlank(1);
    ConvertToFormat.Checked = UsedCylindersOnly.Checked = true;
    TargetFormatCode = c.format_code;
    Select(kDriveA, kDriveB);
    EXPECT_EQ(e.Copy(), 0);
    const std::string out = e.SaveRaw(1, to.kb * 1024, "out.img");
    copy_test::ExpectSoundFat(out);
    EXPECT_NE(Listing(src).find("LAST.BIN"), std::string::npos);
    EXPECT_EQ(Listing(out), Listing(src));
    for (const char* name : {"BIG.DAT", "DOCS/OLD/DEEP/LAST.BIN", "EMPTY.TXT"}) {
      copy_test::Sh("mcopy -n -i " + src + " ::/" + name + " " + e.Path("a"));
      copy_test::Sh("mcopy -n -i " + out + " ::/" + name + " " + e.Path("b"));
      EXPECT_EQ(copy_test::ReadBytes(e.Path("a")), copy_test::ReadBytes(e.Path("b"))) << name;
    }
  }
}

}  // namespace

namespace {

TEST(CopyEngine, InformationLinesAndProgressShowTheCopy) {
  Engine e(4, 4);
  TrackOps.DrawProgressHook = &DrawProgress;
  TrackOps.ShowCylinderHeadHook = &ShowCylinderHead;
  const std::string src = e.Path("src.img");
  copy_test::MakeFloppy(src, 1440, 10);
  e.InsertFile(0, src);
  e.InsertBlank(1);
  Select(kDriveA, kImageFileDrive);
  MainScreen.TargetEditRec.Text = "C:\\SOME\\LONGNAME.IMG";
  // The screen as the command leaves it, before the wrapper clears it.
  SaveMainOptions();
  CopyCommand();
  EXPECT_EQ(LastError, 0);
  EXPECT_EQ(DiskInfoShape(kSourceSide), ": 80, : 18");
  EXPECT_EQ(DiskInfoName(kSourceSide), "TESTDISK");
  EXPECT_EQ(DiskInfoName(kTargetSide), "TESTDISK (LONGNAME.IMG)");
  EXPECT_EQ(DiskInfoSize(kSourceSide), "1440 , 1A2B-3C4D");
  std::vector<uint8_t> px(640 * 480);
  e.M().vga.RenderIndexed(px.data());
  // Both bars full, in the progress colour.
  for (int x : {25, 120, 222}) EXPECT_EQ(px[208 * 640 + x], 14) << x;
  for (int x : {417, 520, 614}) EXPECT_EQ(px[208 * 640 + x], 14) << x;
  CloseCopyFiles();
  RestoreMainOptions();
}

}  // namespace

namespace {

TEST(CopyEngine, FormatWhileWritingOverADifferentFormat) {
  for (bool skew : {false, true}) {
    SCOPED_TRACE(skew ? "with skew" : "without skew");
    Engine e(4, 4);
    const std::string src = e.Path("src.img"), other = e.Path("other.img");
    copy_test::MakeFloppy(src, 1440, 30);
    copy_test::MakeFloppy(other, 720, 30, "OLDDISK");
    e.InsertFile(0, src);
    e.InsertFile(1, other);
    FormatTarget.Checked = true;
    SkewFormatCheck.Checked = skew;
    Select(kDriveA, kDriveB);
    EXPECT_EQ(e.Copy(), 0);
    EXPECT_EQ(e.Raw(1, 1474560), copy_test::ReadBytes(src));
    copy_test::ExpectSoundFat(e.SaveRaw(1, 1474560, "out.img"));
  }
}

}  // namespace

namespace {

TEST(CopyEngine, DriveBToDriveA) {
  Engine e(4, 4);
  const std::string src = e.Path("src.img");
  copy_test::MakeFloppy(src, 1440, 50);
  e.InsertFile(1, src);
  e.InsertBlank(0);
  Select(kDriveB, kDriveA);
  EXPECT_EQ(e.Copy(), 0);
  EXPECT_EQ(e.Raw(0, 1474560), copy_test::ReadBytes(src));
  EXPECT_EQ(e.Raw(1, 1474560), copy_test::ReadBytes(src));  // the source is only read
}

}  // namespace

namespace {

TEST(CopyEngine, ARepeatAfterAFailedReadReadsTheSourceAgain) {
  Engine e(4, 4);
  // A read that fails half way: the store holds cylinders 0 to 39 only.
  const std::string src = e.Path("src.img");
  copy_test::MakeFloppy(src, 1440, 60);
  std::string err;
  auto disk = machine::DiskFromRaw(copy_test::ReadBytes(src), &err);
  ASSERT_TRUE(disk) << err;
  disk->FindSector(40, 0, 5)->data_crc_error = true;
  e.M().Drive(0).Insert(std::move(disk));
  e.InsertBlank(1);
  RepeatCopy.Checked = true;
  e.confirm_limit = 6;
  Select(kDriveA, kDriveB);
  // Messages are off: each failure starts the series again, and the hand
  // gives up after a few source prompts.
  EXPECT_EQ(e.Copy(), kErrorCancelled);
  EXPECT_GT(e.prompts_seen, 2);
  EXPECT_FALSE(e.M().Drive(1).Medium()->Formatted());  // nothing was written from an empty store
}

}  // namespace

namespace {

TEST(CopyEngine, ATruncatedImageSourceStopsWith29AndWritesNothing) {
  Engine e(4, 4);
  const std::string src = e.Path("src.img");
  copy_test::MakeFloppy(src, 1440, 60);
  e.InsertFile(0, src);
  Select(kDriveA, kImageFileDrive);
  MainScreen.TargetEditRec.Text = "C:\\FULL.IMG";
  ASSERT_EQ(e.Copy(), 0);
  auto image = copy_test::ReadBytes(e.Path("FULL.IMG"));
  image.resize(image.size() / 2);
  copy_test::WriteBytes(e.Path("HALF.IMG"), image);
  e.InsertBlank(1);
  Select(kImageFileDrive, kDriveB);
  MainScreen.SourceEditRec.Text = "C:\\HALF.IMG";
  EXPECT_EQ(e.Copy(), 29);
  EXPECT_FALSE(e.M().Drive(1).Medium()->Formatted());
}

// DOS hands the host an image file's records in larger pieces than the
// copy writes them: a piece the host refuses (here past a file size limit)
// fails a later write, or the close; the copy ends with 33 and the partial
// image is deleted, although its close failed.
TEST(CopyEngine, ATargetImageTheHostCannotFinishEndsWith33AndIsDeleted) {
  Engine e(4, 4);
  const std::string src = e.Path("src.img");
  copy_test::MakeFloppy(src, 1440, 60);
  e.InsertFile(0, src);
  Select(kDriveA, kImageFileDrive);
  MainScreen.TargetEditRec.Text = "C:\\OUT.IMG";
  testing_support::FileSizeLimit limit(300 * 1024);
  ASSERT_TRUE(limit.Set());
  const uint16_t code = e.Copy();
  limit.Lift();
  EXPECT_EQ(code, msg::kNotEnoughRoom);
  EXPECT_FALSE(fs::exists(e.Path("OUT.IMG")));
}

}  // namespace
