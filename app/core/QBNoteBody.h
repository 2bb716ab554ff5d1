// QBNoteBody: the body of one note (InfoTree.Info) as an RVF document,
// loaded from and stored to the notes file.
//
// What callers may rely on:
// - Load never fails on the bytes: an empty or null Info is an empty
//   note; bytes that are not RVF are shown through the note field's
//   fallbacks (RTF text, plain text) but the body is then read-only, with
//   a notice, and Store never replaces its stored bytes.
// - Store writes Info only when the body was changed (SetModified, or the
//   text setters) and posts at once; an unchanged note is never
//   rewritten.
//
// Thread safety: one thread at a time, with its notes file.
#pragma once

#include <cstdint>
#include <string>

#include "RVDocument.h"

class TQBNotesFile;

class TQBNoteBody {
public:
  explicit TQBNoteBody(TQBNotesFile& aFile);

  // Reads the body of InfoTreeTable's current record.
  void LoadCurrent();
  // Makes the item current (posting a pending edit) and reads its body;
  // false when no such item exists (the body is then empty).
  bool Load(int64_t aID);
  // Forgets the body (no item).
  void Clear();

  int64_t ItemID() const { return FItemID; }
  const TRVDocument& Document() const { return FDocument; }
  TRVDocument& Document() { return FDocument; }
  bool ReadOnly() const { return FReadOnly; }
  // Why the body is read-only (empty otherwise).
  const std::string& Notice() const { return FNotice; }
  bool Modified() const { return FModified; }
  void SetModified(bool aValue = true) { FModified = aValue; }

  // The note's text, paragraphs separated by line feeds.
  std::u16string Text() const;
  // Replaces the items by the lines of the text in the default styles.
  void SetText(const std::u16string& aText);
  // Replaces the whole body by RVF bytes (checked to be readable RVF).
  void SetRVF(const std::string& aBytes);
  std::string RVF() const;

  // Writes the body into Info of its item when changed; whether it wrote.
  bool Store();
  // The Info bytes as they were loaded (for an editor that reads RVF
  // itself).
  const std::string& StoredBytes() const { return FStored; }
  // Writes RVF an editor made into Info of the item, unless the body is
  // read-only (then false and nothing is written).
  bool StoreRVF(const std::string& aBytes);

private:
  void CheckWritable() const;
  TQBNotesFile& LFile;
  int64_t FItemID = -1;
  TRVDocument FDocument;
  bool FReadOnly = false;
  bool FModified = false;
  std::string FNotice;
  std::string FStored;

  void WriteInfo(const std::string& aBytes);
};

// A document with the default style sheet and the lines of aText.
TRVDocument QBPlainTextDocument(const std::u16string& aText);
// Info bytes for a text or RVF file given to the command line: RVF is
// stored as it is (after a check that it reads), anything else is taken
// as UTF-8 text.
std::string QBBodyFromFileBytes(const std::string& aBytes);
