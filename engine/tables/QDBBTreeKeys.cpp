// Record keys: key building from record buffers and key comparison (see QDBBTree.h).
#include "QDBBTree.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "QDBCollation.h"
#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"

// ---------------------------------------------------------------------------
// Record keys

void TQDBRecordKeyRef::Build(const TQDBIndexDef& aIndexDef, const TQDBFieldDefs* aFieldDefs) {
  if (!aFieldDefs) QDBRaise(20044, SQDBPointerIsNil);
  if (aIndexDef.IndexColumns.empty()) QDBRaise(20078, SQDBIndexErrorInvalidParams);
  SetPartCount(int32_t(aIndexDef.IndexColumns.size()));
  int32_t shortOff = 0, fullOff = 0;
  FHasTruncatedParts = false;
  for (size_t i = 0; i < aIndexDef.IndexColumns.size(); ++i) {
    const TQDBIndexColumn& c = aIndexDef.IndexColumns[i];
    const int32_t fno = aFieldDefs->IndexOf(c.FieldName);
    if (fno < 0) QDBRaise(20043, SQDBCannotFindIndexField, {c.FieldName});
    const TQDBFieldDef& f = (*aFieldDefs)[fno];
    if (QDBIsBlobFieldType(f.BaseFieldType)) QDBRaise(20295, SQDBCannotIndexBLOBField, {c.FieldName});
    TQDBKeyPart& p = Parts[i];
    const int32_t w = f.MemoryDataSize;
    const int32_t s = c.MaxIndexedSize > 0 ? c.MaxIndexedSize : w;
    p.FieldNo = fno;
    p.OffsetInRecordBuffer = f.MemoryOffset;
    p.DataType = f.BaseFieldType;
    p.Descending = c.Descending;
    p.CaseInsensitive = c.CaseInsensitive;
    p.FullSize = w + 1;
    if (s < w) {
      p.ShortSize = s + 3;
      p.AddedSize = 2;
      FHasTruncatedParts = true;
    } else {
      p.ShortSize = w + 1;
      p.AddedSize = 0;
    }
    p.OffsetInShortKeyBuffer = shortOff;
    p.OffsetInFullKeyBuffer = fullOff;
    shortOff += p.ShortSize;
    fullOff += p.FullSize;
  }
  ShortKeySize = shortOff;
  FullKeySize = fullOff;
  ReferenceSize = 6;
  CompareFieldCount = int32_t(Parts.size());
  CompareLengths.assign(Parts.size(), -1);
  HasCutParts = FHasTruncatedParts;
  // A unique or primary index holds one entry per key.
  UniqueKeys = aIndexDef.Unique || aIndexDef.Primary;
  FastRanks = QDBAnsiPrimaryRanks();
  FastKind = fkNone;
  if (Parts.size() == 1 && !FHasTruncatedParts) {
    if (Parts[0].DataType == bftSignedInt64) FastKind = fkInt64;
    if (Parts[0].DataType == bftSignedInt32) FastKind = fkInt32;
    if (Parts[0].DataType == bftChar || Parts[0].DataType == bftVarchar) FastKind = fkAnsi;
    FastCaseInsensitive = Parts[0].CaseInsensitive;
    FastValueSize = uint32_t(Parts[0].ShortSize - 1);
    FastDescending = Parts[0].Descending;
  }
}

void TQDBRecordKeyRef::BuildShortKey(const uint8_t* aRecordBuffer, uint8_t* aKey) const {
  std::memset(aKey, 0, size_t(ShortKeySize));
  for (const TQDBKeyPart& p : Parts) {
    const bool isNull = IsNull(uint32_t(p.FieldNo), aRecordBuffer);
    aKey[p.OffsetInShortKeyBuffer] = isNull ? 1 : 0;
    if (!isNull)
      std::memcpy(aKey + p.OffsetInShortKeyBuffer + 1, aRecordBuffer + p.OffsetInRecordBuffer,
                  size_t(p.ShortSize - p.AddedSize - 1));
  }
}

bool TQDBRecordKeyRef::HasField(int32_t aFieldNo) const {
  for (const TQDBKeyPart& p : Parts)
    if (p.FieldNo == aFieldNo) return true;
  return false;
}

