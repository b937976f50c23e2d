#include "config/config_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/dos.h"
#include "platform/memory.h"

namespace trevilon {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kBufferSeg = 0x3000;

struct Tok {
  uint8_t kind;
  int16_t number;
  std::string text;
  bool operator==(const Tok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{kind " << int(t.kind) << ", number " << t.number << ", text \"" << t.text << "\"}";
}

struct Entry {
  int16_t key;
  uint8_t kind;
  int16_t number;
  std::string text;
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{key " << e.key << ", kind " << int(e.kind) << ", number " << e.number << ", text \"" << e.text
            << "\"}";
}

// What the recording read routine saw, and what the write routine puts in.
std::vector<Entry> g_entries;
std::map<int16_t, std::string> g_newValues;

void RecordEntry() {
  int16_t key = 0;
  if (!EntryStart(&key)) return;
  NextToken();
  g_entries.push_back({key, ConfigReader.TokenKind, ConfigReader.TokenValue, ConfigReader.TokenString});
  if (ConfigReader.TokenKind != TokenEnd) NextToken();
}

void WriteEntry() {
  int16_t key = 0;
  if (!EntryStart(&key)) return;
  auto it = g_newValues.find(key);
  if (it != g_newValues.end()) ReplaceValue(it->second);
  NextToken();
}

class ConfigReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/trevilon-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    machine::MachineConfig c;
    c.dos.mounts = {{'C', dir_.string()}};
    machine_ = std::make_unique<machine::Machine>(c);
    platform::SetBackend(machine_.get());
    ConfigReader.FileBufferSegment = kBufferSeg;
    ResetConfigReaderState();
    g_entries.clear();
    g_newValues.clear();
  }

  void TearDown() override {
    platform::SetBackend(nullptr);
    machine_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Puts text into FileBuffer and starts scanning it.
  void LoadText(const std::string& text) {
    platform::WriteMemory(kBufferSeg, 0, text.data(), text.size());
    LoadConfigBuffer(uint32_t(text.size()));
  }

  std::string BufferText() {
    std::string s(ConfigReader.ByteCount, '\0');
    platform::ReadMemory(kBufferSeg, 0, s.data(), s.size());
    return s;
  }

  std::vector<Tok> AllTokens() {
    std::vector<Tok> toks;
    for (int guard = 0; guard < 1000; ++guard) {
      EXPECT_LE(ConfigReader.Position, ConfigReader.ByteCount + 1);
      toks.push_back({ConfigReader.TokenKind, ConfigReader.TokenValue,
                      ConfigReader.TokenKind == TokenEnd || ConfigReader.TokenKind == TokenEquals
                          ? std::string()
                          : ConfigReader.TokenString});
      if (ConfigReader.TokenKind == TokenEnd) break;
      NextToken();
    }
    return toks;
  }

  void WriteHostFile(const std::string& name, const std::string& content) {
    std::ofstream f(dir_ / name, std::ios::binary);
    f << content;
  }

  std::string ReadHostFile(const std::string& name) {
    std::ifstream f(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  fs::path dir_;
  std::unique_ptr<machine::Machine> machine_;
};

Tok N(int16_t n, std::string text) { return {TokenNumber, n, std::move(text)}; }
Tok T(std::string text) { return {TokenText, 0, std::move(text)}; }
Tok Eq(int16_t keep) { return {TokenEquals, keep, ""}; }
Tok End(int16_t keep) { return {TokenEnd, keep, ""}; }

TEST_F(ConfigReaderTest, TokenSequences) {
  struct Case {
    std::string input;
    std::vector<Tok> tokens;
  };
  const std::vector<Case> cases = {
      {"", {End(0)}},
      {"; only a comment\r\n\r\n   \t\r\n;another\r\n", {End(0)}},
      {"1=Hello", {N(1, "1"), Eq(1), T("Hello"), End(0)}},
      {"7 = 12 ; seven\r\n", {N(7, "7"), Eq(7), N(12, "12"), End(12)}},
      {"$1F=-0\r\n", {N(31, "$1F"), Eq(31), N(0, "-0"), End(0)}},
      // A value ends at "=", ";" and the end of its line.
      {"a=b;c\r\n", {T("a"), Eq(0), T("b"), End(0)}},
      {"1=a\n2=b\n", {N(1, "1"), Eq(1), T("a"), N(2, "2"), Eq(2), T("b"), End(0)}},
      // Trailing blanks and tabs are cut, inner ones and a Ctrl-Z are kept.
      {"1=  a b \t \r\n", {N(1, "1"), Eq(1), T("a b"), End(0)}},
      {"1=a\x1A", {N(1, "1"), Eq(1), T("a\x1A"), End(0)}},
      // Tabs, LF, CR, Ctrl-Z and blanks between tokens are skipped.
      {"\t\r\n\x1A 5\r\n", {N(5, "5"), End(5)}},
      // A comment runs to the end of its line, however the line ends.
      {"; x = 1\r\n2=3", {N(2, "2"), Eq(2), N(3, "3"), End(3)}},
      {"1=a;c\r2=b\r\n3=c", {N(1, "1"), Eq(1), T("a"), N(2, "2"), Eq(2), T("b"), N(3, "3"), Eq(3), T("c"), End(0)}},
      {"1=2;c", {N(1, "1"), Eq(1), N(2, "2"), End(2)}},
      {";", {End(0)}},
      // A value may stand on the line after its "=".
      {"3=\r\n  abc\r\n", {N(3, "3"), Eq(3), T("abc"), End(0)}},
      {"5=", {N(5, "5"), Eq(5), End(5)}},
      {"==", {Eq(0), Eq(0), End(0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    ResetConfigReaderState();  // the token number carries over from the last scan
    LoadText(c.input);
    EXPECT_EQ(AllTokens(), c.tokens);
    EXPECT_EQ(ConfigReader.Position, ConfigReader.ByteCount + 1);
  }
}

TEST_F(ConfigReaderTest, NumberForms) {
  struct Case {
    std::string text;
    uint8_t kind;
    int16_t number;
  };
  const std::vector<Case> cases = {
      {"0", TokenNumber, 0},        {"-0", TokenNumber, 0},       {"+17", TokenNumber, 17},
      {"-1", TokenNumber, -1},      {"$1F", TokenNumber, 31},     {"$1f", TokenNumber, 31},
      {"-$10", TokenNumber, -16},   {"+$ff", TokenNumber, 255},   {"65535", TokenNumber, -1},
      {"$FFFF", TokenNumber, -1},   {"70000", TokenNumber, 4464}, {"$12345", TokenNumber, 0x2345},
      {"32768", TokenNumber, -32768},
      {"$", TokenText, 0},          {"-", TokenText, 0},          {"+$", TokenText, 0},
      {"1F", TokenText, 0},         {"$1G", TokenText, 0},        {"12a", TokenText, 0},
      {"1 2", TokenText, 0},        {"--1", TokenText, 0},        {"1-", TokenText, 0},
      {"$-1", TokenText, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A number token before it shows that a text token resets the number.
    LoadText("99=" + c.text);
    NextToken();
    NextToken();
    EXPECT_EQ(ConfigReader.TokenKind, c.kind);
    EXPECT_EQ(ConfigReader.TokenValue, c.number);
    EXPECT_EQ(ConfigReader.TokenString, c.text);
  }
}

TEST_F(ConfigReaderTest, LongValueKeepsFirst255CharactersAndScanGoesOn) {
  std::string value;
  for (int i = 0; i < 300; ++i) value += char('a' + i % 26);
  LoadText("1=" + value + "  \r\n2=x\r\n");
  RunEntryLoop(&RecordEntry);
  EXPECT_EQ(ConfigReader.Result, ConfigOk);
  ASSERT_EQ(g_entries.size(), 2u);
  EXPECT_EQ(g_entries[0].text, value.substr(0, 255));
  EXPECT_EQ(g_entries[1], (Entry{2, TokenText, 0, "x"}));
}

TEST_F(ConfigReaderTest, EntryLoop) {
  struct Case {
    std::string input;
    std::vector<Entry> entries;
    uint8_t result;
  };
  const std::vector<Case> cases = {
      {"12 = abc\r\n; between\r\n12 = xyz\r\n",
       {{12, TokenText, 0, "abc"}, {12, TokenText, 0, "xyz"}},
       ConfigOk},
      {"; comments only\r\n\r\n  ; and blanks\r\n", {}, ConfigOk},
      // Stray text and "=" are skipped; then 5 is a key without "=".
      {"x = 5\r\n", {}, ConfigCorrupt},
      {"= \r\nhello\r\n1=a\r\n", {{1, TokenText, 0, "a"}}, ConfigOk},
      // Entries before the fault stay acted on; the loop stops at it.
      {"1=a\r\n2\r\n3=c\r\n", {{1, TokenText, 0, "a"}}, ConfigCorrupt},
      {"$1F = -0\r\n", {{31, TokenNumber, 0, "-0"}}, ConfigOk},
      {"1=Hello", {{1, TokenText, 0, "Hello"}}, ConfigOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    g_entries.clear();
    LoadText(c.input);
    RunEntryLoop(&RecordEntry);
    EXPECT_EQ(g_entries, c.entries);
    EXPECT_EQ(ConfigReader.Result, c.result);
    EXPECT_EQ(ConfigReader.TokenKind, TokenEnd);
  }
}

TEST_F(ConfigReaderTest, HeldTokenIsReadAsTheNextKey) {
  LoadText("56=COPY A: B:\r\n");
  // As a read routine leaves it after an empty value: the key token is held.
  ConfigReader.TokenKind = TokenHeld;
  int16_t key = 0;
  ASSERT_TRUE(EntryStart(&key));
  EXPECT_EQ(key, 56);
  NextToken();
  EXPECT_EQ(ConfigReader.TokenString, "COPY A: B:");

  // A held end of data has no "=" after it.
  LoadText("");
  ConfigReader.TokenKind = TokenHeld;
  EXPECT_FALSE(EntryStart(&key));
  EXPECT_EQ(ConfigReader.Result, ConfigCorrupt);
}

TEST_F(ConfigReaderTest, ReplaceValueInPlace) {
  struct Case {
    std::string input;
    std::map<int16_t, std::string> values;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"7 = 12 ; seven\r\n", {{7, "5"}}, "7 =5   ; seven\r\n"},
      {"21 = 0   ; c\r\n", {{21, "1"}}, "21 =1    ; c\r\n"},
      {"1=ab\r\n; note\r\n2 = keep\r\n", {{1, "abcdef"}}, "1=abcdef\r\n; note\r\n2 = keep\r\n"},
      {"1=ab\r\n2=cd\r\n", {{1, "xy"}, {2, "long value"}}, "1=xy\r\n2=long value\r\n"},
      {"1=x", {{1, "hello"}}, "1=hello"},
      {"7=", {{7, "5"}}, "7=5"},
      {"7=\r\n", {{7, ""}}, "7=\r\n"},
      // The old value runs to the end of the line or ";": an "=" is part of it.
      {"1=a=b\r\n", {{1, "zz"}}, "1=zz \r\n"},
      {"1=a\n2=b\r\n3=c", {{1, "q"}, {3, "r"}}, "1=q\n2=b\r\n3=r"},
      {"1=abc;c\r\n", {{1, ""}}, "1=   ;c\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    g_newValues = c.values;
    LoadText(c.input);
    RunEntryLoop(&WriteEntry);
    EXPECT_EQ(ConfigReader.Result, ConfigOk);
    EXPECT_EQ(BufferText(), c.output);
  }
}

// Files written on other systems: CR LF, LF and CR line ends read alike, and
// a save leaves each file with the line ends it had.
TEST_F(ConfigReaderTest, EveryLineEndStyleReadsAndSavesAlike) {
  // "|" stands for the line end of the case.
  const std::string text = "; comment = 9|1 = Copy|2=$1F ; hex||3=|  abc|4=last";
  const std::string saved = "; comment = 9|1 =Duplicate|2=7   ; hex||3=|  abc|4=end ";
  auto with = [](std::string t, const std::string& eol) {
    std::string out;
    for (char c : t) out += c == '|' ? eol : std::string(1, c);
    return out;
  };
  const std::vector<Tok> tokens = {N(1, "1"), Eq(1), T("Copy"), N(2, "2"),    Eq(2), N(31, "$1F"), N(3, "3"),
                                   Eq(3),     T("abc"), N(4, "4"), Eq(4), T("last"), End(0)};
  for (const char* eol : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(eol)));
    ResetConfigReaderState();
    LoadText(with(text, eol));
    EXPECT_EQ(AllTokens(), tokens);
    g_newValues = {{1, "Duplicate"}, {2, "7"}, {4, "end"}};
    LoadText(with(text, eol));
    RunEntryLoop(&WriteEntry);
    EXPECT_EQ(ConfigReader.Result, ConfigOk);
    EXPECT_EQ(BufferText(), with(saved, eol));
  }
}

TEST_F(ConfigReaderTest, GrowthStopsAtTheBufferLimit) {
  for (uint32_t grow : {3u, 4u}) {
    SCOPED_TRACE(grow);
    // 65532 bytes of text; a value 3 bytes longer just fits, 4 do not.
    std::string text = "1=a\r\n;" + std::string(65532 - 7, 'c') + "\n";
    ASSERT_EQ(text.size(), 65532u);
    g_newValues = {{1, std::string(1 + grow, 'v')}};
    LoadText(text);
    RunEntryLoop(&WriteEntry);
    if (grow == 3) {
      EXPECT_EQ(ConfigReader.Result, ConfigOk);
      EXPECT_EQ(ConfigReader.ByteCount, kConfigMaxBytes);
      EXPECT_TRUE(BufferText() == "1=vvvv\r\n;" + text.substr(6));
    } else {
      EXPECT_EQ(ConfigReader.Result, ConfigNotWritable);
      EXPECT_EQ(ConfigReader.TokenKind, TokenEnd);
      EXPECT_TRUE(BufferText() == text);
    }
  }
}

TEST_F(ConfigReaderTest, ResetReturnsToStartState) {
  LoadText("1=abc\r\n");
  ConfigReader.TextHeapFill = 40;
  ResetConfigReaderState();
  EXPECT_EQ(ConfigReader.ByteCount, 0u);
  EXPECT_EQ(ConfigReader.Position, 0u);
  EXPECT_EQ(ConfigReader.TokenKind, TokenEnd);
  EXPECT_EQ(ConfigReader.TokenString, "");
  EXPECT_EQ(ConfigReader.Result, ConfigOk);
  EXPECT_EQ(ConfigReader.TextHeapFill, 0);
}

// --- Files on drive C: ---

TEST_F(ConfigReaderTest, LoadsFileWithoutLineEnd) {
  WriteHostFile("TEST.INI", "; settings\r\n1=Hello");
  ConfigReader.TextHeapFill = 99;
  EXPECT_EQ(LoadConfigFile("C:\\TEST.INI", &RecordEntry), ConfigOk);
  EXPECT_EQ(g_entries, (std::vector<Entry>{{1, TokenText, 0, "Hello"}}));
  EXPECT_EQ(ConfigReader.TextHeapFill, 0);
}

TEST_F(ConfigReaderTest, EmptyFileGivesEndAtOnce) {
  WriteHostFile("EMPTY.INI", "");
  EXPECT_EQ(LoadConfigFile("C:\\EMPTY.INI", &RecordEntry), ConfigOk);
  EXPECT_EQ(ConfigReader.TokenKind, TokenEnd);
  EXPECT_TRUE(g_entries.empty());
}

TEST_F(ConfigReaderTest, LoadFailures) {
  WriteHostFile("RO.INI", "1=a\r\n");
  ASSERT_TRUE(platform::dos::SetAttributes("C:\\RO.INI", 0x01).ok);
  WriteHostFile("BAD.INI", "1=a\r\n2\r\n");
  struct Case {
    std::string name;
    uint8_t result;
  };
  const std::vector<Case> cases = {
      {"C:\\MISSING.INI", ConfigNotReadable},
      {"C:\\NODIR\\X.INI", ConfigNotReadable},
      // Read-only: there, and read, for reading is all a load does.
      {"C:\\RO.INI", ConfigOk},
      {"C:\\BAD.INI", ConfigCorrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadConfigFile(c.name, &RecordEntry), c.result);
  }
}

TEST_F(ConfigReaderTest, OnlyFirst50000BytesAreRead) {
  // A value that straddles the limit is cut at it.
  std::string head = ";" + std::string(49990 - 3, 'c') + "\r\n";
  ASSERT_EQ(head.size(), 49990u);
  WriteHostFile("BIG.INI", head + "1=abcdefghijklmnop\r\n2=b\r\n");
  EXPECT_EQ(LoadConfigFile("C:\\BIG.INI", &RecordEntry), ConfigOk);
  EXPECT_EQ(ConfigReader.ByteCount, kConfigReadLimit);
  EXPECT_EQ(g_entries, (std::vector<Entry>{{1, TokenText, 0, "abcdefgh"}}));
}

TEST_F(ConfigReaderTest, SaveOntoExistingFileKeepsLayout) {
  WriteHostFile("TEST.INI", "; head\r\n7 = 12 ; seven\r\n\r\n3 = ab\r\n99 = untouched ; c\r\n");
  g_newValues = {{7, "5"}, {3, "longer text"}};
  EXPECT_EQ(SaveConfigFile("C:\\TEST.INI", "C:\\OTHER.INI", &WriteEntry), ConfigOk);
  EXPECT_EQ(ReadHostFile("TEST.INI"), "; head\r\n7 =5   ; seven\r\n\r\n3 =longer text\r\n99 = untouched ; c\r\n");
}

TEST_F(ConfigReaderTest, SaveToNewNameUsesFileInUseAsTemplate) {
  const std::string inUse = "; in use\r\n1 = old\r\n2 = 0 ; flag\r\n";
  WriteHostFile("INUSE.INI", inUse);
  g_newValues = {{1, "new"}, {2, "1"}};
  EXPECT_EQ(SaveConfigFile("C:\\NEW.INI", "C:\\INUSE.INI", &WriteEntry), ConfigOk);
  EXPECT_EQ(ReadHostFile("NEW.INI"), "; in use\r\n1 =new \r\n2 =1  ; flag\r\n");
  EXPECT_EQ(ReadHostFile("INUSE.INI"), inUse);
}

TEST_F(ConfigReaderTest, SaveFailures) {
  const std::string template_ = "1=a\r\n";
  WriteHostFile("INUSE.INI", template_);
  WriteHostFile("RO.INI", "1=keep\r\n");
  ASSERT_TRUE(platform::dos::SetAttributes("C:\\RO.INI", 0x01).ok);
  WriteHostFile("BAD.INI", "1=a\r\n2\r\n");
  const std::string bigText = ";" + std::string(50100, 'c') + "\r\n1=a\r\n";
  WriteHostFile("BIG.INI", bigText);
  g_newValues = {{1, "b"}};
  struct Case {
    std::string target, templ;
    uint8_t result;
  };
  const std::vector<Case> cases = {
      // Unwritable targets: the template is used, then creating fails.
      {"C:\\RO.INI", "C:\\INUSE.INI", ConfigNotWritable},
      {"C:\\NODIR\\NEW.INI", "C:\\INUSE.INI", ConfigNotWritable},
      // Neither the target nor the template can be read.
      {"C:\\NEW1.INI", "C:\\MISSING.INI", ConfigNotReadable},
      {"C:\\BAD.INI", "C:\\INUSE.INI", ConfigCorrupt},
      // Writing back only the first 50,000 bytes would cut the file.
      {"C:\\BIG.INI", "C:\\INUSE.INI", ConfigNotWritable},
      {"C:\\NEW2.INI", "C:\\BIG.INI", ConfigNotWritable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " from " + c.templ);
    EXPECT_EQ(SaveConfigFile(c.target, c.templ, &WriteEntry), c.result);
  }
  EXPECT_EQ(ReadHostFile("RO.INI"), "1=keep\r\n");
  EXPECT_EQ(ReadHostFile("BAD.INI"), "1=a\r\n2\r\n");
  EXPECT_TRUE(ReadHostFile("BIG.INI") == bigText);
  EXPECT_EQ(ReadHostFile("INUSE.INI"), template_);
  EXPECT_FALSE(fs::exists(dir_ / "NEW1.INI"));
  EXPECT_FALSE(fs::exists(dir_ / "NEW2.INI"));
}

TEST_F(ConfigReaderTest, FileOfExactly50000BytesSavesWhole) {
  std::string text = "1=a\r\n;" + std::string(50000 - 8, 'c') + "\r\n";
  ASSERT_EQ(text.size(), 50000u);
  WriteHostFile("FULL.INI", text);
  g_newValues = {{1, "bcd"}};
  EXPECT_EQ(SaveConfigFile("C:\\FULL.INI", "C:\\INUSE.INI", &WriteEntry), ConfigOk);
  EXPECT_TRUE(ReadHostFile("FULL.INI") == "1=bcd\r\n;" + text.substr(6));
}

}  // namespace
}  // namespace trevilon
