/*
 * Add puts the English text in place and keeps the setter; Apply calls the kept setters again with
 * translated texts, so whatever a setter captures must outlive the registry's use.
 */
#include "QBTexts.h"

#include "QBLangTexts.h"

void TQBTextRegistry::Add(const std::string& aItem, const QString& aEnglish, std::function<void(const QString&)> aSet) {
  aSet(aEnglish);
  FEntries.push_back({aItem, aEnglish, std::move(aSet)});
}

void TQBTextRegistry::Apply(const TQBLanguages& aLanguages) const {
  for (const TEntry& e : FEntries)
    e.Set(QString::fromStdString(aLanguages.Translate(FWindow, e.Item, e.English.toStdString())));
}

std::vector<std::string> TQBTextRegistry::Items() const {
  std::vector<std::string> out;
  for (const TEntry& e : FEntries) out.push_back(e.Item);
  return out;
}
