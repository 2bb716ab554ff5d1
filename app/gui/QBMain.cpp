/*
 * Implements the main window: a table of commands becomes named QActions, and the ribbon, the
 * menus and the editor's context menu all show those same actions. The constructor joins the notes
 * pane, the tag pages, the spelling check and the settings through callbacks, in a fixed order:
 * commands, widgets, handlers, then settings, language and start file. UpdateCommands derives what
 * is enabled from the open file, the visible tab and the editor's caret, and UpdateFormatState
 * derives what is checked. Closing keeps the note and the settings; the destructor keeps the
 * layout.
 */
#include "QBMain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextList>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <filesystem>

#include "EditorBox.h"
#include "EditorDialogs.h"
#include "NoteDialogs.h"
#include "QBAbout.h"
#include "QBCommandLine.h"
#include "QBDateText.h"
#include "QBFileUtils.h"
#include "QBIcons.h"
#include "QBNotesPane.h"
#include "QBRibbon.h"
#include "QBSearchForm.h"
#include "QBTagsPages.h"
#include "QBSettingsForm.h"
#include "QBUpdateCheck.h"
#include "SpellCheck.h"
#include "StyleBoxes.h"

// One row of the command table. Icons are theme names tried in order, and Fallback is a QStyle
// standard pixmap or -1 for none. The three flags and Editor are conditions that UpdateCommands
// joins with AND; a row that leaves Editor out gets enNothing and does not depend on the editor.
struct TMainForm::TCommand {
  const char* Name;
  const char* Caption;
  const char* Hint;
  const char* Shortcut;
  std::vector<const char*> Icons;
  int Fallback;
  bool Available;
  // Off while SetControlsEnabled(false) is in force, as it is until a notes file is open.
  bool NoteControl;
  // Needs the first tab, the one with the notes tree, to be in front.
  bool GroupsOnly;
  TEditorNeed Editor = enNothing;
};

// Creates the action and files it in FCommands under its object name, which is also the prefix of
// its text keys: barbtnNew registers "barbtnNew.Caption" and "barbtnNew.Hint". A second row of the
// same name would replace the first one's map entry, so names must stay unique.
QAction* TMainForm::MakeCommand(const TCommand& c) {
  auto* a = new QAction(this);
  a->setObjectName(QString::fromLatin1(c.Name));
  std::string name = c.Name;
  FTexts.Add(name + ".Caption", QString::fromUtf8(c.Caption), [a](const QString& t) { a->setText(t); });
  FTexts.Add(name + ".Hint", QString::fromUtf8(c.Hint), [a](const QString& t) {
    a->setToolTip(t);
    a->setStatusTip(t);
  });
  if (c.Shortcut && *c.Shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(c.Shortcut)));
  QIcon icon;
  // Names are asked for one at a time, so a null icon moves on to the next name; the standard
  // pixmap comes in after all of them have failed.
  for (const char* n : c.Icons) {
    icon = CommandIcon({n});
    if (!icon.isNull()) break;
  }
  if (icon.isNull() && c.Fallback >= 0) icon = CommandIcon({}, c.Fallback);
  a->setIcon(icon);
  FCommands[name] = {a, c.Available, c.NoteControl, c.GroupsOnly, c.Editor};
  // Adding the action to the window itself keeps its shortcut alive when no visible widget carries
  // it. Undo, for one, has no ribbon button, yet Ctrl+Z has to work.
  addAction(a);
  return a;
}

// Gives null for an unknown name. Callers here use the result directly, so a name must match its
// row in the command table letter for letter.
QAction* TMainForm::Command(const char* aName) const {
  auto it = FCommands.find(aName);
  return it == FCommands.end() ? nullptr : it->second.Action;
}

