#include "QDBBaseEngine.h"

#include <cstring>

#include "QDBConst.h"
#include "QDBExcept.h"

namespace {

bool IsWideSlot(TQDBBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }

}  // namespace

TQDBBaseFieldManager::TQDBBaseFieldManager(TQDBFieldDefs* aFieldDefs, bool aMultiUser)
    : LFieldDefs(aFieldDefs), FMultiUser(aMultiUser) {}

void TQDBBaseFieldManager::MemRecordBufferToDiskRecordBuffer(const uint8_t* aMem, uint8_t* aDisk) const {
  std::memset(aDisk, 0, LFieldDefs->GetDiskRecordBufferSize());
  std::memcpy(aDisk, aMem, LFieldDefs->GetNullFlagsSize());
  for (int32_t i = 0; i < LFieldDefs->Count(); ++i) {
    const TQDBFieldDef& f = (*LFieldDefs)[i];
    std::memcpy(aDisk + f.DiskOffset, aMem + f.MemoryOffset, size_t(f.DiskDataSize));
  }
}

void TQDBBaseFieldManager::DiskRecordBufferToMemRecordBuffer(const uint8_t* aDisk, uint8_t* aMem) const {
  // Slots follow one another in memory: only the bytes no field copy
  // covers (slot tails, gaps, the end) are cleared, not the whole record
  // first (a record of wide strings is kilobytes long).
  const size_t total = size_t(LFieldDefs->GetMemoryRecordBufferSize());
  size_t at = size_t(LFieldDefs->GetNullFlagsSize());
  std::memcpy(aMem, aDisk, at);
  for (int32_t i = 0; i < LFieldDefs->Count(); ++i) {
    const TQDBFieldDef& f = (*LFieldDefs)[i];
    const size_t offset = size_t(f.MemoryOffset), size = size_t(f.DiskDataSize);
    if (offset < at || offset + size > total) {
      // Not in that order: the plain way.
      std::memset(aMem, 0, total);
      std::memcpy(aMem, aDisk, size_t(LFieldDefs->GetNullFlagsSize()));
      for (int32_t j = 0; j < LFieldDefs->Count(); ++j) {
        const TQDBFieldDef& g = (*LFieldDefs)[j];
        std::memcpy(aMem + g.MemoryOffset, aDisk + g.DiskOffset, size_t(g.DiskDataSize));
      }
      return;
    }
    std::memset(aMem + at, 0, offset - at);
    std::memcpy(aMem + offset, aDisk + f.DiskOffset, size);
    at = offset + size;
  }
  std::memset(aMem + at, 0, total - at);
}

bool TQDBBaseFieldManager::CompareRecordBuffers(const uint8_t* aLeft, const uint8_t* aRight) const {
  if (std::memcmp(aLeft, aRight, LFieldDefs->GetNullFlagsSize()) != 0) return false;
  for (int32_t i = 0; i < LFieldDefs->Count(); ++i) {
    const TQDBFieldDef& f = (*LFieldDefs)[i];
    if (std::memcmp(aLeft + f.MemoryOffset, aRight + f.MemoryOffset, size_t(f.DiskDataSize)) != 0) return false;
  }
  return true;
}

void TQDBBaseFieldManager::ClearStringFieldsGarbage(uint8_t* aRecordBuffer) const {
  for (int32_t i = 0; i < LFieldDefs->Count(); ++i) {
    const TQDBFieldDef& f = (*LFieldDefs)[i];
    if (!QDBIsStringFieldType(f.BaseFieldType)) continue;
    uint8_t* slot = aRecordBuffer + f.MemoryOffset;
    const size_t width = size_t(f.MemoryDataSize);
    if (IsNull(uint32_t(i), aRecordBuffer)) {
      std::memset(slot, 0, width);
      continue;
    }
    const size_t unit = IsWideSlot(f.BaseFieldType) ? 2 : 1;
    size_t end = 0;
    while (end + unit <= width) {
      const bool zero = unit == 1 ? slot[end] == 0 : (slot[end] == 0 && slot[end + 1] == 0);
      if (zero) break;
      end += unit;
    }
    if (end + unit > width) end = width - unit;  // no terminator: the last character becomes one
    std::memset(slot + end, 0, width - end);
  }
}

const TQDBFieldDef& TQDBBaseFieldManager::CheckedField(int32_t aFieldNo) const {
  if (aFieldNo < 0 || aFieldNo >= LFieldDefs->Count()) QDBRaise(30402, SQDBFieldNoNotFound, {aFieldNo});
  if (size_t(aFieldNo) >= FLastAutoIncValues.size()) QDBRaise(30403, SQDBFieldNoNotFound, {aFieldNo});
  return (*LFieldDefs)[aFieldNo];
}

