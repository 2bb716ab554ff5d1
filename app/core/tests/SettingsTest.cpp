/*
 * Checks how settings travel between an ini file and TQBSettings, and also the rules of the recent
 * files list and the choice of the settings folder. The typical test writes a file, calls Load,
 * looks at the fields, calls Save and compares the text byte for byte; a second TQBSettings on the
 * same path plays the part of a restart. Window placement takes another path: Load hands it to
 * OnRestorePlacement and Save asks for it through OnQueryPlacement, so a handler has to be
 * attached before the call that uses it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "QBDateText.h"
#include "QBFileUtils.h"
#include "QBSettings.h"
#include "TestDir.h"

namespace {

// The file Save writes from the defaults (the C locale's date pattern).
const char* const kDefaultText =
    "[Form]\n"
    "PosLeft=0\n"
    "PosTop=0\n"
    "Width=951\n"
    "Height=783\n"
    "State=0\n"
    "Tray=1\n"
    "[MRU]\n"
    "Count=0\n"
    "[AutoOpen]\n"
    "Filename=\n"
    "[Settings]\n"
    "AutoExpand=1\n"
    "AutoSpellCheck=0\n"
    "DblClick=1\n"
    "Language=0\n"
    "CheckPeriod=1\n"
    "CheckLast=12/30/1899\n"
    "[Web]\n"
    "Site=www.quirebook.example\n"
    "HomeSite=www.quirebook.example\n"
    "Mail=support@quirebook.example\n";

// Plays a window that nobody moves: it keeps the placement Load restores and returns the same one
// to Save. The handlers hold its address, so it must stay alive and in place until the last Load
// or Save of the settings it is attached to.
struct TWindow {
  TQBWindowPlacement Placement;
  bool Restored = false;
  void Attach(TQBSettings& s) {
    s.OnRestorePlacement = [this](const TQBWindowPlacement& p) {
      Placement = p;
      Restored = true;
    };
    s.OnQueryPlacement = [this] { return Placement; };
  }
};

}  // namespace

TEST(TQBSettings, DefaultsWhenFileMissingAndTheirExactText) {
  TTestDir dir;
  TQBSettings s(dir / "qbk.ini");
  TWindow w;
  w.Attach(s);
  // Starts as the opposite of the default, so a true value afterwards proves that Load called the
  // handler.
  bool tray = false;
  s.OnTrayChanged = [&](bool on) { tray = on; };
  s.Load(true);
  EXPECT_TRUE(w.Restored);
  EXPECT_EQ(w.Placement.Left, 0);
  EXPECT_EQ(w.Placement.Top, 0);
  EXPECT_EQ(w.Placement.Width, 951);
  EXPECT_EQ(w.Placement.Height, 783);
  EXPECT_EQ(w.Placement.State, wsNormal);
  EXPECT_TRUE(tray);
  EXPECT_TRUE(s.Tray);
  EXPECT_TRUE(s.AutoExpand);
  EXPECT_FALSE(s.AutoSpellCheck);
  EXPECT_EQ(s.DblClick, 1);
  EXPECT_EQ(s.Language, 0);
  EXPECT_EQ(s.CheckPeriod, 1);
  // Day 0 is the date that Save writes as 12/30/1899.
  EXPECT_EQ(s.CheckLast, 0);
  EXPECT_EQ(s.AutoOpenFile, "");
  EXPECT_EQ(s.MRU.Count(), 0u);
  s.Save();
  EXPECT_EQ(ReadFileText(dir / "qbk.ini"), kDefaultText);

  // Load and Save again: byte for byte the same file.
  TQBSettings again(dir / "qbk.ini");
  w.Attach(again);
  again.Load(true);
  again.Save();
  EXPECT_EQ(ReadFileText(dir / "qbk.ini"), kDefaultText);
}

// The values differ from the defaults, so a key that Load ignored would show up in the saved text.
// State is the exception: it stays 0, the state in which Save writes the position keys. HomeSite
// has no check of its own and is covered by the final comparison.
TEST(TQBSettings, EveryKeyRoundTrips) {
  TTestDir dir;
  // Both files have to exist, because Load drops recent entries whose file is gone.
  WriteFileText(dir / "a.qbk", "x");
  WriteFileText(dir / "b.qbk", "x");
  const std::string text = std::string("[Form]\nPosLeft=-20\nPosTop=35\nWidth=1200\nHeight=640\nState=0\nTray=0\n") +
                           "[MRU]\nCount=2\n0=" + (dir / "a.qbk") + "\n1=" + (dir / "b.qbk") + "\n" +
                           "[AutoOpen]\nFilename=" + (dir / "a.qbk") + "\n" +
                           "[Settings]\nAutoExpand=0\nAutoSpellCheck=1\nDblClick=2\nLanguage=3\n"
                           "CheckPeriod=3\nCheckLast=03/09/2027\n"
                           "[Web]\nSite=127.0.0.1:8080\nHomeSite=home.example\nMail=me@home.example\n";
  WriteFileText(dir / "qbk.ini", text);
  TQBSettings s(dir / "qbk.ini");
  TWindow w;
  w.Attach(s);
  s.Load(true);
  EXPECT_EQ(w.Placement.Left, -20);
  EXPECT_EQ(w.Placement.Top, 35);
  EXPECT_EQ(w.Placement.Width, 1200);
  EXPECT_EQ(w.Placement.Height, 640);
  EXPECT_FALSE(s.Tray);
  EXPECT_FALSE(s.AutoExpand);
  EXPECT_TRUE(s.AutoSpellCheck);
  EXPECT_EQ(s.DblClick, 2);
  EXPECT_EQ(s.Language, 3);
  EXPECT_EQ(s.CheckPeriod, 3);
  // The text is read month first, so 03/09 is the 9th of March.
  EXPECT_EQ(s.CheckLast, EncodeDate(2027, 3, 9));
  EXPECT_EQ(s.AutoOpenFile, dir / "a.qbk");
  EXPECT_EQ(s.MRU.Items(), (std::vector<std::string>{dir / "a.qbk", dir / "b.qbk"}));
  EXPECT_EQ(s.Site, "127.0.0.1:8080");
  EXPECT_EQ(s.Mail, "me@home.example");
  s.Save();
  EXPECT_EQ(ReadFileText(dir / "qbk.ini"), text);
}

// Save edits the existing text instead of writing it anew. Line ends, comments, unknown keys and
// even the spaces around a changed value stay as they were, and missing keys are added with the
// file's own CRLF line ends.
TEST(TQBSettings, HandEditedFileKeepsCommentsAndUnknownKeys) {
  TTestDir dir;
  const std::string text =
      "; my settings\r\n"
      "[Settings]\r\n"
      "  Language = 0   \r\n"
      "Plugin=keep me\r\n"
      "CheckLast=bad date\r\n"
      "\r\n"
      "[Extra]\r\n"
      "# nothing here uses this\r\n"
      "Colour=Blue\r\n";
  WriteFileText(dir / "qbk.ini", text);
  TQBSettings s(dir / "qbk.ini");
  s.Load(false);
  EXPECT_EQ(s.CheckLast, 0) << "a text that is no date gives 0";
  s.Language = 1;
  s.Save();
  std::string out = ReadFileText(dir / "qbk.ini");
  // The 52 characters are 15 for the comment line, 12 for the section line, 19 for the Language
  // line and 6 for "Plugin", line ends included.
  EXPECT_EQ(out.substr(0, 52), "; my settings\r\n[Settings]\r\n  Language = 1   \r\nPlugin") << out;
  for (const char* kept : {"Plugin=keep me\r\n", "\r\n[Extra]\r\n# nothing here uses this\r\nColour=Blue\r\n",
                           "CheckLast=12/30/1899\r\n", "[Form]\r\nPosLeft=0\r\n"})
    EXPECT_NE(out.find(kept), std::string::npos) << kept << "\n" << out;
  // A further Load and Save must change nothing, so the keys added the first time are not added
  // twice.
  TQBSettings again(dir / "qbk.ini");
  again.Load(false);
  again.Save();
  EXPECT_EQ(ReadFileText(dir / "qbk.ini"), out);
}

// The window reports 10, 20, 800, 600 in each case, but only the normal state writes these
// numbers. Maximised stores State=1 and keeps the old position keys. Minimised keeps them too and
// stores State=0, so the next start shows a normal window.
TEST(TQBSettings, WindowStateDecidesPositionKeys) {
  TTestDir dir;
  const std::string start = "[Form]\nPosLeft=5\nPosTop=6\nWidth=700\nHeight=500\nState=0\n";
  struct {
    TQBWindowState State;
    const char* Form;
  } cases[] = {
      {wsNormal, "[Form]\nPosLeft=10\nPosTop=20\nWidth=800\nHeight=600\nState=0\n"},
      {wsMaximized, "[Form]\nPosLeft=5\nPosTop=6\nWidth=700\nHeight=500\nState=1\n"},
      {wsMinimized, "[Form]\nPosLeft=5\nPosTop=6\nWidth=700\nHeight=500\nState=0\n"},
  };
  for (auto& c : cases) {
    // Save changes the file, so each case starts from a fresh copy.
    WriteFileText(dir / "qbk.ini", start);
    TQBSettings s(dir / "qbk.ini");
    s.Load(false);
    s.OnQueryPlacement = [&] { return TQBWindowPlacement{10, 20, 800, 600, c.State}; };
    s.Save();
    std::string out = ReadFileText(dir / "qbk.ini");
    // Only the start is compared, because Save adds the other sections behind [Form].
    EXPECT_EQ(out.substr(0, std::string(c.Form).size()), c.Form) << int(c.State);
  }
  // A maximised window comes back maximised.
  WriteFileText(dir / "qbk.ini", "[Form]\nState=1\n");
  TQBSettings s(dir / "qbk.ini");
  TWindow w;
  w.Attach(s);
  s.Load(true);
  EXPECT_EQ(w.Placement.State, wsMaximized);
}

TEST(TQBSettings, RecentListKeepsItsOrderAcrossRestarts) {
  TTestDir dir;
  std::vector<std::string> files;
  for (const char* n : {"A.qbk", "B.qbk", "C.qbk"}) {
    files.push_back(dir / n);
    WriteFileText(files.back(), "x");
  }
  {
    TQBSettings s(dir / "qbk.ini");
    s.Load(true);
    for (const std::string& f : files) s.MRU.Add(f);  // newest first: C, B, A
    s.Save();
  }
  const std::vector<std::string> expected = {files[2], files[1], files[0]};
  // Several rounds are needed to catch a reversal. Add puts the newest entry first, so a Load that
  // simply added the keys in file order would turn C, B, A into A, B, C.
  for (int restart = 0; restart < 3; ++restart) {
    TQBSettings s(dir / "qbk.ini");
    s.Load(true);
    EXPECT_EQ(s.MRU.Items(), expected) << "restart " << restart;
    s.Save();
  }
  // A vanished file is purged at the next start; gaps in the keys do not
  // shift the others.
  std::filesystem::remove(files[1]);
  TQBSettings s(dir / "qbk.ini");
  s.Load(false);
  EXPECT_EQ(s.MRU.Items(), (std::vector<std::string>{files[2], files[0]}));
}

// The list holds ten entries, newest first. After the loop it runs from 9 down to 0, so index 4 is
// "/n/5.qbk", and adding that name again neither moves it nor changes its spelling.
TEST(TQBRecentFiles, AddRules) {
  TQBRecentFiles mru;
  for (int i = 0; i < 10; ++i) mru.Add("/n/" + std::to_string(i) + ".qbk");
  EXPECT_EQ(mru.Items().front(), "/n/9.qbk");
  mru.Add("/N/5.QBK");  // present in other letter case: unchanged
  EXPECT_EQ(mru.Count(), 10u);
  EXPECT_EQ(mru.Items()[4], "/n/5.qbk");
  mru.Add("/n/\xC3\x84rger.qbk");  // an eleventh pushes the oldest out
  EXPECT_EQ(mru.Count(), 10u);
  EXPECT_EQ(mru.Items().front(), "/n/\xC3\x84rger.qbk");
  // The oldest entry, "/n/0.qbk", has dropped out, which leaves 1 at the end.
  EXPECT_EQ(mru.Items().back(), "/n/1.qbk");
  mru.Add("/N/\xC3\xA4RGER.QBK");  // case folding beyond ASCII
  // The name was recognised as present, so 9 is still second and has not been pushed down.
  EXPECT_EQ(mru.Items()[1], "/n/9.qbk");
  // The predicate returns true for the paths to keep, so only 9 is removed.
  mru.RemoveInvalid([](const std::string& p) { return p != "/n/9.qbk"; });
  EXPECT_EQ(mru.Count(), 9u);
  EXPECT_EQ(mru.Text().substr(0, 18), "/n/\xC3\x84rger.qbk\n/n/8");
}

// The folder is chosen by one question: is there a qbk.ini beside the program? The paths are
// compared as strings, so the slash at the end of "prog/" may not be doubled in the result.
TEST(SettingsLocation, PortableVersusPerUser) {
  TTestDir dir;
  std::filesystem::create_directories(dir / "prog");
  std::filesystem::create_directories(dir / "home");
  TQBSettingsLocation user = ResolveSettingsLocation(dir / "prog/", dir / "home");
  EXPECT_FALSE(user.Portable);
  EXPECT_EQ(user.SettingsFile, dir / "home/Quirebook/qbk.ini");
  EXPECT_EQ(user.LayoutFile, dir / "home/Quirebook/qbk_bar.ini");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "home/Quirebook")) << "the per-user folder is created";
  EXPECT_EQ(user.FailedDir, "");

  // An empty file is enough to choose the portable folder, and it wins although the per-user
  // folder already exists.
  WriteFileText(dir / "prog/qbk.ini", "");
  TQBSettingsLocation portable = ResolveSettingsLocation(dir / "prog/", dir / "home");
  EXPECT_TRUE(portable.Portable);
  EXPECT_EQ(portable.SettingsFile, dir / "prog/qbk.ini");
  EXPECT_EQ(portable.LayoutFile, dir / "prog/qbk_bar.ini");

  // A plain file stands where the home folder should be, so no folder can be created below it. The
  // failure is reported through FailedDir and does not throw.
  WriteFileText(dir / "file", "");
  TQBSettingsLocation failed = ResolveSettingsLocation(dir / "prog2/", dir / "file");
  EXPECT_EQ(failed.FailedDir, dir / "file/Quirebook");
  TQBSettings s(failed.SettingsFile);
  // Load gets by without a file; only Save throws.
  s.Load(true);
  EXPECT_THROW(s.Save(), EQBFileError) << "later writes fail with the file error";
}
