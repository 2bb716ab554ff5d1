/*
 * Finds misspelled words with hunspell, underlines them live and walks the user through them in a
 * dialog. Open must succeed before there is anything to find: without a dictionary the checker
 * accepts each word, so the highlighter draws nothing and Run shows only a message. Misspelled is
 * the one scanner, fed a block's text by both the highlighter and the dialog, and it asks Check
 * about each word. The dialog turns its offsets into document positions and keeps its place in
 * FStart, FNext and FWrapped. Ignoring or adding a word changes the shared checker, so the dialog
 * then has the highlighter run again.
 */
#include "SpellCheck.h"

#include <hunspell.hxx>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

#include "EditorBox.h"

// Constructor and destructor are defined here because the header only forward-declares Hunspell,
// and the unique_ptr needs the complete type to delete it.
TSpellChecker::TSpellChecker() = default;
TSpellChecker::~TSpellChecker() = default;

QStringList TSpellChecker::DictionaryFolders(const QString& aAppDir) {
  return {QDir(aAppDir).filePath(QStringLiteral("Dict")), QStringLiteral("/usr/share/hunspell")};
}

QString TSpellChecker::PersonalListFile(const QString& aSettingsDir) {
  return QDir(aSettingsDir).filePath(QStringLiteral("PersonalWords.dic"));
}

// Drops the former dictionary first, so a failed call leaves the checker closed, not on the old
// language. Words ignored earlier in the session stay ignored.
bool TSpellChecker::Open(const QStringList& aFolders, const QString& aLanguage, const QString& aPersonalFile) {
  FHunspell.reset();
  FDictionary.clear();
  // Kept even when no dictionary is found, so AddToPersonal can still write to the list.
  FPersonalFile = aPersonalFile;
  // The language names a file; it never leads out of the folder.
  if (aLanguage.isEmpty() || aLanguage.contains('/') || aLanguage.contains(QStringLiteral(".."))) return false;
  for (const QString& folder : aFolders) {
    const QString aff = QDir(folder).filePath(aLanguage + QStringLiteral(".aff"));
    const QString dic = QDir(folder).filePath(aLanguage + QStringLiteral(".dic"));
    // Hunspell needs both files. A folder holding only one of them is passed over, and the first
    // folder with the pair ends the search.
    if (!QFileInfo(aff).isFile() || !QFileInfo(dic).isFile()) continue;
    FHunspell = std::make_unique<Hunspell>(QFile::encodeName(aff).constData(), QFile::encodeName(dic).constData());
    // Settles how each later word is converted, so it must be known before the personal words are
    // added below.
    FUTF8 = QString::fromStdString(FHunspell->get_dict_encoding()).compare(QStringLiteral("UTF-8"), Qt::CaseInsensitive) == 0;
    FDictionary = dic;
    break;
  }
  if (!FHunspell) return false;
  QFile personal(aPersonalFile);
  if (personal.open(QIODevice::ReadOnly | QIODevice::Text)) {
    while (!personal.atEnd()) {
      // readLine keeps the line end, so trimming is what makes the entry match; blank lines are
      // dropped.
      const QString word = QString::fromUtf8(personal.readLine()).trimmed();
      if (!word.isEmpty()) FHunspell->add(Encode(word));
    }
  }
  return true;
}

// Dictionaries are UTF-8 or, in older ones, ISO 8859-1.
std::string TSpellChecker::Encode(const QString& aWord) const {
  // toLatin1 cannot carry characters outside ISO 8859-1, which is why Check compares the round
  // trip before it encodes a word.
  return FUTF8 ? aWord.toStdString() : aWord.toLatin1().toStdString();
}

QString TSpellChecker::Decode(const std::string& aWord) const {
  return FUTF8 ? QString::fromStdString(aWord) : QString::fromLatin1(aWord.data(), qsizetype(aWord.size()));
}

// True means "do not mark", not "found in the dictionary": a closed checker, an empty word and an
// ignored word are accepted before hunspell is asked.
bool TSpellChecker::Check(const QString& aWord) const {
  if (!FHunspell || aWord.isEmpty() || FIgnored.contains(aWord)) return true;
  // A word the dictionary's encoding cannot hold is not judged.
  if (!FUTF8 && QString::fromLatin1(aWord.toLatin1()) != aWord) return true;
  return FHunspell->spell(Encode(aWord));
}

