/*
 * Ties the tree view, the note editor and the notes file together and runs the commands on them. A
 * change of the current row goes to SelectionChanged, which posts the old note, sets FCurrentID
 * and has LoadEditor bring the new body through FBody into the editor. Commands that change the
 * file or the tree follow one pattern: ask the user, post the edit, do the work inside a guard
 * that reports errors, then call Reload to rebuild the rows and pick an item. FCurrentID and FBody
 * must agree on which note is shown, and FSelecting mutes selection signals while the rows are
 * being rebuilt.
 */
#include "QBNotesPane.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QShortcut>
#include <QTextDocument>
#include <QTreeView>
#include <QVBoxLayout>
#include <filesystem>

#include "EditorBox.h"
#include "QBAttachments.h"
#include "QBFileUtils.h"
#include "QBLangTexts.h"
#include "QBNoteTreeView.h"
#include "QBPassword.h"
#include "QBProp.h"

namespace {

const QString kNotesFilter = QStringLiteral("Quirebook (*.qbk)");
const QString kAllFilter = QStringLiteral("*.* (*)");

}  // namespace

TQBNotesPane::TQBNotesPane(QWidget* aParentWindow) : QObject(aParentWindow) {
  FView = new QTreeView(aParentWindow);
  FView->setObjectName(QStringLiteral("InfoTree"));
  FView->setHeaderHidden(true);
  FView->setUniformRowHeights(true);
  FView->setExpandsOnDoubleClick(false);
  FView->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  FView->setSelectionMode(QAbstractItemView::SingleSelection);
  FView->setDragEnabled(true);
  FView->setAcceptDrops(true);
  FView->setDropIndicatorShown(true);
  FView->setDragDropMode(QAbstractItemView::DragDrop);
  FView->setDefaultDropAction(Qt::MoveAction);
  FModel = new TQBNoteTreeModel(FTree, this);
  FView->setModel(FModel);

  // The rename is not preceded by a post. When the renamed item is the one being edited, Reload
  // selects it again, SelectionChanged finds it already loaded and returns, and the text in the
  // editor stays as it is.
  FModel->OnRenameRequested = [this](int64_t aID, const std::u16string& aName) {
    if (Guard([&] { FTree.Rename(aID, aName); })) Reload(aID);
  };
  FModel->OnMoveRequested = [this](int64_t aID, int64_t aTarget) {
    if (!PostEditing()) return;
    if (Guard([&] { FTree.Move(aID, aTarget); })) {
      // Set before Reload, because RestoreExpanded opens rows from these flags. The moved item is
      // then visible under its new parent.
      FTree.SetExpanded(aTarget, true);
      Reload(aID);
    }
  };
  // setModel gives the view a new selection model, so this connection has to come after it.
  // Another setModel call later would leave the pane listening to the old one.
  connect(FView->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { SelectionChanged(); });
  connect(FView, &QTreeView::expanded, this,
          [this](const QModelIndex& i) { FTree.SetExpanded(TQBNoteTreeModel::IDOf(i), true); });
  connect(FView, &QTreeView::collapsed, this,
          [this](const QModelIndex& i) { FTree.SetExpanded(TQBNoteTreeModel::IDOf(i), false); });
  // Double clicks do not expand rows here (see setExpandsOnDoubleClick above). A DblClickAction of
  // 2 opens the properties, and other values do nothing.
  connect(FView, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
    if (i.isValid() && DblClickAction && DblClickAction() == 2) pmPropertiesClick();
  });

  FEditorArea = new QWidget(aParentWindow);
  FEditorArea->setObjectName(QStringLiteral("RichEditArea"));
  auto* column = new QVBoxLayout(FEditorArea);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  FNotice = new QLabel(FEditorArea);
  FNotice->setObjectName(QStringLiteral("BodyNotice"));
  FNotice->setWordWrap(true);
  FNotice->setVisible(false);
  column->addWidget(FNotice);
  FEditor = new TEditorBox(FEditorArea);
  FEditor->setObjectName(QStringLiteral("RichEdit"));
  FEditor->setEnabled(false);
  column->addWidget(FEditor, 1);
  auto* save = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), FEditor);
  // Ctrl+S works only while the focus is in the editor or one of its child widgets.
  save->setContext(Qt::WidgetWithChildrenShortcut);
  connect(save, &QShortcut::activated, this, [this] { PostEditing(); });

  FPasswordForm = new TPasswordForm(aParentWindow);
  FEncryptionForm = new TEncryptionForm(aParentWindow);
  FPropForm = new TPropForm(aParentWindow);

  AskOpenFileName = [aParentWindow](const QString& aCaption, const QString& aFilter) {
    return QFileDialog::getOpenFileName(aParentWindow, aCaption, QString(), aFilter);
  };
  // The pane asks before replacing, about the name it will really use.
  AskSaveFileName = [aParentWindow](const QString& aCaption, const QString& aFilter, const QString& aPreset) {
    return QFileDialog::getSaveFileName(aParentWindow, aCaption, aPreset, aFilter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
  };
  AskYesNo = [aParentWindow](const QString& aCaption, const QString& aText) {
    return QMessageBox::question(aParentWindow, aCaption, aText, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  };
  AskPassword = [this] { return FPasswordForm->Ask(); };
  AskNewPassword = [this] { return FEncryptionForm->Ask(); };
  ExecPropForm = [this] { return FPropForm->exec() == QDialog::Accepted; };

  FFile.OnPassword = [this](std::string& aPassword) {
    std::optional<std::string> p = AskPassword ? AskPassword() : std::nullopt;
    // No answer means the prompt was cancelled: aPassword is left as it was and false is returned.
    // An empty text is still an answer and is passed on.
    if (!p) return false;
    aPassword = *p;
    return true;
  };
  // Whatever closes or replaces the file first takes the editor's changes.
  FFile.OnPostEditing = [this] {
    // There is nothing to take when the editor widget is gone, when no item is shown, or when
    // FBody holds another item than FCurrentID. The last test keeps the editor's text from being
    // stored under the wrong note.
    if (!FEditor || FCurrentID == -1 || FBody.ItemID() != FCurrentID) return;
    std::string bytes;
    if (!FEditor->SaveNoteBody(bytes)) return;
    try {
      FBody.StoreRVF(bytes);
    } catch (...) {
      // A failed store marks the text as modified again, so it still counts as unsaved. The
      // exception goes on to the caller, where PostEditing turns it into a report and false.
      FEditor->document()->setModified(true);
      throw;
    }
  };
}

TQBNotesPane::~TQBNotesPane() {
  // The window posts the note when it closes; by now its widgets may be
  // gone, so only the file is closed.
  FFile.OnPostEditing = nullptr;
}

QString TQBNotesPane::Text(const char* aName) const {
  return LangText ? LangText(aName) : QString::fromStdString(EnglishText(aName));
}

void TQBNotesPane::Report(const std::exception& e) {
  if (ShowMessage) ShowMessage(QString::fromUtf8(e.what()));
}

// Turns an exception into a report and a false result. Callers use the result either to stop or
// only to choose the follow-up, as some of them reload in both cases.
bool TQBNotesPane::Guard(const std::function<void()>& aBody) {
  try {
    aBody();
    return true;
  } catch (const std::exception& e) {
    Report(e);
  }
  return false;
}

bool TQBNotesPane::PostEditing() {
  bool ok = Guard([this] { FFile.PostEditing(); });
  if (ok) UpdateFileSizePanel();
  return ok;
}

// Opens the rows whose Expanded flag is set, from the top level down. The walk stops at a
// collapsed item, so flags set below it stay in the tree but show nothing until it is opened.
// IndexOf fills the rows it needs on the way.
void TQBNotesPane::RestoreExpanded() {
  std::function<void(int64_t)> walk = [&](int64_t aParent) {
    for (int64_t id : FTree.Children(aParent)) {
      if (!FTree.Item(id).Expanded || FTree.Children(id).empty()) continue;
      FView->expand(FModel->IndexOf(id));
      walk(id);
    }
  };
  walk(-1);
}

// Reads the tree again and rebuilds the rows, then selects aSelect. A tree that cannot be loaded
// is shown empty. Callers that need the body read again set FCurrentID to -1 and clear FBody
// first, otherwise an unchanged selection keeps the editor as it is.
void TQBNotesPane::Reload(int64_t aSelect) {
  if (FFile.IsOpen()) {
    if (!Guard([this] { FTree.Load(); })) FTree.Clear();
  } else {
    FTree.Clear();
  }
  // The reset drops the view's current index. Without the flag that would look like a move to no
  // item, and SelectionChanged would post and unload the note in the middle of the rebuild.
  FSelecting = true;
  FModel->Reset();
  RestoreExpanded();
  FSelecting = false;
  // When the wanted item is not in the tree, or -1 was passed, the first top-level item is taken.
  // An empty tree gives -1.
  if (!FTree.Contains(aSelect)) aSelect = FTree.Children(-1).empty() ? -1 : FTree.Children(-1).front();
  Select(aSelect);
  if (aSelect == -1) SelectionChanged();
  UpdateFileSizePanel();
}

void TQBNotesPane::Select(int64_t aID) {
  QModelIndex i = FModel->IndexOf(aID);
  if (!i.isValid()) return;
  // This normally reaches SelectionChanged through currentChanged, so the editor is loaded before
  // the call returns.
  FView->setCurrentIndex(i);
  FView->scrollTo(i);
  // The same item again (after a reload) still needs its editor.
  if (aID != FCurrentID) SelectionChanged();
}

// Moves the editor from FCurrentID to the view's current item. The old note is posted while
// FCurrentID and FBody still name it; only then are they changed.
void TQBNotesPane::SelectionChanged() {
  if (FSelecting) return;
  int64_t id = TQBNoteTreeModel::IDOf(FView->currentIndex());
  // The same item counts as done only if its body is loaded too. If FBody holds something else,
  // the load below runs again.
  if (id == FCurrentID && (id == -1 || FBody.ItemID() == id)) return;
  // An item that is no longer in the tree has no place to store its text, so the post is skipped
  // for it.
  if (FCurrentID != -1 && FTree.Contains(FCurrentID) && !PostEditing()) {
    // The note could not be stored: stay on it.
    FSelecting = true;
    FView->setCurrentIndex(FModel->IndexOf(FCurrentID));
    FSelecting = false;
    return;
  }
  // Set before the next two calls, as both read FCurrentID to know what to show.
  FCurrentID = id;
  LoadEditor();
  UpdateAttachPanel();
}

// Clears FBody first, so a note that cannot be selected or read does not leave the previous body
// behind. The editor is then filled from FBody and is enabled only if FBody names an item.
void TQBNotesPane::LoadEditor() {
  FBody.Clear();
  if (FCurrentID != -1 && FFile.IsOpen()) {
    Guard([this] {
      if (FTree.Select(FCurrentID)) FBody.LoadCurrent();
    });
  }
  FEditor->LoadNoteBody(FBody.StoredBytes());
  bool readOnly = FBody.ReadOnly();
  if (readOnly) FEditor->setReadOnly(true);
  FEditor->setEnabled(FBody.ItemID() != -1);
  FNotice->setText(QString::fromStdString(FBody.Notice()));
  FNotice->setVisible(readOnly);
}

void TQBNotesPane::UpdateFileSizePanel() {
  if (FileSizePanel && FFile.IsOpen())
    FileSizePanel->setText(Text("DatabaseFileSize") + QString::fromStdString(FormatFileSize(FFile.FileSize())));
}

void TQBNotesPane::UpdateAttachPanel() {
  // Contains is tested before Item is asked for. What counts is that a name is present, so an
  // attachment with an empty name is still an attachment.
  bool attached = FCurrentID != -1 && FTree.Contains(FCurrentID) && FTree.Item(FCurrentID).AttachName;
  if (AttachPanel)
    AttachPanel->setText(attached ? Text("AttachedFile") + QString::fromStdU16String(*FTree.Item(FCurrentID).AttachName)
                                  : Text("NoAttach"));
  if (DetachCommand) DetachCommand->setVisible(attached);
}

bool TQBNotesPane::OpenNotesFile(const std::string& aFileName) {
  if (!PostEditing()) return false;
  if (!aFileName.empty() && SetDocumentName)
    SetDocumentName(QString::fromStdString(std::filesystem::path(aFileName).filename().string()));
  bool ok = Guard([&] { FFile.Open(aFileName); });
  // Item IDs can repeat from one file to the next. If the old ID were kept, an item 5 in the new
  // file could pass for the item 5 already shown, and its body would not be loaded.
  FCurrentID = -1;
  FBody.Clear();
  if (ok && AutoExpand && AutoExpand()) FTree.SetAllExpanded(true);
  // Runs after a failure as well, so the tree shows what FFile holds now: nothing when no file is
  // open.
  Reload(-1);
  if (ok && AutoExpand && AutoExpand()) ExpandAll();
  if (ok && SetControlsEnabled) SetControlsEnabled(true);
  return ok;
}

void TQBNotesPane::barbtnNewClick() {
  QString typed = AskSaveFileName(QStringLiteral("Create database..."), kNotesFilter, QString());
  if (typed.isEmpty()) return;
  // The question below and the creation both use this name, which may differ from the one typed.
  std::string name = TQBNotesFile::NewFileName(typed.toStdString());
  if (FileExists(name) &&
      !AskYesNo(QStringLiteral("Create database..."),
                QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QString::fromStdString(name))))
    return;
  // The post comes after all questions, so a cancelled command has changed nothing.
  if (!PostEditing()) return;
  bool ok = Guard([&] { FFile.New(name); });
  FCurrentID = -1;
  FBody.Clear();
  Reload(-1);
  if (FileExists(name) && AddRecentFile) AddRecentFile(name);
  if (ok && SetControlsEnabled) SetControlsEnabled(true);
}