// The order of the steps matters. The ribbon and menus need the commands, the settings callbacks
// need the panes and the tray icon, and SwitchLanguage needs both dialogs and all texts
// registered.
TMainForm::TMainForm(TQBStartup aStartup, QWidget* aParent) : QMainWindow(aParent), FStartup(std::move(aStartup)) {
  // Taken over first, so that messages raised while the window is still being built go to the
  // caller's handler too.
  OnShowMessage = FStartup.OnShowMessage;
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Quirebook"));
  setWindowIcon(CommandIcon({"accessories-text-editor", "x-office-document"}, QStyle::SP_FileIcon));
  // Columns: name, caption, hint, shortcut, theme icons, fallback pixmap, Available, NoteControl,
  // GroupsOnly and, where needed, the demand on the editor. barbtnExport ends in true, true,
  // false, enNote: it needs an open file and a current note, but works from any tab.
  static const std::vector<TCommand> commands = {
      // Home / File
      {"barbtnNew", "New", "Create a new notes file", "Ctrl+N", {"document-new"}, QStyle::SP_FileIcon, true, false, false},
      {"barbtnOpen", "Open", "Open a notes file", "Ctrl+O", {"document-open"}, QStyle::SP_DialogOpenButton, true, false, false},
      // Home / Tree
      {"barbtnAdd", "Add", "Add an item below the selected item", "", {"list-add"}, -1, true, true, true},
      {"barbtnDelete", "Delete", "Delete the selected item and the items below it", "", {"list-remove", "edit-delete"}, QStyle::SP_TrashIcon, true, true, true},
      {"barbtnExport", "&Export Item...", "Export the note of the selected item to a file", "", {"document-save-as"}, QStyle::SP_DialogSaveButton, true, true, false, enNote},
      {"barbtnSearch", "Search...", "Search the item captions or the text of the notes", "", {"system-search", "edit-find"}, -1, true, true, false},
      {"barbtnPrint", "&Print...", "Print the note", "Ctrl+P", {"document-print"}, -1, true, false, false, enNote},
      {"barbtnPageSetup", "Pa&ge Setup...", "Paper, orientation and margins of the note", "", {"document-page-setup", "document-properties"}, -1, true, false, false, enWritable},
      {"barbtnPrintPreview", "P&rint Preview...", "Show the note as it will be printed", "", {"document-print-preview"}, -1, true, false, false, enNote},
      // Home / Clipboard
      {"barbtnPaste", "&Paste", "Paste from the clipboard", "Ctrl+V", {"edit-paste"}, -1, true, true, false, enWritable},
      {"barbtnCut", "Cu&t", "Cut the selection to the clipboard", "Ctrl+X", {"edit-cut"}, -1, true, false, false, enWritableSelection},
      {"barbtnCopy", "&Copy", "Copy the selection to the clipboard", "Ctrl+C", {"edit-copy"}, -1, true, false, false, enSelection},
      {"barbtnSelectAll", "Select &All", "Select the whole note", "Ctrl+A", {"edit-select-all"}, -1, true, false, false, enNote},
      // The editor's own; no ribbon button, as in the ribbon's layout.
      {"barbtnUndo", "&Undo", "Undo the last change of the note", "Ctrl+Z", {"edit-undo"}, -1, true, false, false, enUndo},
      {"barbtnRedo", "&Redo", "Redo the change undone last", "Ctrl+Y", {"edit-redo"}, -1, true, false, false, enRedo},
      // Home / Formatting
      {"barbtnBold", "&Bold", "Bold", "Ctrl+B", {"format-text-bold"}, -1, true, false, false, enWritable},
      {"barbtnItalic", "&Italic", "Italic", "Ctrl+I", {"format-text-italic"}, -1, true, false, false, enWritable},
      {"barbtnUnderline", "&Underline", "Underline", "Ctrl+U", {"format-text-underline"}, -1, true, false, false, enWritable},
      {"barbtnStrikeOut", "&Strike out", "Strike out", "", {"format-text-strikethrough"}, -1, true, false, false, enWritable},
      {"barbtnAlignLeft", "Align &Left", "Align the paragraph to the left", "", {"format-justify-left"}, -1, true, false, false, enWritable},
      {"barbtnAlignCenter", "Align &Center", "Centre the paragraph", "", {"format-justify-center"}, -1, true, false, false, enWritable},
      {"barbtnAlignRight", "Align &Right", "Align the paragraph to the right", "", {"format-justify-right"}, -1, true, false, false, enWritable},
      {"barbtnJustify", "&Justify", "Justify the paragraph", "", {"format-justify-fill"}, -1, true, false, false, enWritable},
      {"barbtnBullets", "&Bullets", "Bulleted list", "", {"format-list-unordered"}, -1, true, false, false, enWritable},
      {"barbtnNumbering", "&Numbering", "Numbered list", "", {"format-list-ordered"}, -1, true, false, false, enWritable},
      {"barbtnIncIndent", "&Increase Indent", "Increase the indent of the paragraph", "", {"format-indent-more"}, -1, true, false, false, enWritable},
      {"barbtnDecIndent", "&Decrease Indent", "Decrease the indent of the paragraph", "", {"format-indent-less"}, -1, true, false, false, enWritable},
      // Home / Editing
      {"barbtnSpellCheck", "&Spell Check", "Check the spelling of the note", "F7", {"tools-check-spelling", "accessories-dictionary"}, -1, true, false, false, enWritable},
      {"barbtnFind", "&Find...", "Find text in the note", "Ctrl+F", {"edit-find"}, -1, true, false, false, enNote},
      {"barbtnReplace", "&Replace...", "Replace text in the note", "Ctrl+H", {"edit-find-replace"}, -1, true, false, false, enWritable},
      // The editor's dialogs: the Font group and the editor's menu.
      {"barbtnFont", "&Font...", "Font of the selected text", "", {}, -1, true, false, false, enWritable},
      {"barbtnParagraph", "&Paragraph...", "Alignment, indents and spacing of the paragraph", "", {}, -1, true, false, false, enWritable},
      {"barbtnBulletsNumbering", "&Bullets and Numbering...", "List style of the paragraph", "", {}, -1, true, false, false, enWritable},
      {"barbtnObjectProps", "Object &Properties...", "Size and alignment of the selected picture", "Alt+Return", {"document-properties"}, -1, true, false, false, enPicture},
      // Insert / Insert Objects
      {"barbtnInsertTable", "&Insert Table...", "Insert a table", "", {"insert-table", "x-office-spreadsheet"}, -1, true, false, false, enWritable},
      {"barbtnInsertPicture", "&Picture...", "Insert a picture from a file", "", {"insert-image", "image-x-generic"}, -1, true, false, false, enWritable},
      {"barbtnInsertLink", "Hypertext &Link...", "Insert a hyperlink", "", {"insert-link", "emblem-symbolic-link"}, -1, true, false, false, enWritable},
      {"barbtnInsertFile", "&File...", "Insert the contents of a file", "", {"document-open", "text-x-generic"}, -1, true, false, false, enWritable},
      // Settings / Database tools
      {"barbtnCompact", "Compact Database", "Rebuild a notes file without its unused space", "", {"edit-clear", "package-x-generic"}, -1, true, false, false},
      {"barbtnEncrypt", "Encrypt Database", "Set or remove the password of the notes file", "", {"system-lock-screen", "emblem-readonly"}, -1, true, true, false},
      // Settings / Preferences
      {"barbtnOptions", "Program Options", "Change the settings of the program", "", {"preferences-system", "preferences-desktop"}, QStyle::SP_FileDialogDetailedView, true, false, false},
      {"barbtnPortable", "Portable mode", "Keep the settings beside the program from now on", "", {"drive-removable-media", "media-flash"}, QStyle::SP_DriveFDIcon, true, false, false},
      // Table Editing / Edit Table
      {"barbtnMergeCells", "&Merge Cells", "Merge the selected cells", "", {}, -1, true, false, false, enTable},
      {"barbtnSplitCells", "&Split Cells...", "Split the selected cells", "", {}, -1, true, false, false, enTable},
      {"barbtnTableProps", "Table &Properties...", "Properties of the table", "", {"document-properties"}, -1, true, false, false, enTable},
      {"barbtnInsertColumn", "Insert Column &Right", "Insert a column to the right", "", {}, -1, true, false, false, enTable},
      {"barbtnInsertRow", "Insert Row &Below", "Insert a row below", "", {}, -1, true, false, false, enTable},
      {"barbtnDeleteRows", "Delete R&ows", "Delete the selected rows", "", {}, -1, true, false, false, enTable},
      {"barbtnDeleteColumns", "Delete &Columns", "Delete the selected columns", "", {}, -1, true, false, false, enTable},
      {"barbtnBorders", "Borders", "Borders of the selected cells", "", {}, -1, true, false, false, enTable},
      {"barbtnBorderLeft", "Left border", "Left border", "", {}, -1, true, false, false, enTable},
      {"barbtnBorderRight", "Right border", "Right border", "", {}, -1, true, false, false, enTable},
      {"barbtnBorderTop", "Top border", "Top border", "", {}, -1, true, false, false, enTable},
      {"barbtnBorderBottom", "Bottom border", "Bottom border", "", {}, -1, true, false, false, enTable},
      {"barbtnBorderAll", "All borders", "All borders", "", {}, -1, true, false, false, enTable},
      {"barbtnBorderNone", "No borders", "No borders", "", {}, -1, true, false, false, enTable},
      // Help
      {"barbtnHomepage", "Homepage", "Open the home page in the web browser", "", {"go-home", "internet-web-browser"}, QStyle::SP_DirHomeIcon, true, false, false},
      {"barbtnAbout", "About", "Version and links of the program", "", {"help-about", "help-browser", "dialog-information"}, QStyle::SP_MessageBoxInformation, true, false, false},
      {"barbtnExit", "Exit", "Close the program", "", {"application-exit", "system-log-out"}, QStyle::SP_DialogCloseButton, true, false, false},
      // Tree pop-up menu
      {"pmAddItem", "Add Item", "Add an item below the selected item", "", {"list-add"}, -1, true, true, true},
      {"pmDeleteItem", "Delete Item", "Delete the selected item and the items below it", "", {"list-remove"}, -1, true, true, true},
      {"pmExportItem", "&Export Item...", "Export the note of the selected item to a file", "", {"document-save-as"}, -1, true, true, false, enNote},
      {"pmTags", "Tags", "Tags of the selected item", "", {}, -1, true, true, false},
      {"pmAttachFile", "Attach File", "Attach a file to the selected item", "", {"mail-attachment"}, -1, true, true, false},
      {"pmDetachFile", "Detach File", "Remove the attached file", "", {}, -1, true, true, false},
      {"pmCollapseAll", "Collapse All", "Collapse every item of the tree", "", {}, -1, true, false, false},
      {"pmExpandAll", "Expand All", "Expand every item of the tree", "", {}, -1, true, false, false},
      {"pmProperties", "Properties", "Caption, colour, image and attachment of the item", "", {"document-properties"}, -1, true, true, false},
  };
  // The theme has to be settled before MakeCommand looks up the first icon.
  SetupIconTheme();
  for (const TCommand& c : commands) MakeCommand(c);
  // Themes without list icons get drawn ones, so the formatting row stays
  // a row of icons.
  auto listIcon = [](bool numbered) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    QFont f = p.font();
    f.setPixelSize(5);
    p.setFont(f);
    for (int i = 0; i < 3; ++i) {
      // Three rows, 5 pixels apart: y is 2, 7 and 12. Each has a 2 by 2 bullet or a digit from 1
      // to 3 at the left and a line over x = 6 to 14, which stays inside the 16-pixel square.
      int y = 2 + i * 5;
      p.setPen(Qt::black);
      if (numbered) p.drawText(QRect(0, y - 1, 5, 6), Qt::AlignCenter, QString::number(i + 1));
      else p.fillRect(1, y + 1, 2, 2, Qt::black);
      p.fillRect(6, y + 1, 9, 1, QColor(60, 60, 60));
    }
    return QIcon(pm);
  };
  // Both list rows have -1 as their fallback, so the icon is null just when the theme knows none
  // of the names. A theme icon is kept where there is one.
  if (Command("barbtnBullets")->icon().isNull()) Command("barbtnBullets")->setIcon(listIcon(false));
  if (Command("barbtnNumbering")->icon().isNull()) Command("barbtnNumbering")->setIcon(listIcon(true));
  // The dialogs of the formatting row get drawn icons of their own, so
  // they are told apart from the buttons beside them.
  auto letterIcon = [](const QString& aText) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QFont f = p.font();
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(40, 40, 40));
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, aText);
    return QIcon(pm);
  };
  Command("barbtnFont")->setIcon(letterIcon(QStringLiteral("F")));
  Command("barbtnParagraph")->setIcon(letterIcon(QString(QChar(0x00B6))));
  Command("barbtnBulletsNumbering")->setIcon(letterIcon(QString(QChar(0x2022)) + QChar(u'1')));

  // The ribbon comes first because the application menu's button sits in its corner, and the panes
  // come before the tree menu because that menu attaches itself to the tree.
  BuildRibbon();
  BuildAppMenu();
  BuildPanes();
  BuildTreeMenu();

  FTrayIcon = new QSystemTrayIcon(windowIcon(), this);
  FTrayIcon->setToolTip(QStringLiteral("Quirebook"));
  // A double click may be reported as Trigger and DoubleClick both, depending on the platform.
  // TrayClick can run twice, as the second run ends in the same state.
  connect(FTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) TrayClick();
  });

  connect(Command("barbtnOptions"), &QAction::triggered, this, &TMainForm::barbtnOptionsClick);
  connect(Command("barbtnPortable"), &QAction::triggered, this, &TMainForm::barbtnPortableClick);
  connect(Command("barbtnHomepage"), &QAction::triggered, this, &TMainForm::barbtnHomepageClick);
  connect(Command("barbtnAbout"), &QAction::triggered, this, &TMainForm::barbtnAboutClick);
  connect(Command("barbtnExit"), &QAction::triggered, this, &TMainForm::barbtnExitClick);
  connect(Command("pmCollapseAll"), &QAction::triggered, FNotes, &TQBNotesPane::CollapseAll);
  connect(Command("pmExpandAll"), &QAction::triggered, FNotes, &TQBNotesPane::ExpandAll);
  // Add and Delete appear twice, once for the ribbon and once for the tree's menu. Both names lead
  // to the same handler, so their behaviour is changed in one place.
  struct {
    const char* Name;
    void (TQBNotesPane::*Handler)();
  } notesCommands[] = {
      {"barbtnNew", &TQBNotesPane::barbtnNewClick},         {"barbtnOpen", &TQBNotesPane::barbtnOpenClick},
      {"barbtnEncrypt", &TQBNotesPane::barbtnEncryptClick}, {"barbtnCompact", &TQBNotesPane::barbtnCompactClick},
      {"barbtnAdd", &TQBNotesPane::barbtnAddClick},         {"pmAddItem", &TQBNotesPane::barbtnAddClick},
      {"barbtnDelete", &TQBNotesPane::barbtnDeleteClick},   {"pmDeleteItem", &TQBNotesPane::barbtnDeleteClick},
      {"pmAttachFile", &TQBNotesPane::pmAttachFileClick},   {"pmDetachFile", &TQBNotesPane::pmDetachFileClick},
      {"pmProperties", &TQBNotesPane::pmPropertiesClick},
  };
  for (auto& c : notesCommands) connect(Command(c.Name), &QAction::triggered, FNotes, c.Handler);
  // The callbacks that use FSettings look it up when they run, not when they are set: the settings
  // object is made further down, and portable mode replaces it with another.
  FNotes->LangText = [this](const char* aName) { return GetLangText(aName); };
  FNotes->ShowMessage = [this](const QString& aText) { ShowMessage(aText); };
  FNotes->SetControlsEnabled = [this](bool aOn) { SetControlsEnabled(aOn); };
  FNotes->AddRecentFile = [this](const std::string& aFileName) {
    FSettings->MRU.Add(aFileName);
    FillRecentFiles(FSettings->MRU.Text());
  };
  FNotes->SetDocumentName = [this](const QString& aName) { setWindowTitle(aName + QStringLiteral(" - Quirebook")); };
  FNotes->AutoExpand = [this] { return FSettings->AutoExpand; };
  FNotes->DblClickAction = [this] { return int(FSettings->DblClick); };
  FNotes->FileSizePanel = FStatusPanels[0];
  FNotes->AttachPanel = FStatusPanels[2];
  FNotes->DetachCommand = Command("pmDetachFile");
  // UpdateCommands and FillRecentFiles read an empty OpenNotesFile as "files cannot be opened" and
  // grey out the recent files, so this is set before either fills or refreshes that list.
  OpenNotesFile = [this](const std::string& aFileName) { return FNotes->OpenNotesFile(aFileName); };
  // An ID of -1 stands for no current item, so the tag line is cleared then instead of being
  // looked up.
  FNotes->AfterSelect = [this](int64_t aID) {
    if (aID == -1) FTagsPages->ClearTagLine();
    else FTagsPages->UpdateTagLine(aID);
    // Another note, or one that turned out read-only.
    UpdateCommands();
  };
  FNotes->ShowTags = [this] { pmTagsClick(); };
  FTagsPages->OnSelectItem = [this](int64_t aID) { FNotes->Select(aID); };
  FTagsPages->OnShowMessage = [this](const QString& aText) { ShowMessage(aText); };
  connect(Command("pmTags"), &QAction::triggered, this, &TMainForm::pmTagsClick);
  connect(Command("barbtnSearch"), &QAction::triggered, FTagsPages, &TQBTagsPages::Search);
  ConnectEditor();

  // Both dialogs are made before FSettings, so their constructors must not rely on the settings.
  // They must exist before SwitchLanguage, which applies the texts of both.
  FSettingsForm = new TSettingsForm(this);
  FAboutForm = new TAboutForm(this);

  // Where the settings live.
  TQBSettingsLocation loc = ResolveSettingsLocation(FStartup.AppDir, FStartup.AppDataDir);
  FPortable = loc.Portable;
  FLayoutFile = loc.LayoutFile;
  if (!loc.FailedDir.empty()) ShowMessage(GetLangText("CantCreateDir") + QString::fromStdString(loc.FailedDir));
  // The personal word list lives beside the settings; the live check is
  // switched by the settings' Load.
  FSpelling = std::make_unique<TEditorSpelling>(
      *FNotes->Editor(), QString::fromStdString(FStartup.AppDir),
      QString::fromStdString(std::filesystem::path(loc.SettingsFile).parent_path().string()));
  FSettings = std::make_unique<TQBSettings>(loc.SettingsFile);
  // Comes between construction and Load, so that what Load restores can reach the window through
  // the callbacks. FSpelling already exists at this point, otherwise the callback for the live
  // check would skip the saved value.
  AttachSettings(*FSettings);
  FSettings->Load(true);
  // Follows Load because the right pane's share is computed from the window width, which Load may
  // just have restored.
  ApplyLayout();
  // The languages are scanned before the settings form lists them and before the saved index is
  // applied to them. "lang" is appended directly, so AppDir has to end with a path separator.
  FLanguages.Scan(FStartup.AppDir + "lang");
  FSettingsForm->FillLanguages();
  SwitchLanguage(FSettings->Language);
  FillRecentFiles(FSettings->MRU.Text());
  // Note controls stay off until a notes file is open.
  SetControlsEnabled(false);
  // The start file is opened after the controls were switched off; in the other order, controls
  // turned on by the opening would be turned off again.
  FStartFile = ChooseStartFile(ParseCommandLine(FStartup.Args), FSettings->AutoOpenFile);
  if (!FStartFile.empty() && OpenNotesFile) OpenNotesFile(FStartFile);
  // In the background: the window never waits for the check.
  if (IsUpdateCheckDue(FSettings->CheckPeriod, FSettings->CheckLast, TodayDate())) StartUpdateCheck();
}

