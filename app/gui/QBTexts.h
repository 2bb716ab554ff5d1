// QBTexts: the translatable texts of a window.
//
// Each window registers every caption, hint and text it shows, with its
// English text and the way to put a text in place; a language switch
// walks the registry and sets each from the language (English where the
// language has no text). Program data (SQL, names, file filters, the tray
// icon's hint) is never registered, so no language can change it.
//
// Thread safety: user-interface thread only.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

class TQBLanguages;

class TQBTextRegistry {
public:
  explicit TQBTextRegistry(std::string aWindow) : FWindow(std::move(aWindow)) {}

  // aItem is "<control>.<property>"; aSet receives the text in force. The
  // English text is set at once.
  void Add(const std::string& aItem, const QString& aEnglish, std::function<void(const QString&)> aSet);
  void Apply(const TQBLanguages& aLanguages) const;
  const std::string& Window() const { return FWindow; }
  // The registered items, in order of registration.
  std::vector<std::string> Items() const;

private:
  struct TEntry {
    std::string Item;
    QString English;
    std::function<void(const QString&)> Set;
  };
  std::string FWindow;
  std::vector<TEntry> FEntries;
};