bool TQDBRecordKeyRef::RecordFromShortKey(const uint8_t* aKey, uint8_t* aRecordBuffer, size_t aRecordSize,
                                          int32_t aFieldCount) const {
  for (const TQDBKeyPart& p : Parts) {
    const uint8_t* part = aKey + p.OffsetInShortKeyBuffer;
    if (p.AddedSize == 0 || part[0] != 0) continue;
    // A cut text is whole when its terminator lies within the bytes kept.
    const uint32_t kept = uint32_t(p.ShortSize - p.AddedSize - 1);
    if (!QDBIsStringFieldType(p.DataType)) return false;
    const bool wide = QDBIsWideStringFieldType(p.DataType);
    bool ends = false;
    for (uint32_t i = 0; i + (wide ? 1 : 0) < kept && !ends; i += wide ? 2 : 1)
      ends = part[1 + i] == 0 && (!wide || part[2 + i] == 0);
    if (!ends) return false;
  }
  std::memset(aRecordBuffer, 0, aRecordSize);
  for (int32_t f = 0; f < aFieldCount; ++f) SetNull(true, uint32_t(f), aRecordBuffer);
  for (const TQDBKeyPart& p : Parts) {
    const uint8_t* part = aKey + p.OffsetInShortKeyBuffer;
    if (part[0] != 0) continue;
    SetNull(false, uint32_t(p.FieldNo), aRecordBuffer);
    std::memcpy(aRecordBuffer + p.OffsetInRecordBuffer, part + 1, size_t(p.ShortSize - p.AddedSize - 1));
  }
  return true;
}

void TQDBRecordKeyRef::BuildFullKey(const uint8_t* aRecordBuffer, uint8_t* aKey) const {
  std::memset(aKey, 0, size_t(FullKeySize));
  for (const TQDBKeyPart& p : Parts) {
    const bool isNull = IsNull(uint32_t(p.FieldNo), aRecordBuffer);
    aKey[p.OffsetInFullKeyBuffer] = isNull ? 1 : 0;
    if (!isNull)
      std::memcpy(aKey + p.OffsetInFullKeyBuffer + 1, aRecordBuffer + p.OffsetInRecordBuffer, size_t(p.FullSize - 1));
  }
}

namespace {
template <class T>
int Cmp3(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}
size_t StrLen8(const uint8_t* d, uint32_t size) {
  const void* z = std::memchr(d, 0, size);
  return z ? size_t(static_cast<const uint8_t*>(z) - d) : size;
}
size_t StrLen16(const uint8_t* d, uint32_t size) {
  const size_t units = size / 2;
  for (size_t i = 0; i < units; ++i)
    if (d[2 * i] == 0 && d[2 * i + 1] == 0) return i;
  return units;
}

// Length of the common start of two zero-terminated 8-bit texts of at most
// aSize bytes each. aBothEnd tells that the texts are equal byte for byte
// (both end, or both fill aSize, within the common start).
size_t CommonPrefix8(const uint8_t* a, const uint8_t* b, size_t aSize, bool& aBothEnd) {
  constexpr uint64_t kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  size_t i = 0;
  // Byte positions are taken from the low end of each word.
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= aSize; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      // The lowest flagged byte of the zero test is exact (a borrow can only
      // flag bytes above a real zero).
      const uint64_t zero = (x - kLow) & ~x & kHigh;
      const uint64_t diff = x ^ y;
      if ((diff | zero) == 0) continue;
      const int at = __builtin_ctzll(diff ? diff : ~0ull) / 8;
      const int end = zero ? __builtin_ctzll(zero) / 8 : 8;
      if (end < at || (diff == 0 && zero)) {
        aBothEnd = true;
        return i + size_t(end);
      }
      aBothEnd = false;
      return i + size_t(at);
    }
  }
  for (; i < aSize; ++i) {
    if (a[i] != b[i]) {
      aBothEnd = false;
      return i;
    }
    if (a[i] == 0) {
      aBothEnd = true;
      return i;
    }
  }
  aBothEnd = true;
  return i;
}