void TQBNotesPane::barbtnOpenClick() {
  QString name = AskOpenFileName(QStringLiteral("Open"), kNotesFilter);
  if (name.isEmpty()) return;
  if (OpenNotesFile(name.toStdString()) && AddRecentFile) AddRecentFile(FFile.FileName());
}

void TQBNotesPane::barbtnEncryptClick() {
  if (!FFile.IsOpen()) return;
  // An empty optional is a cancel and ends the command. An empty password is a value and goes on
  // to Encrypt.
  std::optional<std::string> password = AskNewPassword();
  if (!password || !PostEditing()) return;
  // Remembered before FCurrentID is reset. Reload then sees a new selection and reads the body
  // again from the file.
  int64_t keep = FCurrentID;
  Guard([&] { FFile.Encrypt(*password); });
  FCurrentID = -1;
  FBody.Clear();
  Reload(keep);
}

// Works on the chosen file, which need not be the open one, and also when no file is open. The
// pane is reloaded only if a file is open afterwards.
void TQBNotesPane::barbtnCompactClick() {
  QString name = AskOpenFileName(QStringLiteral("Compact Database"), kNotesFilter);
  if (name.isEmpty()) return;
  if (FFile.IsOpen() && !PostEditing()) return;
  int64_t keep = FCurrentID;
  TQBNotesFile::TCompactResult r;
  bool ok = Guard([&] { r = FFile.Compact(name.toStdString()); });
  if (FFile.IsOpen()) {
    FCurrentID = -1;
    FBody.Clear();
    Reload(keep);
  }
  if (ok && ShowMessage)
    ShowMessage(Text("DatabaseSizeDescreased") + QString::fromStdString(FormatFileSize(r.Decrease())));
}

