#include "host/settings_override.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Settings = std::vector<host::Options::Setting>;

// The settings reader judges each value: what it marks corrupt, and keys it
// does not take, are refused; what it takes passes.
TEST(SettingsOverride, CheckedAsTheReaderReads) {
  struct Case {
    int key;
    const char* value;
    const char* says;  // "" = accepted
  } cases[] = {
      {22, "1", ""},
      {22, "0", ""},
      {2, "2", ""},
      {13, "C:\\IMG\\DISK??.IMG", ""},
      {55, "mdir %d", ""},
      {82, "ABCD-1234", ""},
      {131, "2", ""},
      {22, "2", "not a value"},
      {22, "on", "not a value"},
      {2, "3", "not a value"},
      {73, "0", "not a value"},
      {84, "60", "not a value"},
      {999, "1", "has no key 999"},
      {32, "1", "has no key 32"},
      {45, "*.IMG;*.IMA", "cannot hold ';'"},
      // A text key drops a value the reader takes for a number: refused,
      // not passed on to a run that goes without it.
      {13, "1234", "reads 1234 as a number"},
      {3, "$1F", "reads $1F as a number"},
      {45, "-12", "reads -12 as a number"},
      {13, "1234.IMG", ""},
      {82, "1234", ""},  // the serial number keeps digits alone
      // An empty value would take the next line of the file for its own.
      {13, "", "needs a value"},
      {2, " ", "needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + "=" + c.value);
    const std::string err = host::CheckSettings({{c.key, c.value}});
    if (*c.says == '\0') EXPECT_EQ(err, "");
    else EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

// A name as long as the program's image names is taken whole, not only the
// part a save writes back.
TEST(SettingsOverride, LongImageNameIsTaken) {
  const std::string name = "C:\\" + std::string(140, 'N') + ".IMG";
  EXPECT_EQ(host::CheckSettings({{13, name}}), "");
}

// Values are put in as a save puts them, comments and line ends kept;
// a key the file lacks is added at the end.
TEST(SettingsOverride, ValuesReplacedInTheFileText) {
  const std::string text =
      "; copy options\r\n21 = 0\r\n22 = 0 ; repeat\r\n13 = C:\\IMAGES\\COPY??.IMG\r\n; end\r\n";
  const std::string out = host::SettingsWithOverrides(text, {{22, "1"}, {13, "D:\\X.IMG"}, {24, "1"}});
  EXPECT_EQ(out,
            "; copy options\r\n21 = 0\r\n22 = 1 ; repeat\r\n13 = D:\\X.IMG            \r\n; end\r\n24 = 1\r\n");
}

}  // namespace
