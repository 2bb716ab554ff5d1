/*
 * Moves the program's settings between an object's fields and an ini text, and works out which
 * folder that text is kept in. Loading rereads the file, fills the fields and hands the window
 * placement, tray and spelling values to whichever callbacks are set. Saving gathers the fields
 * into a copy of the ini text, writes it out and adopts the copy afterwards. The location function
 * stands apart and touches no settings object.
 */
#include "QBSettings.h"

#include <filesystem>

#include "QBDateText.h"
#include "QBFileUtils.h"

TQBSettings::TQBSettings(std::string AFilename) : Filename(std::move(AFilename)), INI(Filename) {}

void TQBSettings::Load(bool Start) {
  INI.Reload();
  if (Start && OnRestorePlacement) {
    TQBWindowPlacement p;
    p.Left = INI.ReadInteger("Form", "PosLeft", 0);
    p.Top = INI.ReadInteger("Form", "PosTop", 0);
    p.Width = INI.ReadInteger("Form", "Width", 951);
    p.Height = INI.ReadInteger("Form", "Height", 783);
    p.State = INI.ReadInteger("Form", "State", 0) == 1 ? wsMaximized : wsNormal;
    OnRestorePlacement(p);
  }
  // Entries are taken in file order, so the list keeps its order however
  // often it is saved and loaded.
  MRU.Clear();
  // A missing, zero or negative Count reads no entry, and one larger than the list can take ends
  // at MaxCount.
  int32_t count = INI.ReadInteger("MRU", "Count", 0);
  for (int32_t i = 0; i < count && MRU.Count() < TQBRecentFiles::MaxCount; ++i)
    MRU.Append(INI.ReadString("MRU", std::to_string(i), ""));
  MRU.RemoveInvalid(OnFileExists);
  AutoOpenFile = INI.ReadString("AutoOpen", "Filename", "");
  Tray = INI.ReadBool("Form", "Tray", true);
  if (OnTrayChanged) OnTrayChanged(Tray);
  AutoExpand = INI.ReadBool("Settings", "AutoExpand", true);
  AutoSpellCheck = INI.ReadBool("Settings", "AutoSpellCheck", false);
  if (OnAutoSpellCheckChanged) OnAutoSpellCheckChanged(AutoSpellCheck);
  DblClick = INI.ReadInteger("Settings", "DblClick", 1);
  Language = INI.ReadInteger("Settings", "Language", 0);
  CheckPeriod = INI.ReadInteger("Settings", "CheckPeriod", 1);
  // The result of TextToDate is not tested, so the zero is set first: a missing or unreadable date
  // must not leave the value of an earlier Load behind.
  CheckLast = 0;
  TextToDate(INI.ReadString("Settings", "CheckLast", ""), CheckLast);
  Site = INI.ReadString("Web", "Site", "www.quirebook.example");
  HomeSite = INI.ReadString("Web", "HomeSite", "www.quirebook.example");
  Mail = INI.ReadString("Web", "Mail", "support@quirebook.example");
}

void TQBSettings::Save() {
  // Work on a copy, so a failed write leaves the object as it was.
  TQBIniFile ini = INI;
  TQBWindowPlacement p;
  if (OnQueryPlacement) p = OnQueryPlacement();
  // A minimised window matches neither branch, so the placement already in the text stays. A
  // maximised one changes State alone, which keeps the last normal bounds for a later start.
  if (p.State == wsNormal) {
    ini.WriteInteger("Form", "PosLeft", p.Left);
    ini.WriteInteger("Form", "PosTop", p.Top);
    ini.WriteInteger("Form", "Width", p.Width);
    ini.WriteInteger("Form", "Height", p.Height);
    ini.WriteInteger("Form", "State", 0);
  } else if (p.State == wsMaximized) {
    ini.WriteInteger("Form", "State", 1);
  }
  // Keys from a longer list may remain in the text. Load stops at Count, so after shrinking from 5
  // files to 3 the keys 3 and 4 are not read.
  ini.WriteInteger("MRU", "Count", int32_t(MRU.Count()));
  for (size_t i = 0; i < MRU.Count(); ++i) ini.WriteString("MRU", std::to_string(i), MRU.Items()[i]);
  ini.WriteString("AutoOpen", "Filename", AutoOpenFile);
  ini.WriteBool("Form", "Tray", Tray);
  ini.WriteBool("Settings", "AutoExpand", AutoExpand);
  ini.WriteBool("Settings", "AutoSpellCheck", AutoSpellCheck);
  ini.WriteInteger("Settings", "DblClick", DblClick);
  ini.WriteInteger("Settings", "Language", Language);
  ini.WriteInteger("Settings", "CheckPeriod", CheckPeriod);
  // A date text equal in value to what is there (a hand-written one in
  // another spelling) is left alone.
  double stored = -1;
  if (!TextToDate(ini.ReadString("Settings", "CheckLast", ""), stored) || stored != CheckLast)
    ini.WriteString("Settings", "CheckLast", DateToText(CheckLast));
  ini.WriteString("Web", "Site", Site);
  ini.WriteString("Web", "HomeSite", HomeSite);
  ini.WriteString("Web", "Mail", Mail);
  ini.UpdateFile();
  // Reached only when UpdateFile did not throw.
  INI = std::move(ini);
}

TQBSettingsLocation ResolveSettingsLocation(const std::string& aAppDir, const std::string& aAppDataDir) {
  namespace fs = std::filesystem;
  TQBSettingsLocation loc;
  std::string portable = (fs::path(aAppDir) / "qbk.ini").string();
  if (FileExists(portable)) {
    loc.Portable = true;
    loc.SettingsFile = portable;
    loc.LayoutFile = (fs::path(aAppDir) / "qbk_bar.ini").string();
    return loc;
  }
  fs::path dir = fs::path(aAppDataDir) / "Quirebook";
  loc.SettingsFile = (dir / "qbk.ini").string();
  loc.LayoutFile = (dir / "qbk_bar.ini").string();
  // On failure both paths are still filled in; FailedDir alone tells the caller.
  if (!ForceDirectories(dir.string())) loc.FailedDir = dir.string();
  return loc;
}
