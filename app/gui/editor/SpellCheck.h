// SpellCheck: spelling of the note editor, with hunspell.
//
// What callers may rely on:
// - TSpellChecker::Open looks for the language's hunspell dictionary
//   (<language>.aff and .dic) in the given folders in order: the program's
//   "Dict" folder first, then the system's (DictionaryFolders). It also reads
//   the user's personal word list, a UTF-8 file of one word per line in the
//   settings folder, created when the first word is added.
// - A word is misspelled exactly when the checker does not accept it: not
//   in the dictionary, the personal list or this session's "Ignore All"
//   words. Words with digits, and Internet and e-mail addresses, are not
//   checked.
// - TSpellHighlighter underlines misspelled words while it is enabled
//   (AutoSpellCheck); it draws over the text and never changes the document,
//   so a note is not modified by being checked.
// - TSpellCheckDialog is the "Spell Check" dialog (F7): it walks the
//   misspelled words from the caret to the end and on from the start,
//   selecting each in the editor, with suggestions and Ignore, Ignore All,
//   Add (to the personal list) and Change. Run shows it modally.
// - TEditorSpelling is the whole of it for one editor, as the main window
//   uses it: the checker opened on the program's and the system's folders
//   and the settings folder's word list, live checking switched with
//   AutoSpellCheck, and the dialog on demand.
//
// Thread safety: GUI thread only; a checker is not shared between threads.
#pragma once

#include <QDialog>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QSyntaxHighlighter>

#include <memory>
#include <utility>
#include <vector>

class Hunspell;
class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TEditorBox;

class TSpellChecker {
public:
  TSpellChecker();
  ~TSpellChecker();
  TSpellChecker(const TSpellChecker&) = delete;
  TSpellChecker& operator=(const TSpellChecker&) = delete;

  // aAppDir/Dict, then /usr/share/hunspell.
  static QStringList DictionaryFolders(const QString& aAppDir);
  // The personal word list's file in a settings folder.
  static QString PersonalListFile(const QString& aSettingsDir);

  // False when no folder holds the language's dictionary; the personal list
  // is read when it exists.
  bool Open(const QStringList& aFolders, const QString& aLanguage, const QString& aPersonalFile);
  bool IsOpen() const { return FHunspell != nullptr; }
  QString DictionaryFile() const { return FDictionary; }

  bool Check(const QString& aWord) const;
  QStringList Suggest(const QString& aWord) const;
  void IgnoreAll(const QString& aWord);
  // Adds to the personal list and its file; false when the file cannot be
  // written (the word is still accepted in this session).
  bool AddToPersonal(const QString& aWord);

  // The misspelled words of a paragraph's text, as (start, length).
  std::vector<std::pair<int, int>> Misspelled(const QString& aText) const;

private:
  std::string Encode(const QString& aWord) const;
  QString Decode(const std::string& aWord) const;

  std::unique_ptr<Hunspell> FHunspell;
  bool FUTF8 = true;
  QString FDictionary;
  QString FPersonalFile;
  QSet<QString> FIgnored;
};

class TSpellHighlighter : public QSyntaxHighlighter {
  Q_OBJECT

public:
  TSpellHighlighter(QTextDocument* aDocument, const TSpellChecker& aChecker);
  // AutoSpellCheck: on underlines at once, off removes the underlines.
  void SetEnabled(bool aOn);
  bool Enabled() const { return FEnabled; }

protected:
  void highlightBlock(const QString& aText) override;

private:
  const TSpellChecker& LChecker;
  bool FEnabled = false;
};

class TSpellCheckDialog : public QDialog {
  Q_OBJECT

public:
  TSpellCheckDialog(TEditorBox& aEditor, TSpellChecker& aChecker, TSpellHighlighter* aHighlighter = nullptr,
                    QWidget* aParent = nullptr);

  // Shows the dialog modally over aEditor; tells the user when there is no
  // dictionary or no misspelled word.
  static void Run(TEditorBox& aEditor, TSpellChecker& aChecker, TSpellHighlighter* aHighlighter = nullptr);
  // The "&Spell Check" command (F7); its owner connects it to Run.
  static QAction* MakeAction(QObject* aParent);

  // The word shown, empty when the check is complete.
  QString CurrentWord() const { return FWord; }
  QStringList Suggestions() const;
  QLineEdit* ChangeTo() const { return FChangeTo; }

public slots:
  // Finds the next misspelled word after the current one; false when the
  // check is complete.
  bool FindNext();
  void Ignore();
  void IgnoreAll();
  void Add();
  void Change();

private:
  void Show(int aStart, int aLength);
  void Complete();

  TEditorBox& LEditor;
  TSpellChecker& LChecker;
  TSpellHighlighter* LHighlighter;
  int FStart;            // where the check began
  int FNext;             // where the next search begins
  bool FWrapped = false;
  int FWordStart = -1;
  QString FWord;
  QLabel* FState;
  QLineEdit* FWordBox;
  QLineEdit* FChangeTo;
  QListWidget* FList;
  QPushButton* FIgnore;
  QPushButton* FIgnoreAll;
  QPushButton* FAdd;
  QPushButton* FChange;
};

class TEditorSpelling {
public:
  TEditorSpelling(TEditorBox& aEditor, const QString& aAppDir, const QString& aSettingsDir,
                  const QString& aLanguage = QStringLiteral("en_US"));
  // AutoSpellCheck.
  void SetLive(bool aOn) { FHighlighter->SetEnabled(aOn); }
  bool Live() const { return FHighlighter->Enabled(); }
  // "Spell Check" (F7).
  void CheckNow() { TSpellCheckDialog::Run(LEditor, FChecker, FHighlighter.get()); }
  TSpellChecker& Checker() { return FChecker; }

private:
  TEditorBox& LEditor;
  TSpellChecker FChecker;
  std::unique_ptr<TSpellHighlighter> FHighlighter;
};