// Adds a child to the current item, or a top-level item when there is none, under a default
// caption. The caption is then opened for editing in place, and the name typed comes back through
// OnRenameRequested.
void TQBNotesPane::barbtnAddClick() {
  if (!FFile.IsOpen() || !PostEditing()) return;
  int64_t parent = FTree.Contains(FCurrentID) ? FCurrentID : -1;
  int64_t id = -1;
  if (!Guard([&] { id = FTree.Add(parent, Text("InputName").toStdU16String()); })) return;
  FTree.SetExpanded(parent, true);
  Reload(id);
  FView->setFocus();
  QModelIndex i = FModel->IndexOf(id);
  if (i.isValid()) FView->edit(i);
}

void TQBNotesPane::barbtnDeleteClick() {
  if (FCurrentID == -1 || !FTree.Contains(FCurrentID)) return;
  if (FTree.Item(FCurrentID).ParentID == -1) {
    if (ShowMessage) ShowMessage(Text("CantDeleteRoot"));
    return;
  }
  if (!PostEditing()) return;
  // The parent is read while the item still exists, since it is the item selected afterwards. It
  // is selected even if the delete fails.
  int64_t id = FCurrentID, parent = FTree.ParentOf(id);
  FCurrentID = -1;
  FBody.Clear();
  // Caught here and not by Guard, because the message gets its own text in front of the error.
  try {
    FTree.Delete(id);
  } catch (const std::exception& e) {
    if (ShowMessage) ShowMessage(Text("CantDeleteSelectedNode") + QString::fromUtf8(e.what()));
  }
  Reload(parent);
}