void TQDBBaseFieldManager::GetFieldValue(const uint8_t* aRecordBuffer, int32_t aFieldNo, TQDBVariant& aValue,
                                         bool aLinkData) const {
  if (aFieldNo < 0 || aFieldNo >= LFieldDefs->Count()) QDBRaise(30402, SQDBFieldNoNotFound, {aFieldNo});
  const TQDBFieldDef& f = (*LFieldDefs)[aFieldNo];
  if (QDBIsBlobFieldType(f.BaseFieldType))
    QDBRaise(30007, SQDBUnsupportedDataType, {QDBBaseFieldTypeToSQLName(f.BaseFieldType)});
  if (IsNull(uint32_t(aFieldNo), aRecordBuffer)) {
    aValue.Clear(f.BaseFieldType);
    return;
  }
  const uint8_t* slot = aRecordBuffer + f.MemoryOffset;
  const uint32_t width = uint32_t(f.MemoryDataSize);
  switch (f.BaseFieldType) {
    case bftChar:
    case bftVarchar:
    case bftWideChar:
    case bftWideVarchar: {
      const uint32_t unit = IsWideSlot(f.BaseFieldType) ? 2 : 1;
      uint32_t end = 0;
      while (end + unit <= width && (slot[end] != 0 || (unit == 2 && slot[end + 1] != 0))) end += unit;
      if (end + unit <= width) {
        aValue.SetData(slot, end + unit, f.BaseFieldType, !aLinkData);
      } else {
        // A slot filled to the brim has no terminator to link to.
        std::vector<uint8_t> copy(slot, slot + width);
        copy.resize(width + unit, 0);
        aValue.SetData(copy.data(), uint32_t(copy.size()), f.BaseFieldType, true);
      }
      return;
    }
    case bftBytes:
    case bftVarBytes:
      // The stored length is the declared one; the extra slot byte is not part of the value.
      aValue.SetData(slot, uint32_t(f.FieldSize), f.BaseFieldType, !aLinkData);
      return;
    default:
      aValue.SetData(slot, width, f.BaseFieldType, !aLinkData);
      return;
  }
}

void TQDBBaseFieldManager::SetFieldValue(uint8_t* aRecordBuffer, int32_t aFieldNo, const TQDBVariant& aValue) const {
  if (aFieldNo < 0 || aFieldNo >= LFieldDefs->Count()) QDBRaise(30402, SQDBFieldNoNotFound, {aFieldNo});
  const TQDBFieldDef& f = (*LFieldDefs)[aFieldNo];
  if (QDBIsBlobFieldType(f.BaseFieldType))
    QDBRaise(30007, SQDBUnsupportedDataType, {QDBBaseFieldTypeToSQLName(f.BaseFieldType)});
  uint8_t* slot = aRecordBuffer + f.MemoryOffset;
  const uint32_t width = uint32_t(f.MemoryDataSize);
  // A value of the field's own type is stored as it is; only others are
  // converted, into a copy. So is a value that links into the slot itself
  // (read from this very buffer), which the clearing below would wipe.
  TQDBVariant converted;
  const uintptr_t data = reinterpret_cast<uintptr_t>(aValue.pData());
  const uintptr_t from = reinterpret_cast<uintptr_t>(slot);
  const bool inSlot = data != 0 && data < from + width && data + aValue.DataSize() > from;
  const bool sameType = aValue.IsNull() || (aValue.DataType() == f.BaseFieldType && !inSlot);
  if (!sameType) {
    converted = aValue;
    converted.Cast(f.BaseFieldType);
  }
  const TQDBVariant& v = sameType ? aValue : converted;
  std::memset(slot, 0, width);
  if (v.IsNull()) {
    SetNull(true, uint32_t(aFieldNo), aRecordBuffer);
    return;
  }
  uint32_t n = v.DataSize();
  switch (f.BaseFieldType) {
    case bftChar:
    case bftVarchar:
    case bftWideChar:
    case bftWideVarchar: {
      // At most the declared characters, so the terminator always remains.
      const uint32_t unit = IsWideSlot(f.BaseFieldType) ? 2 : 1;
      n = std::min<uint32_t>(uint32_t(v.StrLen()) * unit, width - unit);
      break;
    }
    case bftBytes:
    case bftVarBytes:
      n = std::min<uint32_t>(n, uint32_t(f.FieldSize));
      break;
    default:
      n = std::min(n, width);
      break;
  }
  std::memcpy(slot, v.pData(), n);
  SetNull(false, uint32_t(aFieldNo), aRecordBuffer);
}