// Compares two 8-bit text slots of aSize bytes (zero-terminated unless
// full), at most aLength characters of each when aLength >= 0, as the
// collation does. Every byte has a weight triple of its own, so texts equal
// byte for byte are equal, and a common start weighs the same on every
// level: the collation only needs to see what follows it, and usually the
// first differing byte decides.
inline int CompareAnsiSlot(const uint8_t* v1, const uint8_t* v2, uint32_t aSize, int32_t aLength, bool aCaseInsensitive,
                           const uint16_t* aRanks) {
  bool same;
  const size_t from = CommonPrefix8(v1, v2, aSize, same);
  if (same || (aLength >= 0 && from >= size_t(aLength))) return 0;
  // One text ends there (it is the shorter one), or the two bytes differ
  // on the first level.
  if (v1[from] == 0) return -1;
  if (v2[from] == 0) return 1;
  const uint16_t r1 = aRanks[v1[from]], r2 = aRanks[v2[from]];
  if (r1 != r2) return r1 < r2 ? -1 : 1;
  size_t n1 = from + StrLen8(v1 + from, uint32_t(aSize - from));
  size_t n2 = from + StrLen8(v2 + from, uint32_t(aSize - from));
  if (aLength >= 0) {
    n1 = std::min(n1, size_t(aLength));
    n2 = std::min(n2, size_t(aLength));
  }
  const int r = QDBCompareAnsiText(v1 + from, n1 - from, v2 + from, n2 - from, aCaseInsensitive);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
}  // namespace

// Only record keys set this kind; their compare length, when set, cuts the
// texts as in the general path.
int TQDBBTreeKeyRef::CompareWholeAnsi(const uint8_t* aValue1, const uint8_t* aValue2) const {
  const auto& lengths = static_cast<const TQDBRecordKeyRef*>(this)->CompareLengths;
  const int32_t length = lengths.empty() ? -1 : lengths[0];
  if constexpr (std::endian::native == std::endian::little) {
    // Most pairs differ within their first eight bytes: that byte decides
    // when no text ended before it and the two bytes weigh differently (or
    // one of them ends the text).
    if (FastValueSize >= 8) {
      uint64_t x, y;
      std::memcpy(&x, aValue1, 8);
      std::memcpy(&y, aValue2, 8);
      const uint64_t diff = x ^ y;
      const uint64_t zero = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
      if (diff != 0) {
        const int at = __builtin_ctzll(diff) / 8;
        const bool endedBefore = zero != 0 && __builtin_ctzll(zero) / 8 < at;
        if (!endedBefore && (length < 0 || at < length)) {
          const uint8_t a = aValue1[at], b = aValue2[at];
          if (a == 0) return -1;
          if (b == 0) return 1;
          const uint16_t r1 = FastRanks[a], r2 = FastRanks[b];
          if (r1 != r2) return r1 < r2 ? -1 : 1;
        }
      }
    }
  }
  return CompareAnsiSlot(aValue1, aValue2, FastValueSize, length, FastCaseInsensitive, FastRanks);
}

namespace {

// The same for 16-bit texts; aUnits is the slot's number of code units.
size_t CommonPrefix16(const uint8_t* a, const uint8_t* b, size_t aUnits, bool& aBothEnd) {
  size_t i = 0;
  for (; i + 4 <= aUnits; i += 4) {
    uint64_t x, y;
    std::memcpy(&x, a + 2 * i, 8);
    std::memcpy(&y, b + 2 * i, 8);
    if (x != y) break;
    constexpr uint64_t kLow = 0x0001000100010001ull, kHigh = 0x8000800080008000ull;
    if ((x - kLow) & ~x & kHigh) break;
  }
  for (; i < aUnits; ++i) {
    const uint16_t x = uint16_t(a[2 * i] | (a[2 * i + 1] << 8)), y = uint16_t(b[2 * i] | (b[2 * i + 1] << 8));
    if (x != y) {
      aBothEnd = false;
      return i;
    }
    if (x == 0) {
      aBothEnd = true;
      return i;
    }
  }
  aBothEnd = true;
  return i;
}
}  // namespace

