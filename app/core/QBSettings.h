// QBSettings: the program-wide settings object and where its file lives.
//
// The settings file qbk.ini (sections Form, MRU, AutoOpen, Settings, Web):
//   [Form]      PosLeft=0 PosTop=0 Width=951 Height=783 State=0 (1 maximised) Tray=1
//   [MRU]       Count=N, then 0..N-1 = paths, newest first
//   [AutoOpen]  Filename=
//   [Settings]  AutoExpand=1 AutoSpellCheck=0 DblClick=1 Language=0
//               CheckPeriod=1 CheckLast=<date text in the locale's pattern>
//   [Web]       Site, HomeSite (host names), Mail (support address)
// A missing key reads as its default; Booleans are "1"/"0" and any
// non-zero number reads as true; a CheckLast that is no date reads as 0.
//
// What callers may rely on:
// - Creating the object reads nothing. Load reads the file afresh; Save
//   writes the fields into the text and the text to the file in one
//   replacement (see QBIniFile), keeping every other line of the file.
//   Save raises EQBFileError when the file cannot be written; the fields
//   are unchanged by a failed Save.
// - The window, the tray icon and the live spelling mode are the caller's:
//   Load hands them over through the On... events, Save asks
//   OnQueryPlacement for the window. Empty events are skipped.
//
// Thread safety: requires external synchronisation (user-interface thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "QBIniFile.h"
#include "QBRecentFiles.h"

enum TQBWindowState : uint8_t { wsNormal, wsMinimized, wsMaximized };

struct TQBWindowPlacement {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 951;
  int32_t Height = 783;
  TQBWindowState State = wsNormal;
};

class TQBSettings {
public:
  explicit TQBSettings(std::string AFilename);

  void Load(bool Start);
  void Save();

  std::string Filename;
  TQBIniFile INI;
  TQBRecentFiles MRU;
  std::string AutoOpenFile;
  bool Tray = true;
  bool AutoExpand = true;
  bool AutoSpellCheck = false;
  int32_t DblClick = 1;
  int32_t Language = 0;
  double CheckLast = 0;
  int32_t CheckPeriod = 1;
  // The product web site (update check, About box), the maker's home site
  // ("Homepage") and the support address.
  std::string Site = "www.quirebook.example";
  std::string HomeSite = "www.quirebook.example";
  std::string Mail = "support@quirebook.example";

  std::function<void(const TQBWindowPlacement&)> OnRestorePlacement;
  std::function<TQBWindowPlacement()> OnQueryPlacement;
  std::function<void(bool)> OnTrayChanged;
  std::function<void(bool)> OnAutoSpellCheckChanged;
  // Decides which recent files are still valid; empty means "a file exists".
  std::function<bool(const std::string&)> OnFileExists;
};

// Where the settings and the toolbar layout live.
struct TQBSettingsLocation {
  std::string SettingsFile;
  std::string LayoutFile;
  bool Portable = false;
  // Per-user mode only: the folder that could not be created, else empty.
  std::string FailedDir;
};

// A qbk.ini in aAppDir (with its trailing separator) means portable mode;
// otherwise the files are in aAppDataDir + "/Quirebook", which is created
// when missing.
TQBSettingsLocation ResolveSettingsLocation(const std::string& aAppDir, const std::string& aAppDataDir);
