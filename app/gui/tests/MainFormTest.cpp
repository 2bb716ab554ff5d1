/*
 * Builds the real main window on temporary folders and checks what it shows, what it writes to
 * disk and how it answers commands. The tests fill the folders first, because the TMainForm
 * constructor already reads the ini and language files and handles the start file. Messages from
 * the constructor can be caught only through TQBStartup; TMessages takes over for later ones.
 * Results are read from widgets found by object name, from the form's settings, or from the ini
 * files left behind by closing, Apply or the portable switch.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QRadioButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QPushButton>
#include <algorithm>
#include <filesystem>

#include "GuiTestEnv.h"
#include "QBAbout.h"
#include "QBDateText.h"
#include "QBFileUtils.h"
#include "QBLangTexts.h"
#include "QBMain.h"
#include "QBRibbon.h"
#include "QBSettingsForm.h"

namespace {

// Tab captions in index order, so that one comparison checks the number, the order and the wording
// of the tabs together.
QStringList TabTexts(const QTabWidget* aTabs) {
  QStringList out;
  for (int i = 0; i < aTabs->count(); ++i) out << aTabs->tabText(i);
  return out;
}

// The captions of a ribbon page's groups, left to right.
QStringList GroupCaptions(const QWidget* aPage) {
  QList<TQBRibbonGroup*> groups = aPage->findChildren<TQBRibbonGroup*>();
  // findChildren returns the groups in object-tree order, which need not be the order on screen,
  // so they are sorted by x. The positions mean something only after the page has been laid out;
  // the caller shows the page and runs the event loop first.
  std::sort(groups.begin(), groups.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
  QStringList out;
  for (auto* g : groups) out << g->Caption()->text();
  return out;
}

// Collects the messages of a form that is already built. Attach replaces the form's OnShowMessage,
// and the handler keeps this object's address, so the object has to stay in place while the form
// can still report.
struct TMessages {
  QStringList Shown;
  void Attach(TMainForm& f) {
    f.OnShowMessage = [this](const QString& t) { Shown << t; };
  }
};

}  // namespace

TEST(TMainForm, LayoutAndScreenshot) {
  TFolders dirs;
  dirs.WriteUserIni();
  TMainForm form(dirs.Startup());
  form.show();
  // The geometry checks below need a laid-out window, so the test stops here if the form never
  // becomes visible.
  ASSERT_TRUE(WaitFor([&] { return form.isVisible(); }));

  auto* ribbon = form.findChild<TQBRibbon*>("Ribbon");
  ASSERT_NE(ribbon, nullptr);
  // The tab order matters beyond this line: other tests address tabs by number, such as 0 for
  // "Home" and 2 for "Settings".
  EXPECT_EQ(TabTexts(ribbon), (QStringList{"Home", "Insert", "Settings", "Table Editing", "Help"}));
  const QStringList home = {"File", "Tree", "Clipboard", "Formatting", "Font", "Editing"};
  // One entry for each tab, in tab order. The loop below indexes this array with the tab number,
  // so a tab added to the ribbon needs an entry here too.
  const QStringList groups[] = {home, {"Insert Objects"}, {"Database tools", "Preferences"}, {"Edit Table"}, {"Links", "Help"}};
  for (int i = 0; i < ribbon->count(); ++i) {
    ribbon->setCurrentIndex(i);
    // The condition is never true, so this runs the event loop for the full 30 ms. The page just
    // selected gets its layout in that time; without it the group positions and the picture could
    // be stale.
    WaitFor([] { return false; }, 30);
    EXPECT_EQ(GroupCaptions(ribbon->Page(i)), groups[i]) << i;
    // Every page of the tool area, for a reviewer's eye.
    ribbon->grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/ribbon_%1.png").arg(i));
  }
  // Goes back to "Home", so that the window picture taken at the end shows the first tab and not
  // the last one visited.
  ribbon->setCurrentIndex(0);

  auto* pages = form.findChild<QTabWidget*>("PageControl");
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(TabTexts(pages), (QStringList{"Groups", "Tags", "Search Results"}));
  EXPECT_FALSE(pages->isTabEnabled(2)) << "no search results before the first search";
  EXPECT_FALSE(pages->isEnabled()) << "note controls wait for a notes file";

  QList<QLabel*> panels;
  // The object names count from 1 and the list from 0: StatusPanel1 is panels[0]. A name that is
  // not found enters the list as null and is caught by the assertion in the next loop.
  for (int i = 1; i <= 3; ++i) panels << form.findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i));
  for (QLabel* p : panels) {
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isVisible());
  }
  EXPECT_LT(panels[0]->x(), panels[1]->x());
  EXPECT_LT(panels[1]->x(), panels[2]->x());

  // Ribbon on top; the page control left of the tag line, which sits
  // above the editor area.
  auto* tagLine = form.findChild<QLabel*>("CategoryLabel");
  auto* editor = form.findChild<QWidget*>("RichEditArea");
  ASSERT_TRUE(tagLine && editor);
  // x() and y() are relative to a widget's own parent, and these widgets have different parents.
  // Mapping their top left corners to the form makes the positions comparable.
  auto top = [&](QWidget* w) { return w->mapTo(&form, QPoint(0, 0)); };
  EXPECT_LT(top(ribbon).y(), top(pages).y());
  EXPECT_LT(top(pages).x(), top(tagLine).x());
  EXPECT_LT(top(tagLine).y(), top(editor).y());
  EXPECT_GT(editor->width(), pages->width());
  // Top plus height gives the first row below the editor, so this checks that the editor area ends
  // above the status panels and does not overlap them.
  EXPECT_LT(top(editor).y() + editor->height(), top(panels[0]).y());

  // The tree pop-up menu.
  auto* menu = form.findChild<QMenu*>("TreePopupMenu");
  ASSERT_NE(menu, nullptr);
  QStringList items;
  // Hidden actions are left out, so the expected list is what a user would see on opening the
  // menu.
  for (QAction* a : menu->actions())
    if (a->isVisible()) items << a->text();
  EXPECT_EQ(items, (QStringList{"Add Item", "Delete Item", "&Export Item...", "Tags", "Attach File", "Collapse All",
                                "Expand All", "Properties"}));

  // Captions, hints, shortcuts and icons of the commands.
  struct {
    const char* Name;
    const char* Caption;
    // Written in Qt's portable form, as toString() gives it by default; an empty string means the
    // command has no shortcut.
    const char* Shortcut;
    // The state expected while no notes file is open. New, Open and the program-wide commands can
    // be used, while those that act on a note, such as Add or Find, are off.
    bool Enabled;
  } commands[] = {
      {"barbtnNew", "New", "Ctrl+N", true},           {"barbtnOpen", "Open", "Ctrl+O", true},
      {"barbtnAdd", "Add", "", false},                {"barbtnSpellCheck", "&Spell Check", "F7", false},
      {"barbtnFind", "&Find...", "Ctrl+F", false},    {"barbtnReplace", "&Replace...", "Ctrl+H", false},
      {"barbtnPrint", "&Print...", "Ctrl+P", false},  {"barbtnBold", "&Bold", "Ctrl+B", false},
      {"barbtnOptions", "Program Options", "", true}, {"barbtnPortable", "Portable mode", "", true},
      {"barbtnHomepage", "Homepage", "", true},       {"barbtnAbout", "About", "", true},
      {"barbtnExit", "Exit", "", true},               {"barbtnCompact", "Compact Database", "", true},
      {"barbtnEncrypt", "Encrypt Database", "", false},
  };
  for (auto& c : commands) {
    QAction* a = form.Command(c.Name);
    // Stops at the first unknown name, since the checks that follow use the pointer.
    ASSERT_NE(a, nullptr) << c.Name;
    EXPECT_EQ(a->text(), c.Caption);
    EXPECT_EQ(a->shortcut().toString(), c.Shortcut) << c.Name;
    EXPECT_EQ(a->isEnabled(), c.Enabled) << c.Name;
    EXPECT_FALSE(a->toolTip().isEmpty()) << c.Name;
  }
  for (const char* n : {"barbtnNew", "barbtnOpen", "barbtnOptions", "barbtnAbout", "barbtnExit", "barbtnPaste"})
    EXPECT_FALSE(form.Command(n)->icon().isNull()) << n;

  // The note commands follow the note controls; a command that is not
  // built stays disabled when they go on, and the editor's wait for a note.
  form.SetControlsEnabled(true);
  EXPECT_TRUE(pages->isEnabled());
  EXPECT_TRUE(form.Command("barbtnAdd")->isEnabled());
  EXPECT_TRUE(form.Command("pmProperties")->isEnabled());
  EXPECT_TRUE(form.Command("pmTags")->isEnabled());
  EXPECT_TRUE(form.Command("barbtnSearch")->isEnabled());
  EXPECT_FALSE(form.Command("barbtnFind")->isEnabled());
  EXPECT_FALSE(form.Command("pmExportItem")->isEnabled());
  // Restores the state without a notes file before the picture is taken, so the colour check below
  // meets the editor as it is at start-up.
  form.SetControlsEnabled(false);

  QPixmap shot = form.grab();
  const QString file = QStringLiteral(QB_SCREENSHOT_DIR "/main_window.png");
  ASSERT_TRUE(shot.save(file)) << file.toStdString();
  // Reads the picture back from disk, so the checks cover the saved file and not just the pixmap
  // in memory.
  QImage img(file);
  // grab() works in device pixels while form.size() is in logical ones, so the two sizes agree at
  // a display scale of 1.
  EXPECT_EQ(img.size(), form.size());
  // The editor area is painted, not left blank: the note editor fills it
  // (disabled until a notes file is open).
  QWidget* rich = editor->findChild<QWidget*>("RichEdit");
  ASSERT_NE(rich, nullptr);
  // A palette holds separate colours for enabled and disabled widgets. Taking the group that fits
  // the editor's present state keeps the comparison right in both cases.
  QColor base = rich->palette().color(rich->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Base);
  // The centre of an editor without text shows plain background, away from borders and scroll
  // bars, so its pixel should have the base colour.
  QPoint mid = editor->mapTo(&form, editor->rect().center());
  EXPECT_EQ(img.pixelColor(mid * img.devicePixelRatio()).rgb(), base.rgb());
}

TEST(TMainForm, FirstStartWithEmptyFolders) {
  TFolders dirs;
  TQBStartup startup = dirs.Startup();
  std::vector<std::string> requested;
  // Answers at once with a failure and keeps the address. As done() is called directly, the whole
  // update check has finished by the time the constructor returns, and no network is touched.
  startup.Downloader = [&](const std::string& url, TQBDownloadDone done) {
    requested.push_back(url);
    done(false, {});
  };
  TMainForm form(startup);
  EXPECT_TRUE(QDir(QString::fromStdString(dirs.AppDataDir + "/Quirebook")).exists());
  EXPECT_FALSE(form.IsPortable());
  EXPECT_TRUE(form.Command("barbtnPortable")->isEnabled());
  EXPECT_EQ(form.Settings().Filename, dirs.UserIni());
  EXPECT_EQ(form.LayoutFile(), dirs.AppDataDir + "/Quirebook/qbk_bar.ini");
  EXPECT_EQ(form.pos(), QPoint(0, 0));
  // No ini file exists in this test, so the position, the size and the settings checked here are
  // the built-in defaults.
  EXPECT_EQ(form.size(), QSize(951, 783));
  EXPECT_TRUE(form.Settings().Tray);
  EXPECT_EQ(form.TrayActive(), QSystemTrayIcon::isSystemTrayAvailable())
      << "the tray takes the window only where there is a notification area";
  EXPECT_EQ(form.Settings().CheckPeriod, 1);
  EXPECT_EQ(requested, std::vector<std::string>{"http://www.quirebook.example/qbk_version.ini"});
  // The date is set although the download failed: a failed check counts as done for the day it was
  // tried.
  EXPECT_EQ(form.Settings().CheckLast, TodayDate());
  EXPECT_FALSE(FileExists(dirs.UserIni())) << "nothing is written before the window closes";
  form.close();
  // close() creates the ini file, and the date of the check, held in memory until now, is in it.
  EXPECT_NE(ReadText(dirs.UserIni()).find("CheckLast=" + DateToText(TodayDate())), std::string::npos);
}

TEST(TMainForm, SettingsFolderThatCannotBeMade) {
  TFolders dirs;
  // A plain file already has the folder's name, so creating the folder must fail whatever rights
  // the test runs with.
  WriteText(dirs.AppDataDir + "/Quirebook", "a file where the folder should be");
  TQBStartup startup = dirs.Startup();
  QStringList shown;
  // Set in the startup data because the message comes from inside the constructor, before a
  // handler could be attached to the form.
  startup.OnShowMessage = [&](const QString& t) { shown << t; };
  TMainForm form(startup);
  EXPECT_EQ(shown, QStringList{QString::fromStdString("Can not create directory:" + dirs.AppDataDir + "/Quirebook")});
  EXPECT_TRUE(form.Command("barbtnPortable")->isEnabled()) << "start-up goes on in per-user mode";
  form.close();
  // One message came from the constructor. The second comes from close(), which tries to save into
  // the folder that could not be made.
  EXPECT_EQ(shown.size(), 2) << "the failed write of the settings is reported too";
}

TEST(TMainForm, MinimisingWithoutNotificationAreaKeepsWindow) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this desktop has a notification area";
  TFolders dirs;
  dirs.WriteUserIni();
  TMainForm form(dirs.Startup());
  form.show();
  form.showMinimized();
  // There is no event to wait for when the window is expected to stay, so the event loop gets 50
  // ms in which a wrong hide would show up.
  WaitFor([] { return false; }, 50);
  EXPECT_FALSE(form.isHidden());
}

TEST(TMainForm, PortableModeAtStartAndBySwitch) {
  {
    TFolders dirs;
    // An ini file beside the program is what selects portable mode. AppDir ends with a separator,
    // so the name is appended directly. WriteUserIni is not used here, so CheckPeriod=0 is written
    // by hand to keep the start-up off the network.
    WriteText(dirs.AppDir + "qbk.ini", "[Settings]\nCheckPeriod=0\nDblClick=2\n");
    TMainForm form(dirs.Startup());
    EXPECT_TRUE(form.IsPortable());
    EXPECT_FALSE(form.Command("barbtnPortable")->isEnabled());
    EXPECT_EQ(form.Settings().Filename, dirs.AppDir + "qbk.ini");
    EXPECT_EQ(form.LayoutFile(), dirs.AppDir + "qbk_bar.ini");
    EXPECT_EQ(form.Settings().DblClick, 2);
  }
  {
    TFolders dirs;
    dirs.WriteUserIni("Language=0\n; mine\n");
    TMainForm form(dirs.Startup());
    TMessages msgs;
    msgs.Attach(form);
    // Changed in memory only. The switch has to save the settings before it copies the file;
    // otherwise the new object would not read a 2 below.
    form.Settings().DblClick = 2;
    form.barbtnPortableClick();
    EXPECT_TRUE(msgs.Shown.isEmpty()) << msgs.Shown.join("; ").toStdString();
    EXPECT_TRUE(form.IsPortable());
    EXPECT_FALSE(form.Command("barbtnPortable")->isEnabled());
    EXPECT_EQ(form.Settings().Filename, dirs.AppDir + "qbk.ini");
    EXPECT_EQ(form.Settings().DblClick, 2) << "the new object reads the copied settings";
    // The switch copies and does not move: the per-user file is still there with the same text,
    // including the hand-written comment line.
    EXPECT_EQ(ReadText(dirs.AppDir + "qbk.ini"), ReadText(dirs.UserIni()));
    EXPECT_NE(ReadText(dirs.AppDir + "qbk.ini").find("; mine\n"), std::string::npos);
    EXPECT_EQ(form.LayoutFile(), dirs.AppDataDir + "/Quirebook/qbk_bar.ini") << "the layout stays until restart";
  }
  {
    // The program folder cannot take the file: the old settings stay in use.
    TFolders dirs;
    dirs.WriteUserIni();
    TQBStartup startup = dirs.Startup();
    // This folder is never created, so writing qbk.ini into it fails, while the per-user folder
    // stays usable.
    startup.AppDir = dirs.AppDir + "missing/";
    TMainForm form(startup);
    TMessages msgs;
    msgs.Attach(form);
    form.barbtnPortableClick();
    EXPECT_EQ(msgs.Shown.size(), 1);
    EXPECT_FALSE(form.IsPortable());
    EXPECT_TRUE(form.Command("barbtnPortable")->isEnabled());
    EXPECT_EQ(form.Settings().Filename, dirs.UserIni());
    form.Settings().Language = 0;
    // Saving still works after the failed switch, which shows that the old settings object was
    // kept together with its file name.
    EXPECT_NO_THROW(form.Settings().Save());
  }
}

TEST(TMainForm, LanguageFileAppliedToEveryWindow) {
  TFolders dirs;
  QDir().mkpath(QString::fromStdString(dirs.AppDir + "lang"));
  // Sections are named after the window classes, and keys join a control's name to Caption, Hint
  // or ItemN. The file must exist before the form is built, because its texts are already in place
  // when the constructor returns.
  WriteText(dirs.AppDir + "lang/test.lng",
            "[Language]\nName=Testish\n"
            "[Texts]\nFileDontExist=Datei weg\n"
            "[TMainForm]\nbarbtnNew.Caption=Neu\nbarbtnNew.Hint=Neue Datei\nrtHome.Caption=Start\n"
            "tsGroups.Caption=Gruppen\nrgFile.Caption=Datei\n"
            "[TSettingsForm]\nbtnApply.Caption=Anwenden\ncbCheckPeriod.Item0=Nie\n"
            "[TAboutForm]\nbtnOK.Caption=Gut\n");
  // Index 0 is the built-in English and files count from 1, so 1 selects test.lng, the only file
  // in the folder.
  dirs.WriteUserIni("Language=1\n");
  TMainForm form(dirs.Startup());
  TMessages msgs;
  msgs.Attach(form);
  EXPECT_EQ(form.Languages().Current(), 1);
  auto* ribbon = form.findChild<QTabWidget*>("Ribbon");
  auto* pages = form.findChild<QTabWidget*>("PageControl");
  EXPECT_EQ(form.Command("barbtnNew")->text(), "Neu");
  EXPECT_EQ(form.Command("barbtnNew")->toolTip(), "Neue Datei");
  EXPECT_EQ(form.Command("barbtnOpen")->text(), "Open") << "what the file lacks stays English";
  EXPECT_EQ(ribbon->tabText(0), "Start");
  EXPECT_EQ(pages->tabText(0), "Gruppen");
  EXPECT_EQ(form.SettingsForm()->findChild<QPushButton*>("btnApply")->text(), "Anwenden");
  EXPECT_EQ(form.SettingsForm()->cbCheckPeriod->itemText(0), "Nie");
  EXPECT_EQ(form.AboutForm()->findChild<QPushButton*>("btnOK")->text(), "Gut");
  EXPECT_EQ(form.GetLangText("FileDontExist"), "Datei weg");
  // Program data is never translated.
  EXPECT_EQ(form.windowTitle(), "Quirebook");
  EXPECT_EQ(form.findChild<QSystemTrayIcon*>()->toolTip(), "Quirebook");
  EXPECT_EQ(form.SettingsForm()->cbLanguage->itemText(1), "Testish");

  // The file was never created, so the click takes the missing-file path and shows FileDontExist
  // in the current language.
  form.RecentFileClick(QString::fromStdString(dirs.AppDir + "gone.qbk"));
  EXPECT_EQ(msgs.Shown, QStringList{"Datei weg"});

  // Going back to English has to restore the captions in all windows, so the original texts must
  // survive a translation.
  form.SwitchLanguage(0);
  EXPECT_EQ(form.Command("barbtnNew")->text(), "New");
  EXPECT_EQ(ribbon->tabText(0), "Home");
  EXPECT_EQ(form.AboutForm()->findChild<QPushButton*>("btnOK")->text(), "OK");
  form.SwitchLanguage(7);
  EXPECT_EQ(form.Languages().Current(), 0) << "an index beyond the list selects English";
}

TEST(TMainForm, ShippedLanguageFilesNameOnlyRealTexts) {
  // A key that no window registers (a typing error, a renamed control)
  // would silently stay English.
  TFolders dirs;
  dirs.WriteUserIni();
  TMainForm form(dirs.Startup());
  // Each window registers its translatable items under its own section name. A further window with
  // texts has to join this list, or its section is reported as unknown below.
  const TQBTextRegistry* windows[] = {&form.Texts(), &form.SettingsForm()->Texts(), &form.AboutForm()->Texts()};
  QDir lang(QStringLiteral(QB_LANG_DIR));
  const QStringList files = lang.entryList({QStringLiteral("*.lng")}, QDir::Files);
  ASSERT_FALSE(files.isEmpty());
  for (const QString& f : files) {
    TQBIniFile ini(lang.filePath(f).toStdString());
    ini.Reload();
    EXPECT_FALSE(ini.ReadString("Language", "Name", "").empty()) << f.toStdString();
    for (const std::string& key : ini.ReadSection("Texts"))
      EXPECT_FALSE(EnglishText(key).empty()) << f.toStdString() << ": no named text " << key;
    for (const TQBTextRegistry* w : windows) {
      // Only keys found in the file are looked up. A file may therefore leave texts out, which
      // then stay English, but it may not name an item the window lacks.
      std::vector<std::string> items = w->Items();
      for (const std::string& key : ini.ReadSection(w->Window()))
        EXPECT_NE(std::find(items.begin(), items.end(), key), items.end()) << f.toStdString() << ": " << w->Window()
                                                                            << " has no " << key;
    }
    // The loops above ask only for sections they know, so a misspelt heading such as [TMainFrom]
    // would pass them with all its keys unread. This loop goes through the headings actually
    // present.
    for (const std::string& section : ini.ReadSections()) {
      bool known = section == "Language" || section == "Texts";
      for (const TQBTextRegistry* w : windows) known = known || section == w->Window();
      EXPECT_TRUE(known) << f.toStdString() << ": unknown section " << section;
    }
  }
}

TEST(TMainForm, SettingsDialogApplyAndCancel) {
  TFolders dirs;
  QDir().mkpath(QString::fromStdString(dirs.AppDir + "lang"));
  WriteText(dirs.AppDir + "lang/x.lng", "[Language]\nName=X\n[TMainForm]\nrtHome.Caption=XHome\n");
  // DblClick=1 corresponds to the "show tags" button checked below, and choosing "show properties"
  // stores a 2.
  dirs.WriteUserIni("DblClick=1\n");
  TMainForm form(dirs.Startup());
  TSettingsForm* dlg = form.SettingsForm();
  dlg->show();
  dlg->grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/settings.png"));
  EXPECT_EQ(dlg->windowTitle(), "Settings");
  EXPECT_TRUE(dlg->cbTray->isChecked());
  EXPECT_TRUE(dlg->rbShowTags->isChecked());
  EXPECT_EQ(dlg->cbCheckPeriod->currentIndex(), 0);
  EXPECT_EQ(dlg->cbLanguage->count(), 2);
  dlg->edAutoOpen->setText("/notes/my file.qbk");
  dlg->cbTray->setChecked(false);
  dlg->cbAutoExpand->setChecked(false);
  dlg->cbAutoSpellCheck->setChecked(true);
  dlg->cbLanguage->setCurrentIndex(1);
  dlg->cbCheckPeriod->setCurrentIndex(3);
  dlg->rbShowProperties->setChecked(true);
  dlg->btnApplyClick();
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(form.findChild<QTabWidget*>("Ribbon")->tabText(0), "XHome") << "the language switches at once";
  // A second settings object reads the file afresh, so the values below prove that Apply wrote
  // them to disk and did not only change the form's copy.
  TQBSettings reread(dirs.UserIni());
  reread.Load(false);
  EXPECT_EQ(reread.AutoOpenFile, "/notes/my file.qbk");
  EXPECT_FALSE(reread.Tray);
  EXPECT_FALSE(reread.AutoExpand);
  EXPECT_TRUE(reread.AutoSpellCheck);
  EXPECT_EQ(reread.Language, 1);
  EXPECT_EQ(reread.CheckPeriod, 3);
  EXPECT_EQ(reread.DblClick, 2);

  // Cancel brings back the file's values.
  dlg->show();
  EXPECT_EQ(dlg->cbLanguage->currentIndex(), 1);
  EXPECT_TRUE(dlg->rbShowProperties->isChecked());
  // A change in memory that is not in the file. Cancel reloads the file, so the 2 gives way to the
  // 3 saved by Apply, and the ticked tray box is dropped as well.
  form.Settings().CheckPeriod = 2;
  dlg->cbTray->setChecked(true);
  dlg->btnCancelClick();
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(form.Settings().CheckPeriod, 3);
  EXPECT_FALSE(form.Settings().Tray);
}

TEST(TMainForm, ClosingWritesSettingsAndLayout) {
  TFolders dirs;
  dirs.WriteUserIni("; hand-written\n");
  // Adds a stored window position to the text WriteUserIni produced. It has to be there before the
  // form is built, as the form takes its geometry from it.
  WriteText(dirs.UserIni(), ReadText(dirs.UserIni()) + "[Form]\nPosLeft=40\nPosTop=50\nWidth=800\nHeight=600\n");
  {
    TMainForm form(dirs.Startup());
    EXPECT_EQ(form.size(), QSize(800, 600));
    form.findChild<QTabWidget*>("Ribbon")->setCurrentIndex(2);
    // Closing while maximised must keep the normal geometry: the file should hold State=1 along
    // with the old 800 by 600, not the size of the screen.
    form.showMaximized();
    ASSERT_TRUE(WaitFor([&] { return form.isMaximized(); }));
    form.close();
  }
  std::string ini = ReadText(dirs.UserIni());
  EXPECT_NE(ini.find("State=1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("PosLeft=40\nPosTop=50\nWidth=800\nHeight=600\n"), std::string::npos) << ini;
  // rfind with position 0 matches only at the start of the text, so this checks that the saved
  // file still begins with the same section and key order.
  EXPECT_EQ(ini.rfind("[Settings]\nCheckPeriod=0\nAutoExpand=1\n", 0), 0u) << ini;
  EXPECT_NE(ini.find("\n; hand-written\n"), std::string::npos) << ini;
  std::string layout = ReadText(dirs.AppDataDir + "/Quirebook/qbk_bar.ini");
  EXPECT_NE(layout.find("ActiveTab=2"), std::string::npos) << layout;
  // The next start comes back maximised on the remembered tab.
  TMainForm again(dirs.Startup());
  // The window is not shown here, so the maximised state and the tab must already have been set by
  // the constructor.
  EXPECT_TRUE(again.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(again.findChild<QTabWidget*>("Ribbon")->currentIndex(), 2);
}

TEST(TMainForm, RecentFilesPaneAndStartFile) {
  TFolders dirs;
  std::string a = dirs.AppDir + "a.qbk", b = dirs.AppDir + "b&c.qbk";
  WriteText(a, "x");
  WriteText(b, "x");
  // The list holds b, a file that does not exist, and a. The auto-open file is a, so it differs
  // from the first argument and the test can tell which one was taken.
  dirs.WriteUserIni("[MRU]\nCount=3\n0=" + b + "\n1=" + dirs.AppDir + "gone.qbk\n2=" + a + "\n[AutoOpen]\nFilename=" + a + "\n");
  TQBStartup startup = dirs.Startup();
  startup.Args = {b, a};
  // The start file is opened; it is no notes file, which is reported.
  QStringList startMessages;
  startup.OnShowMessage = [&](const QString& t) { startMessages << t; };
  TMainForm form(startup);
  EXPECT_EQ(form.StartFile(), b) << "the first argument wins over the auto-open file";
  EXPECT_EQ(startMessages.size(), 1);
  EXPECT_FALSE(form.ControlsEnabled());
  QStringList paths;
  // The menu holds other commands as well; only the recent-file entries carry data, namely the
  // path. Path and caption are joined with a bar so that one comparison checks both.
  for (QAction* act : form.findChild<QMenu*>("AppMenu")->actions())
    if (act->data().isValid()) paths << act->data().toString() + "|" + act->text();
  // A single & in a menu caption marks a shortcut letter, so "b&c.qbk" is shown as "b&&c.qbk"
  // while the data keeps the real path. The missing file gets no entry.
  EXPECT_EQ(paths, (QStringList{QString::fromStdString(b + "|" + dirs.AppDir + "b&&c.qbk"),
                                QString::fromStdString(a + "|" + a)}));
  TMessages msgs;
  msgs.Attach(form);
  // Removed while its entry is in the menu. The click then reports the missing file and drops it
  // from the list, leaving b alone.
  std::filesystem::remove(a);
  form.RecentFileClick(QString::fromStdString(a));
  EXPECT_EQ(msgs.Shown, QStringList{"File do not exist any more"});
  EXPECT_EQ(form.Settings().MRU.Items(), std::vector<std::string>{b});
}

TEST(TMainForm, AboutBoxAndLinks) {
  TFolders dirs;
  dirs.WriteUserIni("[Web]\nSite=site.example\nHomeSite=home.example\nMail=help@site.example\n");
  TMainForm form(dirs.Startup());
  std::vector<std::string> opened;
  // The handler is global and refers to the local list, so it has to be reset before the test
  // ends. Returning true reports the page as opened, and no browser starts.
  SetOpenWithShellHandler([&](const std::string& t) {
    opened.push_back(t);
    return true;
  });
  form.AboutForm()->show();
  EXPECT_EQ(form.AboutForm()->lblVersion->text(), "Version 1.05, 06.05.2012");
  form.AboutForm()->grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/about.png"));
  // Emits the label's signal directly instead of aiming a click at the link. The two recorded
  // addresses show that the About box uses Site and the homepage command HomeSite.
  emit form.AboutForm()->lblSite->linkActivated("http://site.example/index.html?utm_nooverride=1");
  form.barbtnHomepageClick();
  SetOpenWithShellHandler({});
  EXPECT_NE(form.AboutForm()->lblMail->text().indexOf("mailto:help@site.example"), -1);
  EXPECT_EQ(opened, (std::vector<std::string>{"http://site.example/index.html?utm_nooverride=1",
                                              "http://home.example/index.html?utm_nooverride=1"}));
}