bool TQBNotesPane::Attach(int64_t aID) {
  if (!FTree.Contains(aID) || !PostEditing()) return false;
  if (FTree.Item(aID).AttachName && !AskYesNo(QStringLiteral("Attach File"), Text("AttachReplace"))) return false;
  QString path = AskOpenFileName(QStringLiteral("Attach File"), kAllFilter);
  if (path.isEmpty()) return false;
  TQBAttachQuestions q;
  q.ConfirmBigFile = [this](int64_t aSize) {
    return AskYesNo(QStringLiteral("Attach File"),
                    Text("FileSizeBig").replace(QStringLiteral("%s"), QString::fromStdString(FormatFileSize(aSize))));
  };
  // AttachFile can also return false without an exception, so the result is kept apart from what
  // Guard returns.
  bool attached = false;
  Guard([&] { attached = AttachFile(FTree, aID, path.toStdString(), q); });
  if (attached) {
    Reload(aID);
    // Reload does not refresh the panel when the item was already current, because
    // SelectionChanged returns early. The same holds in Detach.
    UpdateAttachPanel();
  }
  return attached;
}

bool TQBNotesPane::Detach(int64_t aID) {
  if (!FTree.Contains(aID) || !FTree.Item(aID).AttachName) return false;
  if (!AskYesNo(QStringLiteral("Detach File"), Text("AttachDelete")) || !PostEditing()) return false;
  if (!Guard([&] { DetachFile(FTree, aID); })) return false;
  Reload(aID);
  UpdateAttachPanel();
  return true;
}