QStringList TSpellChecker::Suggest(const QString& aWord) const {
  QStringList out;
  if (!FHunspell) return out;
  for (const std::string& s : FHunspell->suggest(Encode(aWord))) out << Decode(s);
  return out;
}

void TSpellChecker::IgnoreAll(const QString& aWord) { FIgnored.insert(aWord); }

// The word is accepted in memory before the file is touched, so false tells only that it was not
// stored.
bool TSpellChecker::AddToPersonal(const QString& aWord) {
  const QString word = aWord.trimmed();
  // The file holds one word per line; a line break inside the entry would be read back as two
  // words.
  if (word.isEmpty() || word.contains('\n') || word.contains('\r')) return false;
  if (FHunspell) FHunspell->add(Encode(word));
  FIgnored.insert(word);
  if (FPersonalFile.isEmpty()) return false;
  // The settings folder may not exist yet when the first word is added.
  QDir().mkpath(QFileInfo(FPersonalFile).absolutePath());
  QFile file(FPersonalFile);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) return false;
  const QByteArray line = word.toUtf8() + '\n';
  // Writes are buffered, so a full disk may show only at the flush; both results are needed to
  // report success.
  return file.write(line) == line.size() && file.flush();
}

// Works in two passes: first the ranges of address tokens, then the word boundaries, leaving out
// words inside those ranges. Offsets count QString units within aText, so a caller can add them to
// a block's position.
std::vector<std::pair<int, int>> TSpellChecker::Misspelled(const QString& aText) const {
  std::vector<std::pair<int, int>> out;
  if (!FHunspell) return out;
  // Addresses are skipped whole: the blank-separated token they stand in.
  std::vector<std::pair<int, int>> skipped;
  for (int i = 0; i < aText.size();) {
    while (i < aText.size() && aText[i].isSpace()) ++i;
    int end = i;
    while (end < aText.size() && !aText[end].isSpace()) ++end;
    const QString token = aText.mid(i, end - i);
    if (TEditorBox::IsURL(token) || TEditorBox::IsEmailAddress(token) || token.contains(QStringLiteral("://")))
      skipped.emplace_back(i, end);
    i = end;
  }
  // The boundary finder would split an address into several words, which is why whole tokens were
  // collected first. With a token at 4 to 14, a word at 4 to 8 is left out and one at 15 to 18 is
  // still checked.
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, aText);
  int start = 0;
  while (words.toNextBoundary() >= 0) {
    const int end = words.position();
    // Only a boundary that ends a word counts. Boundaries after blanks or punctuation just move
    // start along.
    if (words.boundaryReasons() & QTextBoundaryFinder::EndOfItem) {
      // A copy, so the apostrophe can be replaced for the lookup. The replacement is one character
      // for one, which keeps start and length right for the original text.
      QString word = aText.mid(start, end - start);
      bool letters = false, digits = false;
      for (const QChar c : word) {
        letters |= c.isLetter();
        digits |= c.isDigit();
      }
      // Typographic apostrophes are spelt as plain ones in dictionaries.
      word.replace(QChar(0x2019), QChar('\''));
      const bool inAddress = std::any_of(skipped.begin(), skipped.end(),
                                         [&](const auto& s) { return start >= s.first && end <= s.second; });
      // A piece without letters, such as "123", is no word, and one with a digit, such as "B2B",
      // is not judged.
      if (letters && !digits && !inAddress && !Check(word)) out.emplace_back(start, end - start);
    }
    // Moves on at each boundary, word or not; otherwise the next word would begin with the blank
    // before it.
    start = end;
  }
  return out;
}

// The checker is held by reference and must outlive the highlighter.
TSpellHighlighter::TSpellHighlighter(QTextDocument* aDocument, const TSpellChecker& aChecker)
    : QSyntaxHighlighter(aDocument), LChecker(aChecker) {}

void TSpellHighlighter::SetEnabled(bool aOn) {
  if (FEnabled == aOn) return;
  FEnabled = aOn;
  // Runs highlightBlock over the whole document. When switched off it sets no format, and that is
  // what clears the old underlines.
  rehighlight();
}

void TSpellHighlighter::highlightBlock(const QString& aText) {
  if (!FEnabled) return;
  QTextCharFormat wrong;
  wrong.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
  wrong.setUnderlineColor(Qt::red);
  for (const auto& [start, length] : LChecker.Misspelled(aText)) setFormat(start, length, wrong);
}

