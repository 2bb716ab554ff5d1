// QBIniFile: the program's own reader and writer of INI text (settings,
// toolbar layout, language files).
//
// The file is held as its exact lines, each with its own line ending, so
// that reading and writing back leaves every byte where it was: comments,
// blank lines, unknown sections and keys, the spelling and spacing of keys
// and a value that is written again unchanged all survive. Only the lines
// of keys whose value really changes are rewritten, and new keys go after
// the last entry of their section (a new section at the end of the file).
//
// What callers may rely on:
// - Sections and keys are matched without regard to ASCII case, ignoring
//   blanks around them; the first of duplicated sections or keys wins.
//   Lines starting with ';' or '#' are comments. A value is read without
//   the blanks around it and without one pair of enclosing double quotes;
//   a value that would lose something that way is written quoted.
// - Nothing reads or writes the disk except Reload and UpdateFile. A
//   missing file reads as empty. UpdateFile replaces the file through a
//   new file in the same folder that is synced and renamed over it, so a
//   failed write never leaves a half-written settings file; it raises
//   EQBFileError with the system's reason.
//
// Thread safety: requires external synchronisation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TQBIniFile {
public:
  explicit TQBIniFile(std::string aFileName = {});

  const std::string& FileName() const { return FFileName; }
  void SetFileName(std::string aFileName) { FFileName = std::move(aFileName); }

  // Reads the file (a missing file gives an empty text).
  void Reload();
  // Writes the text to the file when it changed since Reload or the last
  // UpdateFile, or when the file does not exist yet.
  void UpdateFile();

  const std::string& Text() const { return FText; }
  void SetText(std::string aText);
  bool Modified() const { return FModified; }

  bool SectionExists(const std::string& aSection) const;
  bool ValueExists(const std::string& aSection, const std::string& aKey) const;
  // Section names in file order (first spelling of each).
  std::vector<std::string> ReadSections() const;
  // Keys of a section in file order.
  std::vector<std::string> ReadSection(const std::string& aSection) const;

  std::string ReadString(const std::string& aSection, const std::string& aKey,
                         const std::string& aDefault) const;
  // Decimal with an optional sign, or hexadecimal after "0x" or "$"; any
  // other text (or a value out of range) gives the default.
  int32_t ReadInteger(const std::string& aSection, const std::string& aKey, int32_t aDefault) const;
  // Read as an integer; any non-zero number is true.
  bool ReadBool(const std::string& aSection, const std::string& aKey, bool aDefault) const;

  void WriteString(const std::string& aSection, const std::string& aKey, const std::string& aValue);
  void WriteInteger(const std::string& aSection, const std::string& aKey, int32_t aValue);
  // Written as "1" or "0".
  void WriteBool(const std::string& aSection, const std::string& aKey, bool aValue);

  void DeleteKey(const std::string& aSection, const std::string& aKey);
  void EraseSection(const std::string& aSection);

private:
  struct TLine {
    std::string Body;  // the line without its ending
    std::string End;   // "\n", "\r\n", "\r" or empty for an unterminated last line
  };
  // Index of the section header line, or -1.
  int FindSection(const std::string& aSection) const;
  // Index of the key's line within the section that starts at aHeader, or -1.
  int FindKey(int aHeader, const std::string& aKey) const;
  // Index after the section's last entry (where a new key goes).
  int SectionInsertPoint(int aHeader) const;
  std::string NewLineEnd() const;
  void Rebuild();
  void Parse();

  std::string FFileName;
  std::string FText;
  std::string FBOM;
  std::vector<TLine> FLines;
  bool FModified = false;
  bool FExists = false;
};
