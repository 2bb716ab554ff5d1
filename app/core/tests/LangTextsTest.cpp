/*
 * Checks the built-in English texts and the language files that can replace them. Scan builds the
 * list with English at index 0, Switch picks an entry, and GetLangText and Translate then answer
 * from it, falling back to English or to the caller's text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "QBLangTexts.h"
#include "TestDir.h"

TEST(NamedTexts, EnglishTable) {
  EXPECT_EQ(BuiltInTexts().size(), 12u);
  EXPECT_EQ(EnglishText("DatabaseSizeDescreased"), "Database size descreased by");
  EXPECT_EQ(EnglishText("FileSizeBig"), "File size is %s. Are you sure?");
  EXPECT_EQ(EnglishText("NoSuchText"), "");
}

TEST(TQBLanguages, ScanSwitchAndFallBack) {
  TTestDir dir;
  std::filesystem::create_directories(dir / "lang/sub.lng");  // a folder is no language
  WriteFileText(dir / "lang/german.lng",
                "[Language]\nName=Deutsch\n[Texts]\nFileDontExist=Datei gibt es nicht mehr\nNoAttach=\n"
                "[TMainForm]\nbarbtnNew.Caption=Neu\n");
  WriteFileText(dir / "lang/aaa.lng", "[Texts]\nInputName=nom ici...\n");
  WriteFileText(dir / "lang/readme.txt", "[Language]\nName=Not a language\n");
  TQBLanguages langs;
  langs.Scan(dir / "lang");
  // English plus the two .lng files; the folder sub.lng and readme.txt are left out.
  ASSERT_EQ(langs.Count(), 3u);
  EXPECT_EQ(langs.Name(0), "English");
  EXPECT_EQ(langs.Name(1), "aaa") << "a file without a name is called by its stem";
  EXPECT_EQ(langs.Name(2), "Deutsch");

  EXPECT_EQ(langs.Switch(2), 2);
  EXPECT_EQ(langs.GetLangText("FileDontExist"), "Datei gibt es nicht mehr");
  EXPECT_EQ(langs.GetLangText("NoAttach"), "No attached file") << "an empty translation keeps English";
  EXPECT_EQ(langs.GetLangText("CantDeleteRoot"), "Can not delete root element");
  // The last argument is what comes back when the language has no text for this window and key.
  EXPECT_EQ(langs.Translate("TMainForm", "barbtnNew.Caption", "New"), "Neu");
  EXPECT_EQ(langs.Translate("TMainForm", "barbtnOpen.Caption", "Open"), "Open");
  EXPECT_EQ(langs.Translate("TAboutForm", "barbtnNew.Caption", "New"), "New") << "texts belong to their window";

  // Valid indexes are 0 to 2, so 3 is the first one past the end.
  for (int32_t bad : {-1, 3, 100}) {
    EXPECT_EQ(langs.Switch(bad), 0) << bad;
    EXPECT_EQ(langs.GetLangText("FileDontExist"), "File do not exist any more");
  }
  langs.Switch(2);
  // Scanning a missing folder is no error and leaves English alone in the list.
  langs.Scan(dir / "nothing");
  EXPECT_EQ(langs.Count(), 1u);
  EXPECT_EQ(langs.Current(), 0) << "a language that went away falls back to English";
}