TMainForm::~TMainForm() {
  // The ribbon and the splitter still exist here. Qt deletes the child widgets later, in the base
  // class destructor, so this is the last place where their state can be read.
  SaveLayout();
  // The tag and search pages listen to the notes file's table and the tag
  // line: they go before the notes pane and the widgets.
  delete FTagsPages;
  FTagsPages = nullptr;
}

// Turns the table of pages into ribbon pages, groups and buttons. Pages and groups register their
// captions under their own names, while the buttons take text and icon from the existing commands.
// rgFont has no items in the table; its boxes are built as a special case inside the group loop.
void TMainForm::BuildRibbon() {
  FRibbon = new TQBRibbon(this);
  FRibbon->setObjectName(QStringLiteral("Ribbon"));
  struct TGroup {
    const char* Name;
    const char* Caption;
    std::vector<std::pair<const char*, bool>> Items;  // command, large
  };
  struct TPage {
    const char* Name;
    const char* Caption;
    std::vector<TGroup> Groups;
  };
  const std::vector<TPage> pages = {
      {"rtHome", "Home",
       {{"rgFile", "File", {{"barbtnNew", true}, {"barbtnOpen", true}}},
        {"rgTree", "Tree",
         {{"barbtnAdd", true}, {"barbtnDelete", true}, {"barbtnExport", false}, {"barbtnSearch", false}, {"barbtnPrint", false}}},
        {"rgClipboard", "Clipboard", {{"barbtnPaste", true}, {"barbtnCut", false}, {"barbtnCopy", false}, {"barbtnSelectAll", false}}},
        {"rgFormatting", "Formatting",
         {{"barbtnBold", false}, {"barbtnItalic", false}, {"barbtnUnderline", false}, {"barbtnStrikeOut", false},
          {"barbtnAlignLeft", false}, {"barbtnAlignCenter", false}, {"barbtnAlignRight", false}, {"barbtnJustify", false},
          {"barbtnBullets", false}, {"barbtnNumbering", false}, {"barbtnIncIndent", false}, {"barbtnDecIndent", false},
          {"barbtnFont", false}, {"barbtnParagraph", false}, {"barbtnBulletsNumbering", false}}},
        {"rgFont", "Font", {}},
        {"rgEditing", "Editing", {{"barbtnSpellCheck", false}, {"barbtnFind", false}, {"barbtnReplace", false}}}}},
      {"rtInsert", "Insert",
       {{"rgInsertObjects", "Insert Objects",
         {{"barbtnInsertTable", true}, {"barbtnInsertPicture", true}, {"barbtnInsertLink", true},
          {"barbtnInsertFile", true}, {"barbtnObjectProps", false}}}}},
      {"rtSettings", "Settings",
       {{"rgDatabaseTools", "Database tools", {{"barbtnCompact", true}, {"barbtnEncrypt", true}}},
        {"rgPreferences", "Preferences", {{"barbtnOptions", true}, {"barbtnPortable", true}}}}},
      {"rtTableEditing", "Table Editing",
       {{"rgEditTable", "Edit Table",
         {{"barbtnMergeCells", false}, {"barbtnSplitCells", false}, {"barbtnTableProps", false},
          {"barbtnInsertColumn", false}, {"barbtnInsertRow", false}, {"barbtnDeleteRows", false},
          {"barbtnDeleteColumns", false}, {"barbtnBorders", false}}}}},
      {"rtHelp", "Help", {{"rgLinks", "Links", {{"barbtnHomepage", true}}}, {"rgHelp", "Help", {{"barbtnAbout", true}}}}},
  };
  auto* borders = new QMenu(this);
  borders->setObjectName(QStringLiteral("BordersMenu"));
  for (const char* b : {"barbtnBorderLeft", "barbtnBorderRight", "barbtnBorderTop", "barbtnBorderBottom",
                        "barbtnBorderAll", "barbtnBorderNone"})
    borders->addAction(Command(b));
  // The menu hangs on the action, so the ribbon button and the editor's context menu both offer
  // it. It must be set before the loop below, which tests menu() when it makes the button.
  Command("barbtnBorders")->setMenu(borders);

  for (const TPage& p : pages) {
    int index = FRibbon->AddPage(QString::fromLatin1(p.Name));
    // The setter remembers the tab by its index, so pages must not be moved or removed once their
    // texts are registered.
    FTexts.Add(std::string(p.Name) + ".Caption", QString::fromUtf8(p.Caption),
               [this, index](const QString& t) { FRibbon->setTabText(index, t); });
    for (const TGroup& g : p.Groups) {
      TQBRibbonGroup* group = FRibbon->AddGroup(index, QString::fromLatin1(g.Name));
      QLabel* caption = group->Caption();
      FTexts.Add(std::string(g.Name) + ".Caption", QString::fromUtf8(g.Caption),
                 [caption](const QString& t) { caption->setText(t); });
      for (const auto& [name, large] : g.Items) {
        QToolButton* b = large ? group->AddLarge(Command(name))
                               : group->AddSmall(Command(name), std::string(g.Name) == "rgFormatting");
        // The borders command has no handler of its own, so a click anywhere on its button opens
        // the menu.
        if (Command(name)->menu()) b->setPopupMode(QToolButton::InstantPopup);
        if (std::string(name) == "barbtnPrint") {
          // One button prints; its arrow offers the preview and the page.
          // The menu is the button's alone: the application menu lists
          // the three commands side by side.
          auto* more = new QMenu(b);
          more->setObjectName(QStringLiteral("PrintMenu"));
          more->addAction(Command("barbtnPrintPreview"));
          more->addAction(Command("barbtnPageSetup"));
          b->setMenu(more);
          b->setPopupMode(QToolButton::MenuButtonPopup);
        }
      }
      if (std::string(g.Name) == "rgFont") {
        // The font boxes follow the editor's caret (TStyleBoxes, once the
        // editor exists).
        FFontBox = new QFontComboBox(group);
        FFontBox->setObjectName(QStringLiteral("cbFontName"));
        // Leaves out fonts that do not support Latin text, such as many symbol fonts.
        FFontBox->setWritingSystem(QFontDatabase::Latin);
        FFontBox->setMaximumWidth(160);
        FSizeBox = new QComboBox(group);
        FSizeBox->setObjectName(QStringLiteral("cbFontSize"));
        // Sizes that are not in the list can be typed.
        FSizeBox->setEditable(true);
        FSizeBox->addItems(TStyleBoxes::SizeEntries());
        FSizeBox->setMaximumWidth(160);
        FFontColorBox = new TColorBox(false, group);
        FFontColorBox->setObjectName(QStringLiteral("cbFontColor"));
        FBackColorBox = new TColorBox(true, group);
        FBackColorBox->setObjectName(QStringLiteral("cbBackColor"));
        group->AddWidget(FFontBox, 2);
        group->AddWidget(FSizeBox, 2);
        // The two colour boxes share one holder widget, so the group treats them as a single entry
        // beside the font and size boxes.
        auto* colours = new QWidget(group);
        auto* row = new QHBoxLayout(colours);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(FFontColorBox);
        row->addWidget(FBackColorBox);
        group->AddWidget(colours, 2);
        QComboBox* font = FFontBox;
        QComboBox* size = FSizeBox;
        QComboBox* fore = FFontColorBox;
        QComboBox* back = FBackColorBox;
        FTexts.Add("cbFontName.Hint", QStringLiteral("Font"), [font](const QString& t) { font->setToolTip(t); });
        FTexts.Add("cbFontSize.Hint", QStringLiteral("Size"), [size](const QString& t) { size->setToolTip(t); });
        FTexts.Add("cbFontColor.Hint", QStringLiteral("Font color"), [fore](const QString& t) { fore->setToolTip(t); });
        FTexts.Add("cbBackColor.Hint", QStringLiteral("Background color"),
                   [back](const QString& t) { back->setToolTip(t); });
      }
    }
  }
  // The ribbon takes the place of the menu bar across the full width of the window, and
  // QMainWindow owns it from here on.
  setMenuWidget(FRibbon);
}

