/*
 * Checks size texts, file and folder helpers, link opening and the choice of the start file. The
 * file tests work in a TTestDir folder of their own; two of them also change environment
 * variables, which belong to the whole process, and set or clear them again before they end. Link
 * opening runs against a recording handler and the start file choice against a made-up existence
 * check, so neither starts a program nor needs notes files.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "QBCommandLine.h"
#include "QBFileUtils.h"
#include "TestDir.h"

TEST(FormatFileSize, Branches) {
  // A unit is left only when its limit is exceeded: 1048576 is still "1024 KB", one byte more is
  // "1 MB". At most two decimals show and trailing zeros go: 1100 / 1024 = 1.074 gives "1.07 KB",
  // 1025 / 1024 gives "1 KB".
  struct {
    int64_t Size;
    const char* Text;
  } cases[] = {
      {0, " bytes"},       {-1, "-1 bytes"},          {1, "1 bytes"},          {1024, "1024 bytes"},
      {1025, "1 KB"},      {1536, "1.5 KB"},          {1048576, "1024 KB"},    {1048577, "1 MB"},
      {6291456, "6 MB"},   {1073741824, "1024 MB"},   {1610612736, "1.5 GB"},  {1288490189, "1.2 GB"},
      {3221225472LL, "3 GB"}, {1100, "1.07 KB"},
  };
  for (auto& c : cases) EXPECT_EQ(FormatFileSize(c.Size, '.'), c.Text) << c.Size;
  EXPECT_EQ(FormatFileSize(1610612736, ','), "1,5 GB");
}

TEST(FileHelpers, SizesAndFolders) {
  TTestDir dir;
  WriteFileText(dir / "five", "12345");
  EXPECT_EQ(GetFileSize64(dir / "five"), 5);
  EXPECT_EQ(GetFileSize64(dir / "missing"), -1);
  EXPECT_EQ(GetFileSize64(dir.Path()), -1) << "a folder is no file";
  EXPECT_EQ(GetAppDir().back(), '/');
  // Relies on the test program being built under the name core_tests.
  EXPECT_TRUE(FileExists(GetAppDir() + "core_tests"));

  // Copied into strings because a later setenv may invalidate the pointer getenv returned.
  std::string saved = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_CONFIG_HOME", (dir.Path() + "/cfg/").c_str(), 1);
  EXPECT_EQ(GetAppDataDir(), dir.Path() + "/cfg");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", dir.Path().c_str(), 1);
  // A relative XDG_CONFIG_HOME is ignored, so the folder comes from HOME.
  EXPECT_EQ(GetAppDataDir(), dir.Path() + "/.config");
  ::setenv("HOME", savedHome.c_str(), 1);
  if (saved.empty()) ::unsetenv("XDG_CONFIG_HOME");
  else ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST(FileHelpers, CopyFileToReplacesOrLeavesTarget) {
  TTestDir dir;
  std::string big(200000, '\0');
  // i * 7 alone repeats every 256 bytes; i / 300 shifts the pattern, so byte 512 is 1 where byte 0
  // is 0, and a block copied to the wrong place shows up.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 300);
  WriteFileText(dir / "src", big);
  WriteFileText(dir / "dst", "old");
  CopyFileTo(dir / "src", dir / "dst");
  EXPECT_EQ(ReadFileText(dir / "dst"), big);
  EXPECT_THROW(CopyFileTo(dir / "missing", dir / "dst"), EQBFileError);
  EXPECT_EQ(ReadFileText(dir / "dst"), big) << "a failed copy leaves the target as it was";
  EXPECT_THROW(CopyFileTo(dir / "src", dir / "nofolder/dst"), EQBFileError);
}

TEST(FileHelpers, TempFileNamesAreTakenExclusively) {
  TTestDir dir;
  ::setenv("TMPDIR", dir.Path().c_str(), 1);
  std::string a = MakeTempFileName(".png"), b = MakeTempFileName(".png");
  ::unsetenv("TMPDIR");
  EXPECT_NE(a, b);
  for (const std::string& p : {a, b}) {
    // The extra 1 skips the slash between folder and name.
    std::string name = p.substr(dir.Path().size() + 1);
    EXPECT_EQ(name.rfind("tmp", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png");
    // 7 is the length of "tmp" plus ".png"; what lies between must be digits.
    EXPECT_EQ(name.substr(3, name.size() - 7).find_first_not_of("0123456789"), std::string::npos) << name;
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << "the name is taken by creating the file";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(FileHelpers, ShellTargets) {
  std::vector<std::string> opened;
  // The handler holds a reference to the local list, so it has to be removed before the test
  // returns.
  SetOpenWithShellHandler([&](const std::string& t) {
    opened.push_back(t);
    return true;
  });
  struct {
    const char* Target;
    bool Accepted;
  } cases[] = {{"http://www.quirebook.example/index.html?utm_nooverride=1", true},
               {"HTTPS://x.example", true},
               {"mailto:support@quirebook.example", true},
               {"file:///etc/passwd", false},
               {"--help", false},
               {"javascript:alert(1)", false},
               {"http://", false},
               {"http://a\nb", false}};
  for (auto& c : cases) EXPECT_EQ(OpenWithShell(c.Target), c.Accepted) << c.Target;
  SetOpenWithShellHandler({});
  // Three targets were accepted; the refused ones never reached the handler.
  EXPECT_EQ(opened.size(), 3u);
}

TEST(CommandLine, StartFileChoice) {
  auto exists = [](const std::string& p) { return p == "a.qbk" || p == "auto.qbk"; };
  struct {
    std::vector<std::string> Args;
    const char* Auto;
    const char* Chosen;
  } cases[] = {
      {{}, "auto.qbk", "auto.qbk"},
      {{}, "gone.qbk", ""},
      {{}, "", ""},
      {{"a.qbk"}, "auto.qbk", "a.qbk"},
      {{"a.qbk", "auto.qbk"}, "", "a.qbk"},
      {{"missing.qbk"}, "auto.qbk", ""},  // a missing first argument opens nothing
      {{"missing.qbk", "a.qbk"}, "auto.qbk", ""},
      {{"--", "a.qbk"}, "", "a.qbk"},
  };
  for (auto& c : cases) EXPECT_EQ(ChooseStartFile(ParseCommandLine(c.Args), c.Auto, exists), c.Chosen);
  // Parsing goes on after the unknown option, and "--" turns what follows into file names, even
  // "--help".
  TQBCommandLine cmd = ParseCommandLine({"--version", "-x", "--", "--help"});
  EXPECT_TRUE(cmd.Version);
  EXPECT_FALSE(cmd.Help);
  EXPECT_EQ(cmd.Error, "unknown option: -x");
  EXPECT_EQ(cmd.Files, std::vector<std::string>{"--help"});
}
