// QDBBaseEngine: the managers every open table has, whatever its storage.
//
// TQDBBaseFieldManager works on the record buffers of one table: it turns
// memory records into disk records and back, compares records, clears the
// stale bytes of string slots, reads and writes field values, applies
// default values, and keeps the table's autoincrement counters.
//
// Rules callers may rely on:
// - A memory record and its disk record differ only in BLOB slots (10 and
//   6 bytes); converting from disk leaves every BLOB cache reference 0.
// - A string written into a slot is cut to the field's declared length, so
//   the terminating zero always remains; stored string slots carry no
//   bytes after their terminator.
// - Explicit values of signed autoincrement fields are read sign-extended,
//   and a field's generated values never leave its type's range: the limit
//   is the smaller of AutoincMaxValue (0 = none) and the type's maximum.
//   Explicit values never move a counter backwards.
//
// Thread safety: requires external synchronisation (the owning table data
// object's lock).
#pragma once

#include <cstdint>
#include <vector>

#include "QDBBase.h"

class TQDBBaseFieldManager {
public:
  // aFieldDefs is a link to the table's field list; its offsets must be
  // computed (RecalcFieldOffsets) before records are handled.
  explicit TQDBBaseFieldManager(TQDBFieldDefs* aFieldDefs, bool aMultiUser = false);

  TQDBFieldDefs* FieldDefs() const { return LFieldDefs; }
  bool MultiUser() const { return FMultiUser; }
  void SetMultiUser(bool aMultiUser) { FMultiUser = aMultiUser; }
  std::vector<int64_t>& LastAutoIncValues() { return FLastAutoIncValues; }
  const std::vector<int64_t>& LastAutoIncValues() const { return FLastAutoIncValues; }

  void MemRecordBufferToDiskRecordBuffer(const uint8_t* aMem, uint8_t* aDisk) const;
  void DiskRecordBufferToMemRecordBuffer(const uint8_t* aDisk, uint8_t* aMem) const;
  // True when both memory records hold the same stored content (for BLOB
  // fields: the same stored location).
  bool CompareRecordBuffers(const uint8_t* aLeft, const uint8_t* aRight) const;
  // Zeroes NULL string slots and every byte after a string's terminator;
  // a slot without a terminator gets one in its last character.
  void ClearStringFieldsGarbage(uint8_t* aRecordBuffer) const;

  // Field values of a memory record. BLOB fields are not held in the
  // record and raise 30007 here. Reading with aLinkData links the value to
  // the record's slot where the slot holds the value's exact form.
  void GetFieldValue(const uint8_t* aRecordBuffer, int32_t aFieldNo, TQDBVariant& aValue,
                     bool aLinkData = false) const;
  // Casts the value to the field's base type, writes it and sets the null
  // flag; strings and byte values longer than the field are cut.
  void SetFieldValue(uint8_t* aRecordBuffer, int32_t aFieldNo, const TQDBVariant& aValue) const;

  // Writes every non-BLOB field's non-null default (evaluated when it is
  // an expression), overwriting what the record holds.
  void ApplyDefaultValuesToRecordBuffer(TQDBSessionContext* aSession, uint8_t* aRecordBuffer) const;
  // For an inserted record: NULL autoincrement fields get the next value,
  // explicit values advance the counters.
  void ApplyAutoincsToRecordBuffer(TQDBSessionContext* aSession, uint8_t* aRecordBuffer);

  // 30402 / 30403 for field numbers beyond the field list / the counters;
  // 20160 when the limit is passed without cycling.
  int64_t GetNextAutoinc(TQDBSessionContext* aSession, int32_t aFieldNo);
  // The session's value, else (30012 in multi-user mode) the table's.
  int64_t GetLastAutoinc(TQDBSessionContext* aSession, int32_t aFieldNo) const;
  void UpdateLastAutoinc(TQDBSessionContext* aSession, int32_t aFieldNo, int64_t aInsertedValue);
  // Autoincrement fields start at AutoincInitialValue, all others at 0.
  void InitLastAutoIncValues();

  // True when a field has a BLOB base type; 10421 when the first such
  // field has no positive BLOBBlockSize.
  bool BlobFieldsPresent() const;

private:
  const TQDBFieldDef& CheckedField(int32_t aFieldNo) const;

  TQDBFieldDefs* LFieldDefs;
  bool FMultiUser;
  std::vector<int64_t> FLastAutoIncValues;
};
