// QBMain: the main window of the notes program (TMainForm).
//
// The window holds the ribbon (a tabbed tool area with the application
// menu in its corner), the left page control ("Groups", "Tags", "Search
// Results"), the tag line and the editor area on the right, and a status
// bar with three panels. It owns the settings object, the language list,
// the settings dialog and the About box, the tray icon and the update
// check.
//
// What callers may rely on:
// - Creating the window runs the start-up of the program: settings
//   location (portable or per-user), settings, toolbar layout, languages,
//   recent files, the start file choice and the update check (when due,
//   in the background; the window never waits for it).
// - A command whose feature is not built into this program is shown but
//   disabled; SetControlsEnabled never enables such a command.
// - The editor's commands (clipboard, formatting, spelling, export, print,
//   page setup) act on the note editor and are enabled only while it shows
//   a note; those that change the note also need a writable body, so a
//   body that failed to load offers only copying, selecting, exporting and
//   printing. Cut and copy need a selection. The formatting commands show
//   the state at the caret (bold, alignment, list), and the font boxes
//   follow the caret's style.
// - Closing the window writes the settings (a failure is reported and the
//   window still closes); destroying it writes the toolbar layout.
// - Messages go through OnShowMessage (a message box by default).
//
// Thread safety: user-interface thread only.
#pragma once

#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QBIniFile.h"
#include "QBLangTexts.h"
#include "QBSettings.h"
#include "QBTexts.h"
#include "QBUpdater.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QSystemTrayIcon;
class QTabWidget;
class QToolButton;
class QTreeView;
class QTreeWidget;
class TQBNotesPane;
class TQBRibbon;
class TColorBox;
class TEditorSpelling;
class TFindReplaceDialog;
class TStyleBoxes;
class QComboBox;
class QFontComboBox;
class TQBTagsPages;
class TSettingsForm;
class TAboutForm;

struct TQBStartup {
  std::string AppDir;      // the program folder, with a trailing separator
  std::string AppDataDir;  // the per-user configuration folder
  std::vector<std::string> Args;  // the command line without the program name
  TQBDownloader Downloader;       // empty: HTTP through Qt's network module
  // Taken over as the window's OnShowMessage before the start-up runs.
  std::function<void(const QString&)> OnShowMessage;
};

class TMainForm : public QMainWindow {
  Q_OBJECT
public:
  explicit TMainForm(TQBStartup aStartup, QWidget* aParent = nullptr);
  ~TMainForm() override;

  void FillRecentFiles(const std::string& Text);
  void SetControlsEnabled(bool Value);
  QString GetLangText(const char* Name) const;
  // Switches the user-interface language of every window.
  void SwitchLanguage(int32_t aIndex);

  TQBSettings& Settings() { return *FSettings; }
  TQBLanguages& Languages() { return FLanguages; }
  bool IsPortable() const { return FPortable; }
  const std::string& LayoutFile() const { return FLayoutFile; }
  const std::string& StartFile() const { return FStartFile; }
  bool ControlsEnabled() const { return FControlsEnabled; }
  QAction* Command(const char* aName) const;
  TSettingsForm* SettingsForm() const { return FSettingsForm; }
  TAboutForm* AboutForm() const { return FAboutForm; }
  // The notes file, the note tree and the editor with their commands.
  TQBNotesPane* Notes() const { return FNotes; }
  TQBTagsPages* TagsPages() const { return FTagsPages; }
  const TQBTextRegistry& Texts() const { return FTexts; }
  // True while the tray icon takes the minimised window.
  bool TrayActive() const { return FTrayOn; }
  bool UpdateCheckRunning() const { return FUpdateRunning; }

  // Opens a notes file in the window (the notes pane's); false when it
  // failed (reported).
  std::function<bool(const std::string&)> OpenNotesFile;
  std::function<void(const QString&)> OnShowMessage;

  void RecentFileClick(const QString& aPath);
  void StartUpdateCheck();
  void ShowMessage(const QString& aText);

