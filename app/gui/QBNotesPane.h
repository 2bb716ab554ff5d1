// QBNotesPane: the notes side of the main window: the open notes file, the
// note tree view, the note editor and the commands on them (New, Open,
// Encrypt Database, Compact Database, Add, Delete, Attach File, Detach
// File, Properties, Collapse All, Expand All), the password, encryption
// and properties dialogs, and the status panels for the file size and the
// attached file.
//
// What callers may rely on:
// - The note being edited is posted before the selection moves, before
//   any file is opened, created, encrypted or compacted, on Ctrl+S and by
//   PostEditing (the window calls it when it closes). A post that fails is
//   reported and the command stops, so the edit is not lost.
// - A body that is not readable RVF is shown read-only with a notice and
//   never written back.
// - Every question and file choice goes through the replaceable Ask...
//   functions (the standard dialogs by default), so the pane can be driven
//   without a person.
// - Errors are reported through ShowMessage; nothing here throws into Qt.
//
// Thread safety: user-interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "EditorBox.h"
#include "QBNoteBody.h"
#include "QBNoteTree.h"
#include "QBNotesFile.h"

class QAction;
class QLabel;
class QTreeView;
class QWidget;

class TEncryptionForm;
class TPasswordForm;
class TPropForm;
class TQBNoteTreeModel;

class TQBNotesPane : public QObject {
  Q_OBJECT
public:
  explicit TQBNotesPane(QWidget* aParentWindow);
  ~TQBNotesPane() override;

  QTreeView* TreeView() const { return FView; }
  // The editor with its notice line, to be placed in the window.
  QWidget* EditorArea() const { return FEditorArea; }
  TEditorBox* Editor() const { return FEditor; }
  QLabel* NoticeLabel() const { return FNotice; }
  TQBNotesFile& File() { return FFile; }
  TQBNoteTree& Tree() { return FTree; }
  TQBNoteTreeModel* Model() const { return FModel; }
  TPasswordForm* PasswordForm() const { return FPasswordForm; }
  TEncryptionForm* EncryptionForm() const { return FEncryptionForm; }
  TPropForm* PropForm() const { return FPropForm; }
  // The item the editor shows (-1: none).
  int64_t CurrentID() const { return FCurrentID; }

  // Wiring from the window.
  std::function<QString(const char* aName)> LangText;
  std::function<void(const QString&)> ShowMessage;
  std::function<void(bool)> SetControlsEnabled;
  std::function<void(const std::string& aFileName)> AddRecentFile;
  std::function<void(const QString& aDocumentName)> SetDocumentName;
  std::function<bool()> AutoExpand;
  std::function<int()> DblClickAction;
  QLabel* FileSizePanel = nullptr;
  QLabel* AttachPanel = nullptr;
  QAction* DetachCommand = nullptr;

  // Dialogs; replaceable.
  std::function<QString(const QString& aCaption, const QString& aFilter)> AskOpenFileName;
  std::function<QString(const QString& aCaption, const QString& aFilter, const QString& aPreset)> AskSaveFileName;
  std::function<bool(const QString& aCaption, const QString& aText)> AskYesNo;
  std::function<std::optional<std::string>()> AskPassword;
  std::function<std::optional<std::string>()> AskNewPassword;
  // Shows the properties dialog filled; true when applied.
  std::function<bool()> ExecPropForm;

  // Opens a notes file; false (reported) when it failed.
  bool OpenNotesFile(const std::string& aFileName);
  // Posts the note being edited; false (reported) when that failed.
  bool PostEditing();
  void Select(int64_t aID);

  void barbtnNewClick();
  void barbtnOpenClick();
  void barbtnEncryptClick();
  void barbtnCompactClick();
  void barbtnAddClick();
  void barbtnDeleteClick();
  void pmAttachFileClick();
  void pmDetachFileClick();
  void pmPropertiesClick();
  void CollapseAll();
  void ExpandAll();

private:
  QString Text(const char* aName) const;
  void Report(const std::exception& e);
  void Reload(int64_t aSelect);
  void RestoreExpanded();
  void SelectionChanged();
  void LoadEditor();
  void UpdateFileSizePanel();
  void UpdateAttachPanel();
  bool Attach(int64_t aID);
  bool Detach(int64_t aID);
  void SaveAttachment(int64_t aID);
  // Runs a command, reporting what it raises; false when it raised.
  bool Guard(const std::function<void()>& aBody);

  TQBNotesFile FFile;
  TQBNoteTree FTree{FFile};
  TQBNoteBody FBody{FFile};
  TQBNoteTreeModel* FModel = nullptr;
  QTreeView* FView = nullptr;
  QWidget* FEditorArea = nullptr;
  // The window may destroy its widgets before the pane.
  QPointer<TEditorBox> FEditor;
  QLabel* FNotice = nullptr;
  TPasswordForm* FPasswordForm = nullptr;
  TEncryptionForm* FEncryptionForm = nullptr;
  TPropForm* FPropForm = nullptr;
  int64_t FCurrentID = -1;
  bool FSelecting = false;
};