int TQDBRecordKeyRef::ComparePart(const TQDBKeyPart& p, const uint8_t* k1, const uint8_t* k2, bool aFull,
                                  int32_t aLength) const {
  const int32_t off = aFull ? p.OffsetInFullKeyBuffer : p.OffsetInShortKeyBuffer;
  const uint32_t size = uint32_t(aFull ? p.FullSize - 1 : p.ShortSize - p.AddedSize - 1);
  const bool null1 = k1[off] != 0, null2 = k2[off] != 0;
  if (null1 || null2) {
    const int c = null1 == null2 ? 0 : (null1 ? -1 : 1);
    return p.Descending ? -c : c;
  }
  const uint8_t* v1 = k1 + off + 1;
  const uint8_t* v2 = k2 + off + 1;
  // The common slot types are compared here directly, exactly as the typed
  // comparison orders them; the others go through it.
  int c = 0;
  switch (p.DataType) {
    case bftSignedInt8: c = Cmp3(int8_t(v1[0]), int8_t(v2[0])); break;
    case bftSignedInt16: c = Cmp3(QDBLoadLE<int16_t>(v1), QDBLoadLE<int16_t>(v2)); break;
    case bftSignedInt32: c = Cmp3(QDBLoadLE<int32_t>(v1), QDBLoadLE<int32_t>(v2)); break;
    case bftSignedInt64: c = Cmp3(QDBLoadLE<int64_t>(v1), QDBLoadLE<int64_t>(v2)); break;
    case bftUnsignedInt8: c = Cmp3(v1[0], v2[0]); break;
    case bftUnsignedInt16: c = Cmp3(QDBLoadLE<uint16_t>(v1), QDBLoadLE<uint16_t>(v2)); break;
    case bftUnsignedInt32: c = Cmp3(QDBLoadLE<uint32_t>(v1), QDBLoadLE<uint32_t>(v2)); break;
    case bftChar:
    case bftVarchar: {
      c = CompareAnsiSlot(v1, v2, size, aLength, p.CaseInsensitive, FastRanks);
      break;
    }
    case bftWideChar:
    case bftWideVarchar: {
      bool same;
      const size_t from = CommonPrefix16(v1, v2, size / 2, same);
      if (same || (aLength >= 0 && from >= size_t(aLength))) break;
      size_t n1 = from + StrLen16(v1 + 2 * from, uint32_t(size - 2 * from));
      size_t n2 = from + StrLen16(v2 + 2 * from, uint32_t(size - 2 * from));
      if (aLength >= 0) {
        n1 = std::min(n1, size_t(aLength));
        n2 = std::min(n2, size_t(aLength));
      }
      const size_t n = std::min(n1, n2);
      for (size_t i = from; i < n && c == 0; ++i) {
        char16_t x = char16_t(v1[2 * i] | (v1[2 * i + 1] << 8)), y = char16_t(v2[2 * i] | (v2[2 * i + 1] << 8));
        if (p.CaseInsensitive) {
          if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
          if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
        }
        if (x != y) c = x < y ? -1 : 1;
      }
      if (c == 0) c = Cmp3(n1, n2);
      break;
    }
    default: {
      const TQDBCompareResult r =
          CompareValues(v1, size, v2, size, p.DataType, p.DataType, p.CaseInsensitive, aLength, false, false);
      c = r == cmprLower ? -1 : (r == cmprGreater ? 1 : 0);
      break;
    }
  }
  return p.Descending ? -c : c;
}

bool TQDBRecordKeyRef::FullKeyOf(int32_t aSessionID, const uint8_t* aReference, std::vector<uint8_t>& aKey) {
  if (!RecordReader) return false;
  TQDBPageItemID id{QDBGetI32(aReference), QDBGetU16(aReference + 4)};
  LastReadRecordID = TQDBPageItemID{};
  if (!RecordReader(aSessionID, id, FScratchRecord)) QDBRaise(20170, SQDBCannotRetrieveRecordForIndex);
  LastReadRecordID = id;
  aKey.assign(size_t(FullKeySize), 0);
  BuildFullKey(FScratchRecord.data(), aKey.data());
  return true;
}

namespace {
// True when an 8-bit text fills the whole truncated part (no terminator),
// so that the stored bytes may be only the start of the value.
bool FillsPart(const uint8_t* aKey, const TQDBKeyPart& p) {
  const uint8_t* v = aKey + p.OffsetInShortKeyBuffer;
  if (v[0] != 0) return false;
  return std::memchr(v + 1, 0, size_t(p.ShortSize - p.AddedSize - 1)) == nullptr;
}
}  // namespace