// Builds the widgets and runs the first search at once, so CurrentWord already tells whether there
// is anything to show before the dialog is opened.
TSpellCheckDialog::TSpellCheckDialog(TEditorBox& aEditor, TSpellChecker& aChecker, TSpellHighlighter* aHighlighter,
                                     QWidget* aParent)
    : QDialog(aParent), LEditor(aEditor), LChecker(aChecker), LHighlighter(aHighlighter) {
  setWindowTitle(QStringLiteral("Spell Check"));
  // The start of a selection, not its end, so a word that is already selected is checked too.
  FStart = FNext = aEditor.textCursor().selectionStart();
  auto* grid = new QGridLayout(this);
  FState = new QLabel(QStringLiteral("Not in Dictionary:"), this);
  FWordBox = new QLineEdit(this);
  FWordBox->setReadOnly(true);
  FChangeTo = new QLineEdit(this);
  FList = new QListWidget(this);
  FIgnore = new QPushButton(QStringLiteral("&Ignore"), this);
  FIgnoreAll = new QPushButton(QStringLiteral("I&gnore All"), this);
  FAdd = new QPushButton(QStringLiteral("&Add"), this);
  FChange = new QPushButton(QStringLiteral("&Change"), this);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  grid->addWidget(FState, 0, 0);
  grid->addWidget(FWordBox, 1, 0);
  grid->addWidget(new QLabel(QStringLiteral("Change To:"), this), 2, 0);
  grid->addWidget(FChangeTo, 3, 0);
  grid->addWidget(new QLabel(QStringLiteral("Suggestions:"), this), 4, 0);
  grid->addWidget(FList, 5, 0, 5, 1);
  grid->addWidget(FIgnore, 1, 1);
  grid->addWidget(FIgnoreAll, 2, 1);
  grid->addWidget(FAdd, 3, 1);
  grid->addWidget(FChange, 5, 1);
  grid->addWidget(close, 9, 1);
  connect(FIgnore, &QPushButton::clicked, this, &TSpellCheckDialog::Ignore);
  connect(FIgnoreAll, &QPushButton::clicked, this, &TSpellCheckDialog::IgnoreAll);
  connect(FAdd, &QPushButton::clicked, this, &TSpellCheckDialog::Add);
  connect(FChange, &QPushButton::clicked, this, &TSpellCheckDialog::Change);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // Also fires with an empty text when a list with a current item is cleared, so Show has to fill
  // the "Change To" box after the list.
  connect(FList, &QListWidget::currentTextChanged, FChangeTo, &QLineEdit::setText);
  connect(FList, &QListWidget::itemDoubleClicked, this, &TSpellCheckDialog::Change);
  FindNext();
}

QStringList TSpellCheckDialog::Suggestions() const {
  QStringList out;
  for (int i = 0; i < FList->count(); ++i) out << FList->item(i)->text();
  return out;
}

// Searches from FNext to the end, then once more from 0 up to FStart. With errors at 3 and 20 and
// the caret at 10, it shows 20, wraps, shows 3, then meets 20 again and completes.
bool TSpellCheckDialog::FindNext() {
  QTextDocument& doc = *LEditor.document();
  for (;;) {
    for (QTextBlock b = doc.findBlock(FNext); b.isValid(); b = b.next()) {
      // The block is scanned afresh on each call, so changed text and newly accepted words are
      // taken into account.
      for (const auto& [start, length] : LChecker.Misspelled(b.text())) {
        const int at = b.position() + start;
        // The scan covers the whole block, including words before the place where the search
        // resumes.
        if (at < FNext) continue;
        if (FWrapped && at >= FStart) {
          Complete();
          return false;
        }
        Show(at, length);
        return true;
      }
      // This block reaches past the starting point, so the blocks after it were covered before the
      // wrap.
      if (FWrapped && b.position() + b.length() > FStart) break;
    }
    // A check begun at 0 has already seen the whole document, so there is nothing to wrap to.
    if (FWrapped || FStart == 0) break;
    FWrapped = true;
    FNext = 0;
  }
  Complete();
  return false;
}

void TSpellCheckDialog::Show(int aStart, int aLength) {
  QTextCursor c(LEditor.document());
  c.setPosition(aStart);
  c.setPosition(aStart + aLength, QTextCursor::KeepAnchor);
  LEditor.setTextCursor(c);
  FWordStart = aStart;
  FWord = c.selectedText();
  // The next search begins behind this word, so Ignore needs to do no more than call FindNext.
  FNext = aStart + aLength;
  FState->setText(QStringLiteral("Not in Dictionary:"));
  FWordBox->setText(FWord);
  FList->clear();
  FList->addItems(LChecker.Suggest(FWord));
  // Without a suggestion the word itself is offered, ready to be corrected by hand.
  FChangeTo->setText(FList->count() ? FList->item(0)->text() : FWord);
  for (QPushButton* b : {FIgnore, FIgnoreAll, FAdd}) b->setEnabled(true);
  // Only Change edits the note; the other buttons stay usable in a read-only editor.
  FChange->setEnabled(!LEditor.isReadOnly());
}