  void barbtnOptionsClick();
  void barbtnPortableClick();
  void barbtnHomepageClick();
  void barbtnAboutClick();
  void barbtnExitClick();
  void pmTagsClick();
  // The editor's commands of the ribbon and the menus.
  void barbtnExportClick();
  void barbtnPrintClick();
  void barbtnPrintPreviewClick();
  void barbtnPageSetupClick();
  void barbtnSpellCheckClick();
  void barbtnFindClick();
  void barbtnReplaceClick();
  TFindReplaceDialog* FindReplace() const { return FFindReplace; }

  // The ribbon's font boxes, in sync with the editor's caret.
  TStyleBoxes* StyleBoxes() const { return FStyleBoxes; }
  TEditorSpelling* Spelling() const { return FSpelling.get(); }

protected:
  void closeEvent(QCloseEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;

private:
  struct TCommand;
  QAction* MakeCommand(const TCommand& aCmd);
  void BuildRibbon();
  void BuildAppMenu();
  void BuildPanes();
  void BuildTreeMenu();
  void AttachSettings(TQBSettings& aSettings);
  void SetTray(bool aOn);
  void TrayClick();
  void UpdateCommands();
  void ConnectEditor();
  // The checked state of the formatting commands, from the caret.
  void UpdateFormatState();
  // The caption of the note the editor shows (empty: none).
  QString CurrentCaption() const;
  void ApplyLayout();
  void SaveLayout();

  TQBStartup FStartup;
  std::unique_ptr<TQBSettings> FSettings;
  TQBLanguages FLanguages;
  TQBTextRegistry FTexts{"TMainForm"};
  std::string FLayoutFile;
  bool FPortable = false;
  bool FControlsEnabled = false;
  bool FTrayOn = false;
  bool FUpdateRunning = false;
  std::string FStartFile;

  // What an editor command needs of the editor.
  // enTable: writable, the caret in a table; enPicture: writable, a
  // picture at the caret.
  enum TEditorNeed : uint8_t {
    enNothing, enNote, enWritable, enSelection, enWritableSelection, enUndo, enRedo, enTable, enPicture
  };
  struct TCommandState {
    QAction* Action;
    bool Available;    // the feature is built into this program
    bool NoteControl;  // follows SetControlsEnabled
    bool GroupsOnly;   // only while the "Groups" page is active
    TEditorNeed Editor;
  };
  std::map<std::string, TCommandState> FCommands;

  TQBRibbon* FRibbon = nullptr;
  QToolButton* FAppMenuButton = nullptr;
  QMenu* FAppMenu = nullptr;
  QAction* FRecentHeader = nullptr;
  QAction* FRecentEnd = nullptr;
  std::vector<QAction*> FRecentItems;
  QSplitter* FSplitter = nullptr;
  QTabWidget* FPageControl = nullptr;
  QTreeView* FInfoTree = nullptr;
  TQBNotesPane* FNotes = nullptr;
  TQBTagsPages* FTagsPages = nullptr;
  QTreeWidget* FTagsTree = nullptr;
  QTreeWidget* FSearchTree = nullptr;
  QMenu* FTreeMenu = nullptr;
  QLabel* FCategoryLabel = nullptr;
  QWidget* FEditorArea = nullptr;
  QLabel* FStatusPanels[3] = {};
  QSystemTrayIcon* FTrayIcon = nullptr;
  TSettingsForm* FSettingsForm = nullptr;
  TAboutForm* FAboutForm = nullptr;
  TQBHttpDownloader* FHttp = nullptr;
  QFontComboBox* FFontBox = nullptr;
  QComboBox* FSizeBox = nullptr;
  TColorBox* FFontColorBox = nullptr;
  TColorBox* FBackColorBox = nullptr;
  TStyleBoxes* FStyleBoxes = nullptr;
  std::unique_ptr<TEditorSpelling> FSpelling;
  TFindReplaceDialog* FFindReplace = nullptr;
};
