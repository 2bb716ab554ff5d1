#include "QBLangTexts.h"

#include <algorithm>
#include <filesystem>

const std::vector<TQBNamedText>& BuiltInTexts() {
  static const std::vector<TQBNamedText> texts = {
      {"AttachDelete", "Current attachment will be deleted. Are you sure?"},
      {"AttachedFile", "Attached file:"},
      {"AttachReplace", "Current attachment will be replaced. Are you sure?"},
      {"CantCreateDir", "Can not create directory:"},
      {"CantDeleteRoot", "Can not delete root element"},
      {"CantDeleteSelectedNode", "Can not delete selected node due to the exception:"},
      {"DatabaseFileSize", "Database file size:"},
      {"DatabaseSizeDescreased", "Database size descreased by"},
      {"FileDontExist", "File do not exist any more"},
      {"FileSizeBig", "File size is %s. Are you sure?"},
      {"InputName", "input name here..."},
      {"NoAttach", "No attached file"},
  };
  return texts;
}

std::string EnglishText(std::string_view aName) {
  for (const TQBNamedText& t : BuiltInTexts())
    if (aName == t.Name) return t.English;
  return {};
}

TQBLanguages::TQBLanguages() { FItems.push_back({"English", ""}); }

void TQBLanguages::Scan(const std::string& aLangDir) {
  namespace fs = std::filesystem;
  FItems.resize(1);
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(aLangDir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code fec;
    if (p.extension() == ".lng" && fs::is_regular_file(p, fec)) files.push_back(p);
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    TQBIniFile ini(p.string());
    ini.Reload();
    std::string name = ini.ReadString("Language", "Name", "");
    FItems.push_back({name.empty() ? p.stem().string() : name, p.string()});
  }
  if (FCurrent >= int32_t(FItems.size())) Switch(0);
}

int32_t TQBLanguages::Switch(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= int32_t(FItems.size())) aIndex = 0;
  FCurrent = aIndex;
  FTexts = TQBIniFile(FItems[size_t(aIndex)].FileName);
  if (aIndex > 0) FTexts.Reload();
  return FCurrent;
}

std::string TQBLanguages::GetLangText(std::string_view aName) const {
  std::string english = EnglishText(aName);
  if (FCurrent == 0) return english;
  std::string t = FTexts.ReadString("Texts", std::string(aName), "");
  return t.empty() ? english : t;
}

std::string TQBLanguages::Translate(const std::string& aWindow, const std::string& aItem,
                                    const std::string& aEnglish) const {
  if (FCurrent == 0) return aEnglish;
  std::string t = FTexts.ReadString(aWindow, aItem, "");
  return t.empty() ? aEnglish : t;
}
