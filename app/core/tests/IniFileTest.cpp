/*
 * Checks that settings are read leniently, written back with the smallest change to the text, and
 * saved to disk. Most tests stay in memory: text goes in through SetText, values change through
 * the Write methods, and Text shows the exact bytes that result. The last test takes the path
 * through a real file, where Reload fetches the text and UpdateFile stores it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "QBFileUtils.h"
#include "QBIniFile.h"
#include "TestDir.h"

namespace {

// Gives an object without a path, so these tests touch no disk.
TQBIniFile FromText(const std::string& aText) {
  TQBIniFile ini;
  ini.SetText(aText);
  return ini;
}

}  // namespace

TEST(TQBIniFile, ReadsValuesAsWritten) {
  TQBIniFile ini = FromText(
      "; comment\r\n"
      "[Form]\r\n"
      "  posleft = 12  \r\n"
      "Name=\"  padded  \"\r\n"
      "Empty=\r\n"
      "Dup=first\r\n"
      "Dup=second\r\n"
      "# Hidden=1\r\n"
      "[form]\r\n"
      "Other=1\r\n"
      "[Numbers]\r\n"
      "Hex=0x1F\r\nDollar=$10\r\nNeg=-7\r\nBad=12a\r\nHuge=99999999999\r\nTrue=5\r\nZero=0\r\nWord=true");
  struct {
    const char *Section, *Key, *Value;
  } strings[] = {{"FORM", "PosLeft", "12"}, {"Form", "Name", "  padded  "}, {"Form", "Empty", ""},
                 {"Form", "Dup", "first"},  {"Form", "Hidden", "<none>"},   {"Form", "Other", "<none>"},
                 {"Numbers", "Word", "true"}};
  for (auto& c : strings) EXPECT_EQ(ini.ReadString(c.Section, c.Key, "<none>"), c.Value) << c.Key;
  struct {
    const char* Key;
    int32_t Value;
  } ints[] = {{"Hex", 31}, {"Dollar", 16}, {"Neg", -7}, {"Bad", 42}, {"Huge", 42}, {"Missing", 42}};
  // 42 is the default: it comes back for a missing key, for trailing letters as in 12a, and for a
  // number too large for 32 bits.
  for (auto& c : ints) EXPECT_EQ(ini.ReadInteger("Numbers", c.Key, 42), c.Value) << c.Key;
  EXPECT_TRUE(ini.ReadBool("Numbers", "True", false));
  EXPECT_FALSE(ini.ReadBool("Numbers", "Zero", true));
  EXPECT_FALSE(ini.ReadBool("Numbers", "Word", false)) << "text that is no number gives the default";
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Form", "Numbers"}));
  // Both Dup keys are listed, although ReadString returns the first.
  EXPECT_EQ(ini.ReadSection("Form"), (std::vector<std::string>{"posleft", "Name", "Empty", "Dup", "Dup"}));
}

TEST(TQBIniFile, WritingKeepsEveryOtherByte) {
  // Holds what a careless rewrite would lose: a byte order mark, odd spacing, a blank line and a
  // last line without a line end.
  const std::string original =
      "\xEF\xBB\xBF; settings edited by hand\r\n"
      "[Form]\r\n"
      "Width = 951   ; not a comment, part of the value\r\n"
      "  PosLeft =  10\r\n"
      "\r\n"
      "[Unknown]\r\n"
      "Keep=me\r\n"
      "\r\n"
      "[Settings]\r\n"
      "Language=0";
  TQBIniFile ini = FromText(original);
  // Values written again unchanged leave the text exactly as it was.
  ini.WriteString("Form", "Width", "951   ; not a comment, part of the value");
  ini.WriteInteger("form", "posleft", 10);
  ini.WriteInteger("Settings", "Language", 0);
  EXPECT_EQ(ini.Text(), original);

  // Only the value is exchanged; the indent and the two blanks after '=' stay. The new key Height
  // goes below the last key of its section, before the blank line.
  ini.WriteInteger("Form", "PosLeft", 300);
  ini.WriteInteger("Form", "Height", 783);
  ini.WriteInteger("Settings", "Language", 2);
  // A value with its own quotes gets another pair around it, since reading strips one pair.
  ini.WriteString("Settings", "Tricky", "\"quoted\"");
  ini.WriteString("New", "Key", " spaced ");
  EXPECT_EQ(ini.Text(),
            "\xEF\xBB\xBF; settings edited by hand\r\n"
            "[Form]\r\n"
            "Width = 951   ; not a comment, part of the value\r\n"
            "  PosLeft =  300\r\n"
            "Height=783\r\n"
            "\r\n"
            "[Unknown]\r\n"
            "Keep=me\r\n"
            "\r\n"
            "[Settings]\r\n"
            "Language=2\r\n"
            "Tricky=\"\"quoted\"\"\r\n"
            "[New]\r\n"
            "Key=\" spaced \"\r\n");
  EXPECT_EQ(ini.ReadString("Settings", "Tricky", ""), "\"quoted\"");
  EXPECT_EQ(ini.ReadString("New", "Key", ""), " spaced ");

  ini.DeleteKey("Form", "Height");
  ini.EraseSection("Unknown");
  EXPECT_EQ(ini.ReadString("Unknown", "Keep", "gone"), "gone");
  EXPECT_EQ(ini.ReadString("Form", "Height", "gone"), "gone");
  EXPECT_EQ(ini.ReadString("Settings", "Language", ""), "2");
}

TEST(TQBIniFile, NewFileUsesLineFeeds) {
  TQBIniFile ini;
  ini.WriteInteger("A", "x", 1);
  ini.WriteBool("B", "y", true);
  // Section A already exists, so z joins it above [B] although it is written later.
  ini.WriteBool("A", "z", false);
  EXPECT_EQ(ini.Text(), "[A]\nx=1\nz=0\n[B]\ny=1\n");
}

TEST(TQBIniFile, FileRoundTripAndFailedWrite) {
  TTestDir dir;
  const std::string path = dir / "qbk.ini";
  const std::string text = "[S]\r\nk=v\r\n;tail";
  WriteFileText(path, text);
  ::chmod(path.c_str(), 0640);
  TQBIniFile ini(path);
  ini.Reload();
  EXPECT_FALSE(ini.Modified());
  ini.WriteString("S", "k", "w");
  ini.UpdateFile();
  // The tail had no line end and gets none.
  EXPECT_EQ(ReadFileText(path), "[S]\r\nk=w\r\n;tail");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its permissions";

  TQBIniFile missing(dir / "none.ini");
  // Reloading a missing file gives empty text and no exception.
  missing.Reload();
  EXPECT_EQ(missing.Text(), "");
  missing.UpdateFile();
  EXPECT_TRUE(FileExists(dir / "none.ini")) << "an unchanged but missing file is still written";

  TQBIniFile nowhere(dir / "no-such-folder/qbk.ini");
  nowhere.WriteString("S", "k", "v");
  EXPECT_THROW(nowhere.UpdateFile(), EQBFileError);
  // The change still counts as unsaved after the failed write, so a later UpdateFile can try
  // again.
  EXPECT_TRUE(nowhere.Modified());
}