int TQDBRecordKeyRef::CompareShortKeys(const uint8_t* k1, const uint8_t* k2, const uint8_t* aReference2,
                                       const uint8_t* aReference1, int32_t aSessionID, bool aMayUseFullKeys) {
  const int32_t n = std::min<int32_t>(CompareFieldCount, int32_t(Parts.size()));
  if (!HasCutParts) {
    // Every value is whole in the short key: nothing to decide on full ones.
    const size_t lengths = CompareLengths.size();
    for (int32_t i = 0; i < n; ++i) {
      const TQDBKeyPart& p = Parts[size_t(i)];
      const int32_t len = size_t(i) < lengths ? CompareLengths[size_t(i)] : -1;
      const int32_t off = p.OffsetInShortKeyBuffer;
      int c;
      // The commonest key parts, both not NULL, are compared here without
      // the general path.
      if ((k1[off] | k2[off]) != 0) {
        c = ComparePart(p, k1, k2, false, len);
      } else if (p.DataType == bftSignedInt64) {
        c = Cmp3(QDBLoadLE<int64_t>(k1 + off + 1), QDBLoadLE<int64_t>(k2 + off + 1));
        if (p.Descending) c = -c;
      } else if (p.DataType == bftSignedInt32) {
        c = Cmp3(QDBLoadLE<int32_t>(k1 + off + 1), QDBLoadLE<int32_t>(k2 + off + 1));
        if (p.Descending) c = -c;
      } else if (p.DataType == bftChar || p.DataType == bftVarchar) {
        c = CompareAnsiSlot(k1 + off + 1, k2 + off + 1, uint32_t(p.ShortSize - 1), len, p.CaseInsensitive, FastRanks);
        if (p.Descending) c = -c;
      } else {
        c = ComparePart(p, k1, k2, false, len);
      }
      if (c != 0) return c;
    }
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    const TQDBKeyPart& p = Parts[size_t(i)];
    const int32_t len = size_t(i) < CompareLengths.size() ? CompareLengths[size_t(i)] : -1;
    const int c = ComparePart(p, k1, k2, false, len);
    if (p.AddedSize > 0 && aMayUseFullKeys && aReference2) {
      // The fixed 8-bit collation weighs accents and case only after the
      // whole text, so two cut texts can order differently from their full
      // values even when they differ; decide those on the full values too.
      const bool ansi = p.DataType == bftChar || p.DataType == bftVarchar;
      if (c == 0 || (ansi && FillsPart(k1, p) && FillsPart(k2, p))) {
        std::vector<uint8_t> full1, full2;
        bool have1 = false;
        if (LRecordBuffer) {
          full1.assign(size_t(FullKeySize), 0);
          BuildFullKey(LRecordBuffer, full1.data());
          have1 = true;
        } else if (aReference1) {
          have1 = FullKeyOf(aSessionID, aReference1, full1);
        }
        if (have1 && FullKeyOf(aSessionID, aReference2, full2)) return CompareFullKeys(full1.data(), full2.data());
      }
    }
    if (c != 0) return c;
  }
  return 0;
}

bool TQDBRecordKeyRef::IsShortCompareAmbiguous(const uint8_t* k1, const uint8_t* k2) const {
  if (!FHasTruncatedParts) return false;
  const int32_t n = std::min<int32_t>(CompareFieldCount, int32_t(Parts.size()));
  for (int32_t i = 0; i < n; ++i) {
    const TQDBKeyPart& p = Parts[size_t(i)];
    const int32_t len = size_t(i) < CompareLengths.size() ? CompareLengths[size_t(i)] : -1;
    const int c = ComparePart(p, k1, k2, false, len);
    if (p.AddedSize > 0) {
      const bool ansi = p.DataType == bftChar || p.DataType == bftVarchar;
      if (c == 0 || (ansi && FillsPart(k1, p) && FillsPart(k2, p))) return true;
    }
    if (c != 0) return false;
  }
  return false;
}

int TQDBRecordKeyRef::CompareFullKeys(const uint8_t* k1, const uint8_t* k2) {
  const int32_t n = std::min<int32_t>(CompareFieldCount, int32_t(Parts.size()));
  for (int32_t i = 0; i < n; ++i) {
    const int32_t len = size_t(i) < CompareLengths.size() ? CompareLengths[size_t(i)] : -1;
    const int c = ComparePart(Parts[size_t(i)], k1, k2, true, len);
    if (c != 0) return c;
  }
  return 0;
}