void TMainForm::BuildAppMenu() {
  FAppMenu = new QMenu(this);
  FAppMenu->setObjectName(QStringLiteral("AppMenu"));
  FAppMenu->addAction(Command("barbtnNew"));
  FAppMenu->addAction(Command("barbtnOpen"));
  FAppMenu->addAction(Command("barbtnPrint"));
  FAppMenu->addAction(Command("barbtnPrintPreview"));
  FAppMenu->addAction(Command("barbtnPageSetup"));
  FAppMenu->addSeparator();
  FAppMenu->addAction(Command("barbtnOptions"));
  // FRecentHeader and FRecentEnd are fixed marks: FillRecentFiles puts its entries between them
  // and removes only those entries, so the rest of the menu survives each refill.
  FRecentHeader = FAppMenu->addSection(QString());
  FTexts.Add("RecentFiles.Caption", QStringLiteral("Recent Documents"),
             [this](const QString& t) { FRecentHeader->setText(t); });
  FRecentEnd = FAppMenu->addSeparator();
  FAppMenu->addAction(Command("barbtnExit"));

  FAppMenuButton = new QToolButton(FRibbon);
  FAppMenuButton->setObjectName(QStringLiteral("AppMenuButton"));
  FAppMenuButton->setMenu(FAppMenu);
  FAppMenuButton->setPopupMode(QToolButton::InstantPopup);
  FAppMenuButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  FAppMenuButton->setIcon(windowIcon());
  FAppMenuButton->setAutoRaise(true);
  FTexts.Add("AppMenuButton.Caption", QStringLiteral("File"), [this](const QString& t) { FAppMenuButton->setText(t); });
  FTexts.Add("AppMenuButton.Hint", QStringLiteral("Files, options and recent documents"),
             [this](const QString& t) { FAppMenuButton->setToolTip(t); });
  FRibbon->setCornerWidget(FAppMenuButton, Qt::TopLeftCorner);
}