// An empty FWord marks the finished state, which the slots test before acting and Run reads
// through CurrentWord.
void TSpellCheckDialog::Complete() {
  FWord.clear();
  FWordStart = -1;
  FState->setText(QStringLiteral("The spelling check is complete."));
  FWordBox->clear();
  FList->clear();
  for (QPushButton* b : {FIgnore, FIgnoreAll, FAdd, FChange}) b->setEnabled(false);
}

void TSpellCheckDialog::Ignore() {
  if (!FWord.isEmpty()) FindNext();
}

void TSpellCheckDialog::IgnoreAll() {
  if (FWord.isEmpty()) return;
  LChecker.IgnoreAll(FWord);
  // The highlighter gets no notice when the checker's words change, so it has to be run again.
  if (LHighlighter) LHighlighter->rehighlight();
  FindNext();
}

void TSpellCheckDialog::Add() {
  if (FWord.isEmpty()) return;
  // A failed save only warns; the word counts as accepted for this session and the check goes on.
  if (!LChecker.AddToPersonal(FWord))
    QMessageBox::warning(this, windowTitle(), QStringLiteral("The personal word list could not be saved."));
  if (LHighlighter) LHighlighter->rehighlight();
  FindNext();
}

void TSpellCheckDialog::Change() {
  // A double click in the list arrives here without passing the Change button, so its disabled
  // state is not enough.
  if (FWord.isEmpty() || LEditor.isReadOnly()) return;
  const QString replacement = FChangeTo->text();
  QTextCursor c(LEditor.document());
  c.setPosition(FWordStart);
  c.setPosition(FWordStart + int(FWord.size()), QTextCursor::KeepAnchor);
  // The replacement takes the look of the word's first character.
  QTextCursor first(LEditor.document());
  // charFormat describes the character before the cursor, so the position after the first
  // character gives that character's look.
  first.setPosition(FWordStart + 1);
  c.insertText(replacement, first.charFormat());
  const int delta = int(replacement.size()) - int(FWord.size());
  // The search resumes behind the new text, which is therefore not checked itself. A three-letter
  // word at 10 replaced by four letters gives 14.
  FNext = FWordStart + int(replacement.size());
  if (!FWrapped && FStart > FWordStart) FStart += delta;
  LEditor.setTextCursor(c);
  FindNext();
}

void TSpellCheckDialog::Run(TEditorBox& aEditor, TSpellChecker& aChecker, TSpellHighlighter* aHighlighter) {
  if (!aChecker.IsOpen()) {
    QMessageBox::information(&aEditor, QStringLiteral("Spell Check"),
                             QStringLiteral("No spelling dictionary was found."));
    return;
  }
  TSpellCheckDialog dialog(aEditor, aChecker, aHighlighter, &aEditor);
  // The constructor found nothing, so a message takes the place of a dialog with no word in it.
  if (dialog.CurrentWord().isEmpty()) {
    QMessageBox::information(&aEditor, dialog.windowTitle(), QStringLiteral("The spelling check is complete."));
    return;
  }
  dialog.exec();
}

QAction* TSpellCheckDialog::MakeAction(QObject* aParent) {
  auto* action = new QAction(QStringLiteral("&Spell Check"), aParent);
  action->setShortcut(QKeySequence(Qt::Key_F7));
  return action;
}

TEditorSpelling::TEditorSpelling(TEditorBox& aEditor, const QString& aAppDir, const QString& aSettingsDir,
                                 const QString& aLanguage)
    : LEditor(aEditor) {
  // The result is not needed here: with no dictionary the highlighter marks nothing and CheckNow
  // tells the user.
  FChecker.Open(TSpellChecker::DictionaryFolders(aAppDir), aLanguage, TSpellChecker::PersonalListFile(aSettingsDir));
  // Starts disabled until SetLive. The header declares it after the checker it refers to, so it is
  // destroyed first.
  FHighlighter = std::make_unique<TSpellHighlighter>(aEditor.document(), FChecker);
}