void TQBNotesPane::SaveAttachment(int64_t aID) {
  if (!FTree.Contains(aID) || !FTree.Item(aID).AttachName) return;
  // Only the base name is offered: a stored name cannot pick the folder.
  QString preset = QString::fromStdString(AttachmentBaseName(QString::fromStdU16String(*FTree.Item(aID).AttachName).toStdString()));
  QString target = AskSaveFileName(QStringLiteral("Save attachment to file"), kAllFilter, preset);
  if (target.isEmpty()) return;
  if (QFileInfo::exists(target) &&
      !AskYesNo(QStringLiteral("Save attachment to file"),
                QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(target)))
    return;
  // The user has already agreed to replace the file, so the callback just says yes. The leading ::
  // is needed because the member of the same name hides the free function.
  Guard([&] { ::SaveAttachment(FTree, aID, target.toStdString(), [] { return true; }); });
}

void TQBNotesPane::pmAttachFileClick() { Attach(FCurrentID); }

void TQBNotesPane::pmDetachFileClick() { Detach(FCurrentID); }

void TQBNotesPane::pmPropertiesClick() {
  int64_t id = FCurrentID;
  if (!FTree.Contains(id) || !PostEditing()) return;
  TQBItemProperties p;
  if (!Guard([&] { p = ReadProperties(FTree, id); })) return;
  FPropForm->Fill(p);
  // The three handlers are set anew for each opening and hold this item's id. Attaching and
  // detaching take effect at once, so closing the dialog without Apply does not undo them.
  FPropForm->OnLoadAttachment = [this, id] {
    if (Attach(id)) FPropForm->SetAttachName(FTree.Item(id).AttachName);
  };
  FPropForm->OnSaveAttachment = [this, id] { SaveAttachment(id); };
  FPropForm->OnDeleteAttachment = [this, id] {
    if (Detach(id)) FPropForm->SetAttachName(std::nullopt);
  };
  if (!ExecPropForm()) return;
  if (Guard([&] { ApplyProperties(FTree, id, FPropForm->Values()); })) Reload(id);
}

void TQBNotesPane::CollapseAll() {
  // The flags are set in the tree directly, which also reaches items whose rows have not been
  // filled yet.
  FTree.SetAllExpanded(false);
  FView->collapseAll();
}

void TQBNotesPane::ExpandAll() {
  FTree.SetAllExpanded(true);
  // The view's own expandAll does not fetch rows that are still missing, so the rows are opened
  // one by one through IndexOf.
  RestoreExpanded();
}