// Places the tabs at the left, the tag line and the editor at the right and three panels in the
// status bar. The notes tree and the editor area come from FNotes and are given new parents here,
// while FNotes goes on working with them.
void TMainForm::BuildPanes() {
  FSplitter = new QSplitter(Qt::Horizontal, this);
  FSplitter->setObjectName(QStringLiteral("Splitter"));

  FPageControl = new QTabWidget(FSplitter);
  FPageControl->setObjectName(QStringLiteral("PageControl"));
  auto makeTree = [this](const char* name, bool header) {
    auto* t = new QTreeWidget(FPageControl);
    t->setObjectName(QString::fromLatin1(name));
    t->setColumnCount(1);
    t->setHeaderHidden(!header);
    t->header()->setStretchLastSection(true);
    return t;
  };
  FNotes = new TQBNotesPane(this);
  FInfoTree = FNotes->TreeView();
  FInfoTree->setParent(FPageControl);
  FTagsTree = makeTree("TagsTree", true);
  FSearchTree = makeTree("SearchTree", true);
  // The order of the tabs is used by number: UpdateCommands takes index 0 for the notes tree, and
  // index 2 is disabled below. The captions are empty because the text setters registered further
  // down fill them.
  FPageControl->addTab(FInfoTree, QString());
  FPageControl->addTab(FTagsTree, QString());
  FPageControl->addTab(FSearchTree, QString());
  // Nothing to show before the first search.
  FPageControl->setTabEnabled(2, false);
  const char* pageNames[] = {"tsGroups", "tsTags", "tsSearchResults"};
  const char* pageCaptions[] = {"Groups", "Tags", "Search Results"};
  for (int i = 0; i < 3; ++i)
    FTexts.Add(std::string(pageNames[i]) + ".Caption", QString::fromLatin1(pageCaptions[i]),
               [this, i](const QString& t) { FPageControl->setTabText(i, t); });
  for (QTreeWidget* t : {FTagsTree, FSearchTree}) {
    QTreeWidget* tree = t;
    FTexts.Add(tree->objectName().toStdString() + ".ColumnName", QStringLiteral("Name"),
               [tree](const QString& s) { tree->setHeaderLabels({s}); });
  }
  // Commands marked GroupsOnly change with the tab. The connection follows the addTab calls
  // because adding the first tab already emits currentChanged.
  connect(FPageControl, &QTabWidget::currentChanged, this, [this] { UpdateCommands(); });

  auto* right = new QWidget(FSplitter);
  auto* column = new QVBoxLayout(right);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* tagLine = new TQBTagLineLabel(right);
  FCategoryLabel = tagLine;
  FCategoryLabel->setObjectName(QStringLiteral("CategoryLabel"));
  FCategoryLabel->setTextFormat(Qt::RichText);
  // Reserves one line of text plus 6 pixels, so the editor below does not jump when the tag line
  // changes between empty and filled.
  FCategoryLabel->setMinimumHeight(FCategoryLabel->fontMetrics().height() + 6);
  FCategoryLabel->setFrameShape(QFrame::StyledPanel);
  column->addWidget(FCategoryLabel);
  // Works on the notes pane's file and on widgets made above, so it can be created only after
  // FNotes, both trees and the tag line.
  FTagsPages = new TQBTagsPages(FNotes->File(), *FPageControl, *FTagsTree, *FSearchTree, *tagLine, this);
  FEditorArea = FNotes->EditorArea();
  FEditorArea->setParent(right);
  FEditorArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  column->addWidget(FEditorArea, 1);

  FSplitter->addWidget(FPageControl);
  FSplitter->addWidget(right);
  // With factors 0 and 1 the right side takes up the change when the window is resized, and the
  // tree side keeps its width.
  FSplitter->setStretchFactor(0, 0);
  FSplitter->setStretchFactor(1, 1);
  // These are starting widths. ApplyLayout sets the sizes again from the layout file, with the
  // same 260 as its default for the left pane.
  FSplitter->setSizes({260, 690});
  setCentralWidget(FSplitter);

  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar"));
  // The width is shared 2:1:2, so in a bar about 1000 pixels wide the panels get roughly 400, 200
  // and 400.
  const int stretch[3] = {2, 1, 2};
  for (int i = 0; i < 3; ++i) {
    FStatusPanels[i] = new QLabel(bar);
    FStatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i + 1));
    FStatusPanels[i]->setFrameShape(QFrame::StyledPanel);
    FStatusPanels[i]->setMinimumWidth(120);
    // As permanent widgets the panels are not covered by the temporary messages that the commands'
    // status tips show.
    bar->addPermanentWidget(FStatusPanels[i], stretch[i]);
  }
}

void TMainForm::BuildTreeMenu() {
  FTreeMenu = new QMenu(this);
  FTreeMenu->setObjectName(QStringLiteral("TreePopupMenu"));
  for (const char* n : {"pmAddItem", "pmDeleteItem", "pmExportItem", "pmTags", "pmAttachFile", "pmDetachFile",
                        "pmCollapseAll", "pmExpandAll", "pmProperties"})
    FTreeMenu->addAction(Command(n));
  // Hidden from the start; the notes pane receives this same action as its DetachCommand.
  Command("pmDetachFile")->setVisible(false);
  FInfoTree->setContextMenuPolicy(Qt::CustomContextMenu);
  // For a scroll area such as the tree the point is given in viewport coordinates. Mapping it from
  // the tree itself would shift the menu by the frame and any header.
  connect(FInfoTree, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { FTreeMenu->popup(FInfoTree->viewport()->mapToGlobal(p)); });
}

// Gives a settings object its access to the window. It runs for the object made at start-up and
// again for the one made by portable mode, both times before Load, so that loaded values take
// effect at once.
void TMainForm::AttachSettings(TQBSettings& s) {
  s.OnRestorePlacement = [this](const TQBWindowPlacement& p) {
    // The maximised state is dropped first, so that move and resize set the normal bounds.
    // Maximising afterwards leaves those as the bounds the window returns to.
    setWindowState(windowState() & ~Qt::WindowMaximized);
    move(p.Left, p.Top);
    // A lower limit keeps a tiny or zero stored size usable: 0 by 0 becomes 200 by 150.
    resize(std::max(p.Width, 200), std::max(p.Height, 150));
    // Only the maximised state is brought back. A placement stored as minimised opens as a normal
    // window.
    if (p.State == wsMaximized) setWindowState(windowState() | Qt::WindowMaximized);
  };
  // The bounds are filled in for a normal window alone. In the other two states they keep the
  // defaults of TQBWindowPlacement, so the receiver has to look at State before it uses them.
  s.OnQueryPlacement = [this] {
    TQBWindowPlacement p;
    // A window hidden in the notification area counts as minimised, since hiding it there is how
    // this program minimises while FTrayOn is set.
    if (isMinimized() || (FTrayOn && isHidden())) {
      p.State = wsMinimized;
    } else if (isMaximized()) {
      p.State = wsMaximized;
    } else {
      p.State = wsNormal;
      p.Left = pos().x();
      p.Top = pos().y();
      p.Width = width();
      p.Height = height();
    }
    return p;
  };
  s.OnTrayChanged = [this](bool on) { SetTray(on); };
  s.OnAutoSpellCheckChanged = [this](bool on) {
    if (FSpelling) FSpelling->SetLive(on);
  };
}

void TMainForm::SetTray(bool aOn) {
  // Without a notification area the window is never hidden: minimising
  // then behaves as usual.
  FTrayOn = aOn && QSystemTrayIcon::isSystemTrayAvailable();
  if (!FTrayOn) {
    FTrayIcon->hide();
    // Switching the tray off while the window is hidden there would leave no way to reach it, so
    // it returns as an ordinary minimised window. The isMinimized test keeps a window that has
    // simply not been shown yet from appearing.
    if (isHidden() && isMinimized()) showMinimized();
  }
}