void TQDBBaseFieldManager::ApplyDefaultValuesToRecordBuffer(TQDBSessionContext* aSession,
                                                            uint8_t* aRecordBuffer) const {
  for (int32_t i = 0; i < LFieldDefs->Count(); ++i) {
    const TQDBFieldDef& f = (*LFieldDefs)[i];
    if (QDBIsBlobFieldType(f.BaseFieldType) || f.DefaultValue().IsNull()) continue;
    if (f.DefaultValueExpr())
      SetFieldValue(aRecordBuffer, i, f.DefaultValueExpr()->Evaluate(aSession));
    else
      SetFieldValue(aRecordBuffer, i, f.DefaultValue());
  }
}

void TQDBBaseFieldManager::ApplyAutoincsToRecordBuffer(TQDBSessionContext* aSession, uint8_t* aRecordBuffer) {
  for (int32_t i = 0; i < LFieldDefs->Count(); ++i) {
    const TQDBFieldDef& f = (*LFieldDefs)[i];
    if (!QDBIsAutoincFieldType(f.AdvancedFieldType)) continue;
    uint8_t* slot = aRecordBuffer + f.MemoryOffset;
    if (IsNull(uint32_t(i), aRecordBuffer)) {
      const uint64_t v = uint64_t(GetNextAutoinc(aSession, i));
      for (int32_t b = 0; b < f.MemoryDataSize && b < 8; ++b) slot[b] = uint8_t(v >> (8 * b));
      SetNull(false, uint32_t(i), aRecordBuffer);
    } else {
      UpdateLastAutoinc(aSession, i, QDBLoadIntegerSlot(slot, f.BaseFieldType));
    }
  }
}

int64_t TQDBBaseFieldManager::GetNextAutoinc(TQDBSessionContext* aSession, int32_t aFieldNo) {
  const TQDBFieldDef& f = CheckedField(aFieldNo);
  int64_t lo, hi;
  QDBIntegerTypeRange(f.BaseFieldType, lo, hi);
  const int64_t limit = f.AutoincMaxValue != 0 && f.AutoincMaxValue < hi ? f.AutoincMaxValue : hi;
  const int64_t increment = f.AutoincIncrement == 0 ? 1 : f.AutoincIncrement;
  int64_t next;
  const bool overflow = __builtin_add_overflow(FLastAutoIncValues[size_t(aFieldNo)], increment, &next);
  if (overflow || next > limit || next < lo) {
    if (!f.AutoincCycled) QDBRaise(20160, SQDBAutoincMaxValueExceededForField, {f.Name()});
    next = f.AutoincMinValue < lo ? lo : f.AutoincMinValue;
    if (next > limit) next = limit;
  }
  FLastAutoIncValues[size_t(aFieldNo)] = next;
  if (aSession) aSession->SetSequenceLastValue(f.ObjectID, next);
  return next;
}

int64_t TQDBBaseFieldManager::GetLastAutoinc(TQDBSessionContext* aSession, int32_t aFieldNo) const {
  const TQDBFieldDef& f = CheckedField(aFieldNo);
  int64_t v;
  if (aSession && aSession->GetSequenceLastValue(f.ObjectID, v)) return v;
  if (FMultiUser) QDBRaise(30012, SQDBNoSequenceLastValueInSessionForSequence, {f.Name()});
  return QDBIsAutoincFieldType(f.AdvancedFieldType) ? FLastAutoIncValues[size_t(aFieldNo)] : 0;
}

void TQDBBaseFieldManager::UpdateLastAutoinc(TQDBSessionContext* aSession, int32_t aFieldNo,
                                             int64_t aInsertedValue) {
  const TQDBFieldDef& f = CheckedField(aFieldNo);
  if (aInsertedValue <= FLastAutoIncValues[size_t(aFieldNo)]) return;
  FLastAutoIncValues[size_t(aFieldNo)] = aInsertedValue;
  if (aSession) aSession->SetSequenceLastValue(f.ObjectID, aInsertedValue);
}

void TQDBBaseFieldManager::InitLastAutoIncValues() {
  FLastAutoIncValues.assign(size_t(LFieldDefs->Count()), 0);
  for (int32_t i = 0; i < LFieldDefs->Count(); ++i) {
    const TQDBFieldDef& f = (*LFieldDefs)[i];
    if (QDBIsAutoincFieldType(f.AdvancedFieldType)) FLastAutoIncValues[size_t(i)] = f.AutoincInitialValue;
  }
}

bool TQDBBaseFieldManager::BlobFieldsPresent() const {
  for (int32_t i = 0; i < LFieldDefs->Count(); ++i) {
    const TQDBFieldDef& f = (*LFieldDefs)[i];
    if (!QDBIsBlobFieldType(f.BaseFieldType)) continue;
    if (f.BLOBBlockSize <= 0) QDBRaise(10421, SQDBBLOBBlockSizeShouldBe0For, {f.Name()});
    return true;
  }
  return false;
}
