// QBLangTexts: the named texts and the user-interface languages.
//
// The built-in language is English (index 0). Further languages are the
// "*.lng" files of the program's lang folder, sorted by file name. A
// language file is INI text in UTF-8:
//   [Language]  Name=<the language's own name>   (else the file's stem)
//   [Texts]     <named-text constant>=<text>
//   [<window>]  <control>.<property>=<text>       property Caption, Hint or Text
// A key the file lacks falls back to the English text, so a partial file
// translates what it has and leaves the rest English. Only what windows
// register as captions, hints and texts is ever looked up here; program
// data (SQL, names, filters, file names) never passes through a language.
//
// Thread safety: requires external synchronisation (the user-interface
// thread owns the language list).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QBIniFile.h"

struct TQBNamedText {
  const char* Name;
  const char* English;
};

// The named texts in the order of their constants.
const std::vector<TQBNamedText>& BuiltInTexts();
// The English text of a named text; empty for an unknown name.
std::string EnglishText(std::string_view aName);

class TQBLanguages {
public:
  TQBLanguages();

  // Replaces the list by English followed by the languages in aLangDir.
  void Scan(const std::string& aLangDir);

  size_t Count() const { return FItems.size(); }
  const std::string& Name(size_t aIndex) const { return FItems.at(aIndex).Name; }
  const std::string& FileName(size_t aIndex) const { return FItems.at(aIndex).FileName; }

  // Switches to the language at aIndex; an index outside the list selects
  // the default language (English). A file that cannot be read leaves the
  // English texts in force. Returns the index now in force.
  int32_t Switch(int32_t aIndex);
  int32_t Current() const { return FCurrent; }

  // The named text in the current language.
  std::string GetLangText(std::string_view aName) const;
  // A window's text: aWindow is the window's class name, aItem
  // "<control>.<property>"; aEnglish is returned when the language has none.
  std::string Translate(const std::string& aWindow, const std::string& aItem,
                        const std::string& aEnglish) const;

private:
  struct TItem {
    std::string Name;
    std::string FileName;
  };
  std::vector<TItem> FItems;
  int32_t FCurrent = 0;
  TQBIniFile FTexts;
};