// The window must be visible again before raise and activateWindow can act on it. The icon then
// goes, because it stands for the window only while that is minimised.
void TMainForm::TrayClick() {
  showNormal();
  raise();
  activateWindow();
  FTrayIcon->hide();
}

void TMainForm::changeEvent(QEvent* aEvent) {
  QMainWindow::changeEvent(aEvent);
  if (aEvent->type() != QEvent::WindowStateChange) return;
  if (isMinimized() && FTrayOn) {
    FTrayIcon->show();
    // Hiding waits for the next turn of the event loop, so the window is not hidden in the middle
    // of its own state change. Both conditions are tested again because the window may have been
    // restored, or the tray switched off, in between.
    QTimer::singleShot(0, this, [this] {
      if (isMinimized() && FTrayOn) hide();
    });
  } else if (!isMinimized()) {
    FTrayIcon->hide();
    raise();
  }
}

// Recomputes every command from the present state and not from what has changed, so any signal may
// call it. The null checks allow a call before the panes are built, but the commands must already
// exist, as barbtnPortable is used without a check.
void TMainForm::UpdateCommands() {
  bool groups = FPageControl && FPageControl->currentIndex() == 0;
  TEditorBox* editor = FNotes ? FNotes->Editor() : nullptr;
  // True when an item is current and the editor is enabled. The flags and cases that touch the
  // editor all test this first, directly or through writable, so a null editor is not
  // dereferenced.
  const bool note = editor && FNotes->CurrentID() != -1 && editor->isEnabled();
  const bool writable = note && !editor->isReadOnly();
  const bool selection = note && editor->textCursor().hasSelection();
  // Example: in a read-only note with text selected, note and selection are true and writable is
  // false. Copy (enSelection) is then allowed, while Cut (enWritableSelection) and Bold
  // (enWritable) are not.
  auto editorAllows = [&](TEditorNeed aNeed) {
    switch (aNeed) {
      case enNothing: return true;
      case enNote: return note;
      case enWritable: return writable;
      case enSelection: return selection;
      case enWritableSelection: return writable && selection;
      case enUndo: return writable && editor->document()->isUndoAvailable();
      case enRedo: return writable && editor->document()->isRedoAvailable();
      case enTable: return writable && editor->CurrentTable();
      case enPicture: return writable && editor->PictureAtCaret();
    }
    return false;
  };
  for (auto& [name, c] : FCommands) {
    // All conditions must hold. With a file open but the Tags tab in front, barbtnAdd passes
    // Available and NoteControl, fails GroupsOnly and is disabled.
    bool on = c.Available && (!c.NoteControl || FControlsEnabled) && (!c.GroupsOnly || groups) && editorAllows(c.Editor);
    c.Action->setEnabled(on);
  }
  for (QWidget* box : std::initializer_list<QWidget*>{FFontBox, FSizeBox, FFontColorBox, FBackColorBox})
    if (box) box->setEnabled(writable);
  // The dialog is made late in ConnectEditor, after some of the signals that lead here are already
  // connected, so it can still be null.
  if (FFindReplace) FFindReplace->UpdateButtons();
  // The open/new ways of the application menu need the notes-file commands.
  for (QAction* a : FRecentItems) a->setEnabled(bool(OpenNotesFile));
  // Must follow the loop. This command's row has no condition for portable mode, so the loop would
  // switch it on again.
  Command("barbtnPortable")->setEnabled(!FPortable);
}

// Binds the commands that work on the note to the editor, its dialogs or this form's handlers. It
// needs the font boxes from BuildRibbon and the editor from BuildPanes, so it runs after both.
void TMainForm::ConnectEditor() {
  TEditorBox* editor = FNotes->Editor();
  FStyleBoxes = new TStyleBoxes(editor, FFontBox, FSizeBox, FFontColorBox, FBackColorBox, this);
  struct {
    const char* Name;
    // Receives the action's new checked state. Bold, italic, underline and strike out apply it as
    // the value to set; the other commands ignore it.
    std::function<void(bool aChecked)> Run;
  } commands[] = {
      {"barbtnCut", [editor](bool) { editor->cut(); }},
      {"barbtnCopy", [editor](bool) { editor->copy(); }},
      {"barbtnPaste", [editor](bool) { editor->paste(); }},
      {"barbtnSelectAll", [editor](bool) { editor->selectAll(); }},
      {"barbtnUndo", [editor](bool) { editor->undo(); }},
      {"barbtnRedo", [editor](bool) { editor->redo(); }},
      {"barbtnBold", [editor](bool on) { editor->SetBold(on); }},
      {"barbtnItalic", [editor](bool on) { editor->SetItalic(on); }},
      {"barbtnUnderline", [editor](bool on) { editor->SetUnderline(on); }},
      {"barbtnStrikeOut", [editor](bool on) { editor->SetStrikeOut(on); }},
      {"barbtnAlignLeft", [editor](bool) { editor->SetParagraphAlignment(rvaLeft); }},
      {"barbtnAlignCenter", [editor](bool) { editor->SetParagraphAlignment(rvaCenter); }},
      {"barbtnAlignRight", [editor](bool) { editor->SetParagraphAlignment(rvaRight); }},
      {"barbtnJustify", [editor](bool) { editor->SetParagraphAlignment(rvaJustify); }},
      {"barbtnBullets", [editor](bool) { editor->ToggleBullets(); }},
      {"barbtnNumbering", [editor](bool) { editor->ToggleNumbering(); }},
      {"barbtnIncIndent", [editor](bool) { editor->IncreaseIndent(); }},
      {"barbtnDecIndent", [editor](bool) { editor->DecreaseIndent(); }},
      {"barbtnSpellCheck", [this](bool) { barbtnSpellCheckClick(); }},
      {"barbtnExport", [this](bool) { barbtnExportClick(); }},
      {"pmExportItem", [this](bool) { barbtnExportClick(); }},
      {"barbtnPrint", [this](bool) { barbtnPrintClick(); }},
      {"barbtnPrintPreview", [this](bool) { barbtnPrintPreviewClick(); }},
      {"barbtnPageSetup", [this](bool) { barbtnPageSetupClick(); }},
      {"barbtnFind", [this](bool) { barbtnFindClick(); }},
      {"barbtnReplace", [this](bool) { barbtnReplaceClick(); }},
      {"barbtnInsertTable", [this, editor](bool) { EditorDialogs::InsertTable(this, *editor); }},
      {"barbtnInsertPicture", [this, editor](bool) { EditorDialogs::InsertPicture(this, *editor); }},
      {"barbtnInsertLink", [this, editor](bool) { EditorDialogs::InsertHyperlink(this, *editor); }},
      {"barbtnInsertFile", [this, editor](bool) { EditorDialogs::InsertFile(this, *editor); }},
      {"barbtnFont", [this, editor](bool) { EditorDialogs::Font(this, *editor); }},
      {"barbtnParagraph", [this, editor](bool) { EditorDialogs::Paragraph(this, *editor); }},
      {"barbtnBulletsNumbering", [this, editor](bool) { EditorDialogs::BulletsAndNumbering(this, *editor); }},
      {"barbtnObjectProps", [this, editor](bool) { EditorDialogs::ObjectProperties(this, *editor); }},
      {"barbtnMergeCells", [editor](bool) { editor->MergeCells(); }},
      {"barbtnSplitCells", [this, editor](bool) { EditorDialogs::SplitCells(this, *editor); }},
      {"barbtnTableProps", [this, editor](bool) { EditorDialogs::TableProperties(this, *editor); }},
      {"barbtnInsertColumn", [editor](bool) { editor->InsertColumnRight(); }},
      {"barbtnInsertRow", [editor](bool) { editor->InsertRowBelow(); }},
      {"barbtnDeleteRows", [editor](bool) { editor->DeleteRows(); }},
      {"barbtnDeleteColumns", [editor](bool) { editor->DeleteColumns(); }},
      {"barbtnBorderLeft", [editor](bool) { editor->SetCellBorders(TEditorBox::cbLeft); }},
      {"barbtnBorderRight", [editor](bool) { editor->SetCellBorders(TEditorBox::cbRight); }},
      {"barbtnBorderTop", [editor](bool) { editor->SetCellBorders(TEditorBox::cbTop); }},
      {"barbtnBorderBottom", [editor](bool) { editor->SetCellBorders(TEditorBox::cbBottom); }},
      {"barbtnBorderAll", [editor](bool) { editor->SetCellBorders(TEditorBox::cbAll); }},
      {"barbtnBorderNone", [editor](bool) { editor->SetCellBorders(TEditorBox::cbNone); }},
  };
  for (auto& c : commands) {
    QAction* a = Command(c.Name);
    // Run is copied into the handler because the local table is gone once this method returns.
    connect(a, &QAction::triggered, this, [this, run = c.Run](bool aChecked) {
      run(aChecked);
      // The command changed the caret's format or the selection.
      UpdateFormatState();
      UpdateCommands();
    });
  }
  // The formatting commands show the caret's state; alignment is one of four.
  for (const char* n : {"barbtnBold", "barbtnItalic", "barbtnUnderline", "barbtnStrikeOut", "barbtnAlignLeft",
                        "barbtnAlignCenter", "barbtnAlignRight", "barbtnJustify", "barbtnBullets", "barbtnNumbering"})
    Command(n)->setCheckable(true);
  // An action group is exclusive by default: checking one alignment clears the other three.
  // UpdateFormatState depends on this, since it checks the current one and does not clear the
  // rest.
  auto* alignment = new QActionGroup(this);
  for (const char* n : {"barbtnAlignLeft", "barbtnAlignCenter", "barbtnAlignRight", "barbtnJustify"})
    alignment->addAction(Command(n));
  connect(editor, &QTextEdit::currentCharFormatChanged, this, [this] { UpdateFormatState(); });
  // The table and picture commands follow the caret.
  connect(editor, &QTextEdit::cursorPositionChanged, this, [this] {
    UpdateFormatState();
    UpdateCommands();
  });
  // Return is the main key and Enter the one on the number pad. setShortcuts replaces the shortcut
  // from the command table, which is why Alt+Return is named again here.
  Command("barbtnObjectProps")->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_Return), QKeySequence(Qt::ALT | Qt::Key_Enter)});
  FFindReplace = new TFindReplaceDialog(*editor, this);
  // The editor's menu: Qt's own, then the dialogs and the table's commands.
  editor->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(editor, &QWidget::customContextMenuRequested, this, [this, editor](const QPoint& aAt) {
    // Each call creates a new menu that belongs to the caller. popup returns at once, so the menu
    // cannot be deleted here and frees itself on closing; the shared commands survive because the
    // form is their parent.
    QMenu* menu = editor->createStandardContextMenu(aAt);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    for (const char* n : {"barbtnFont", "barbtnParagraph", "barbtnBulletsNumbering", "barbtnObjectProps",
                          "barbtnInsertLink"})
      menu->addAction(Command(n));
    // The table commands are offered only where the caret is in a table; elsewhere the menu leaves
    // them out instead of showing them greyed.
    if (editor->CurrentTable()) {
      menu->addSeparator();
      for (const char* n : {"barbtnMergeCells", "barbtnSplitCells", "barbtnInsertColumn", "barbtnInsertRow",
                            "barbtnDeleteRows", "barbtnDeleteColumns", "barbtnBorders", "barbtnTableProps"})
        menu->addAction(Command(n));
    }
    menu->popup(editor->viewport()->mapToGlobal(aAt));
  });
  // Copy, undo and redo can become available or unavailable without a move of the caret, so
  // cursorPositionChanged alone would miss some changes.
  connect(editor, &QTextEdit::copyAvailable, this, [this] { UpdateCommands(); });
  connect(editor, &QTextEdit::undoAvailable, this, [this] { UpdateCommands(); });
  connect(editor, &QTextEdit::redoAvailable, this, [this] { UpdateCommands(); });
  UpdateFormatState();
}

// Shows the format at the caret in the checkable commands. setChecked emits toggled but not
// triggered, and the commands are connected to triggered, so updating the buttons does not run a
// command and change the note.
void TMainForm::UpdateFormatState() {
  TEditorBox* editor = FNotes->Editor();
  const QTextCharFormat f = editor->currentCharFormat();
  // Weights above Bold count as bold too, so a heavier font also shows the button pressed.
  Command("barbtnBold")->setChecked(f.fontWeight() >= QFont::Bold);
  Command("barbtnItalic")->setChecked(f.fontItalic());
  Command("barbtnUnderline")->setChecked(f.fontUnderline());
  Command("barbtnStrikeOut")->setChecked(f.fontStrikeOut());
  // The mask drops the vertical flags. When none of the three flags tested below is set, the
  // paragraph counts as left-aligned, which also covers an empty value.
  const Qt::Alignment align = editor->alignment() & Qt::AlignHorizontal_Mask;
  const char* current = (align & Qt::AlignHCenter)   ? "barbtnAlignCenter"
                        : (align & Qt::AlignRight)   ? "barbtnAlignRight"
                        : (align & Qt::AlignJustify) ? "barbtnJustify"
                                                     : "barbtnAlignLeft";
  Command(current)->setChecked(true);
  const QTextList* list = editor->textCursor().currentList();
  // Outside a list the style is undefined, which clears both buttons. A list in another style,
  // such as circles or Roman numerals, clears them as well.
  const QTextListFormat::Style style = list ? list->format().style() : QTextListFormat::ListStyleUndefined;
  Command("barbtnBullets")->setChecked(style == QTextListFormat::ListDisc);
  Command("barbtnNumbering")->setChecked(style == QTextListFormat::ListDecimal);
}

// Empty when no item is current or when the tree does not hold the ID. Contains is tested before
// Item, so Item is asked only for an ID that is present.
QString TMainForm::CurrentCaption() const {
  const int64_t id = FNotes->CurrentID();
  return id != -1 && FNotes->Tree().Contains(id) ? QString::fromStdU16String(FNotes->Tree().Item(id).Name) : QString();
}

// This handler and the ones after it test the current item themselves, although UpdateCommands
// disables their commands without a note. A direct call with nothing selected therefore does
// nothing.
void TMainForm::barbtnExportClick() {
  if (FNotes->CurrentID() == -1) return;
  TExportItemDialog::Run(this, FNotes->Editor()->Document(), CurrentCaption());
}

void TMainForm::barbtnPrintClick() {
  if (FNotes->CurrentID() != -1) TNotePrintDialogs::Print(*FNotes->Editor());
}

void TMainForm::barbtnPrintPreviewClick() {
  if (FNotes->CurrentID() != -1) TNotePrintDialogs::PrintPreview(*FNotes->Editor());
}

void TMainForm::barbtnPageSetupClick() {
  // Page setup belongs to the note and counts as a change to it, so a read-only note is refused,
  // in line with enWritable in the command table.
  if (FNotes->CurrentID() != -1 && !FNotes->Editor()->isReadOnly()) TNotePrintDialogs::PageSetup(*FNotes->Editor());
}

void TMainForm::barbtnFindClick() {
  if (FNotes->CurrentID() != -1) FFindReplace->Open(false);
}

void TMainForm::barbtnReplaceClick() {
  // Replacing changes the text and needs a writable note, while Find above is content with any
  // current note.
  if (FNotes->CurrentID() != -1 && !FNotes->Editor()->isReadOnly()) FFindReplace->Open(true);
}

void TMainForm::barbtnSpellCheckClick() {
  if (FNotes->CurrentID() != -1 && !FNotes->Editor()->isReadOnly()) FSpelling->CheckNow();
}

// The switch for "a notes file is open", which the notes pane also reaches through its callback.
// FControlsEnabled is set before UpdateCommands reads it. Disabling the page control disables
// everything inside it, so the search tree needs no call of its own.
void TMainForm::SetControlsEnabled(bool Value) {
  FControlsEnabled = Value;
  FInfoTree->setEnabled(Value);
  FTagsTree->setEnabled(Value);
  FPageControl->setEnabled(Value);
  UpdateCommands();
}

// Rebuilds the recent files of the application menu from Text, which holds one path per line. The
// order of the lines becomes the order in the menu.
void TMainForm::FillRecentFiles(const std::string& Text) {
  // The old actions go through deleteLater and not delete, because this can run inside the
  // triggered signal of one of them, by way of RecentFileClick.
  for (QAction* a : FRecentItems) {
    FAppMenu->removeAction(a);
    a->deleteLater();
  }
  FRecentItems.clear();
  size_t p = 0;
  while (p < Text.size()) {
    // Without a further line break the rest of the text is the last line. "a\n\nb" gives "a" at p
    // = 0, an empty line at 2 that is skipped, and "b" at 3, after which p reaches the size 4 and
    // the loop ends.
    size_t e = Text.find('\n', p);
    std::string line = Text.substr(p, e == std::string::npos ? std::string::npos : e - p);
    p = e == std::string::npos ? Text.size() : e + 1;
    if (line.empty()) continue;
    QString path = QString::fromStdString(line);
    // The text is a path, never a shortcut: '&' stays a character.
    auto* a = new QAction(QString(path).replace(QLatin1Char('&'), QLatin1String("&&")), FAppMenu);
    a->setData(path);
    a->setToolTip(path);
    connect(a, &QAction::triggered, this, [this, path] { RecentFileClick(path); });
    // Inserting before the closing separator puts each entry below the one added before it.
    FAppMenu->insertAction(FRecentEnd, a);
    FRecentItems.push_back(a);
  }
  // A heading with nothing under it is hidden.
  FRecentHeader->setVisible(!FRecentItems.empty());
  for (QAction* a : FRecentItems) a->setEnabled(bool(OpenNotesFile));
}

// A file that exists but fails to open keeps its place in the list, and no message is added here.
// The list is cleaned up and the user told only when the path is gone.
void TMainForm::RecentFileClick(const QString& aPath) {
  std::string path = aPath.toStdString();
  if (FileExists(path)) {
    if (!OpenNotesFile || !OpenNotesFile(path)) return;
    FSettings->MRU.Add(path);
    FillRecentFiles(FSettings->MRU.Text());
    return;
  }
  FSettings->MRU.RemoveInvalid();
  FillRecentFiles(FSettings->MRU.Text());
  ShowMessage(GetLangText("FileDontExist"));
}

QString TMainForm::GetLangText(const char* Name) const { return QString::fromStdString(FLanguages.GetLangText(Name)); }

// FLanguages changes first, then the three text registries take their texts from it. Another
// dialog with a registry of its own has to be added here, or it would stay in the old language.
void TMainForm::SwitchLanguage(int32_t aIndex) {
  FLanguages.Switch(aIndex);
  FTexts.Apply(FLanguages);
  FSettingsForm->Texts().Apply(FLanguages);
  FAboutForm->Texts().Apply(FLanguages);
}

// A handler, when set, replaces the message box completely, so nothing then waits for a click.
void TMainForm::ShowMessage(const QString& aText) {
  if (OnShowMessage) {
    OnShowMessage(aText);
    return;
  }
  QMessageBox::information(this, QStringLiteral("Quirebook"), aText);
}

// Starts the check and returns; the result arrives in finish. Without a URL finish runs at once as
// a failure, a Downloader given at start-up takes the place of the network, and otherwise the
// built-in HTTP downloader is used.
void TMainForm::StartUpdateCheck() {
  // Date and site are fixed at the start, so a check that ends after midnight or after a change of
  // settings is recorded and reported for the values it began with.
  const double today = TodayDate();
  const std::string site = FSettings->Site;
  std::string url = VersionFileUrl(site);
  FUpdateRunning = true;
  // The download may outlast the window. QPointer becomes null when the form is destroyed, and
  // finish then returns without touching it.
  QPointer<TMainForm> self(this);
  auto finish = [self, today, site](bool ok, const std::string& text) {
    if (!self) return;
    self->FUpdateRunning = false;
    // A failed download reads as this version's own file: nothing to say.
    std::string file = ok ? text : std::string("[Version]\nCurrent=") + kQBVersionText;
    if (EvaluateVersionFile(file) == uoNewer) self->ShowMessage(QString::fromStdString(NewVersionMessage(site)));
    // Stored after a failed download too, so the next attempt waits until the check is due again.
    self->FSettings->CheckLast = today;
  };
  if (url.empty()) {
    finish(false, {});
    return;
  }
  if (FStartup.Downloader) {
    FStartup.Downloader(url, finish);
    return;
  }
  // Made on first use and kept, so later checks share one downloader.
  if (!FHttp) FHttp = new TQBHttpDownloader(this, kQBUpdateTimeoutMs, kQBVersionFileLimit);
  FHttp->Get(url, finish);
}

void TMainForm::barbtnOptionsClick() { FSettingsForm->open(); }

// Saves the settings, copies their file beside the program and loads a second settings object from
// the copy. FSettings is replaced only after every step that may throw has succeeded; until then
// the old object stays in use.
void TMainForm::barbtnPortableClick() {
  if (FPortable) return;
  try {
    // Saved before the copy, so that changes not yet on disk are part of it.
    FSettings->Save();
    const std::string target = FStartup.AppDir + "qbk.ini";
    // The copy comes first: if it fails, the settings in use stay as they are.
    CopyFileTo(FSettings->Filename, target);
    auto fresh = std::make_unique<TQBSettings>(target);
    // The new object needs the same callbacks as the first, and before Load, so that its values
    // reach the window.
    AttachSettings(*fresh);
    fresh->Load(true);
    // The old settings object is destroyed here, so a reference to it must not be held across this
    // call.
    FSettings = std::move(fresh);
  } catch (const std::exception& e) {
    ShowMessage(QString::fromStdString(e.what()));
    return;
  }
  FPortable = true;
  UpdateCommands();
}

void TMainForm::barbtnHomepageClick() {
  const std::string& home = FSettings->HomeSite;
  // The || stops at a setting that fails IsHostName, so such a value does not reach the shell.
  // That case and a failed launch share one message.
  if (!IsHostName(home) || !OpenWithShell("http://" + home + "/index.html?utm_nooverride=1"))
    ShowMessage(QStringLiteral("Cannot open the home page http://%1").arg(QString::fromStdString(home)));
}

void TMainForm::barbtnAboutClick() { FAboutForm->open(); }

void TMainForm::barbtnExitClick() { close(); }

// Also called through the notes pane's ShowTags callback, where the enabled state of the command
// offers no protection, hence the test for a current item.
void TMainForm::pmTagsClick() {
  if (FNotes->CurrentID() != -1) FTagsPages->ShowTagManager(FNotes->CurrentID());
}

void TMainForm::closeEvent(QCloseEvent* aEvent) {
  // The note being edited is kept first; a failure has been reported.
  FNotes->PostEditing();
  FTagsPages->Close();
  // A failed save is reported but does not hold the window open: the event is accepted either way.
  try {
    FSettings->Save();
  } catch (const std::exception& e) {
    ShowMessage(QString::fromStdString(e.what()));
  }
  aEvent->accept();
}

// Restores the active ribbon tab and the width of the left pane. A missing value takes its
// default, and one out of range is ignored, so an unusable layout file leaves the window as it was
// built.
void TMainForm::ApplyLayout() {
  TQBIniFile layout(FLayoutFile);
  layout.Reload();
  int tab = layout.ReadInteger("Ribbon", "ActiveTab", 0);
  if (tab >= 0 && tab < FRibbon->count()) FRibbon->setCurrentIndex(tab);
  int left = layout.ReadInteger("Panes", "Left", 260);
  // A window 1000 wide with Left at 260 asks for 260 and 740. At 500 the remainder of 240 is
  // raised to 300, and QSplitter fits the pair into the space it has.
  if (left >= 80 && left <= 2000) FSplitter->setSizes({left, std::max(300, width() - left)});
}

void TMainForm::SaveLayout() {
  TQBIniFile layout(FLayoutFile);
  layout.Reload();
  layout.WriteInteger("Ribbon", "ActiveTab", FRibbon->currentIndex());
  QList<int> sizes = FSplitter->sizes();
  // A left pane dragged shut reports 0. That is not written, so the pane does not come back closed
  // at the next start.
  if (!sizes.isEmpty() && sizes[0] > 0) layout.WriteInteger("Panes", "Left", sizes[0]);
  try {
    layout.UpdateFile();
  } catch (const EQBFileError&) {
    // The window is going away; a layout that cannot be kept is not worth a message.
  }
}
