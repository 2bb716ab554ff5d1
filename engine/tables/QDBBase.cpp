#include "QDBBase.h"

#include <mutex>

#include "QDBConst.h"
#include "QDBExcept.h"

namespace {

std::mutex& ParserLock() {
  static std::mutex m;
  return m;
}

TQDBDefaultExpressionParser& Parser() {
  static TQDBDefaultExpressionParser p;
  return p;
}

// Upper case of a code page 1252 byte.
uint8_t Upper1252(uint8_t c) {
  if (c >= 'a' && c <= 'z') return uint8_t(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return uint8_t(c - 32);
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
  }
}

}  // namespace

void QDBSetDefaultExpressionParser(TQDBDefaultExpressionParser aParser) {
  std::lock_guard<std::mutex> g(ParserLock());
  Parser() = std::move(aParser);
}

bool QDBSameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper1252(uint8_t(a[i])) != Upper1252(uint8_t(b[i]))) return false;
  return true;
}

void TQDBMetaObjectDef::Assign(const TQDBMetaObjectDef& aSource) {
  FName = aSource.FName;
  ObjectID = aSource.ObjectID;
  SchemaName = aSource.SchemaName;
  SchemaID = aSource.SchemaID;
}

void TQDBMetaObjectDef::SetName(const std::string& aName) { FName = aName.substr(0, 255); }

void TQDBFieldDef::Assign(const TQDBMetaObjectDef& aSource) {
  TQDBMetaObjectDef::Assign(aSource);
  if (const auto* f = dynamic_cast<const TQDBFieldDef*>(&aSource)) {
    BaseFieldType = f->BaseFieldType;
    AdvancedFieldType = f->AdvancedFieldType;
    FieldSize = f->FieldSize;
    DiskDataSize = f->DiskDataSize;
    MemoryDataSize = f->MemoryDataSize;
    DiskOffset = f->DiskOffset;
    MemoryOffset = f->MemoryOffset;
    FieldNoReference = f->FieldNoReference;
    BLOBCompressionAlgorithm = f->BLOBCompressionAlgorithm;
    BLOBCompressionMode = f->BLOBCompressionMode;
    BLOBBlockSize = f->BLOBBlockSize;
    AutoincIncrement = f->AutoincIncrement;
    AutoincInitialValue = f->AutoincInitialValue;
    AutoincMinValue = f->AutoincMinValue;
    AutoincMaxValue = f->AutoincMaxValue;
    AutoincCycled = f->AutoincCycled;
    FDefaultValue = f->FDefaultValue;
    FDefaultValueExpr = f->FDefaultValueExpr;
  }
}

void TQDBFieldDef::SetFieldDefDataType(TQDBAdvancedFieldType aType, int32_t aFieldSize) {
  const TQDBBaseFieldType base = QDBAdvancedToBaseFieldType(aType);
  if (base == bftUnknown) QDBRaise(30007, SQDBUnsupportedDataType, {QDBAdvancedFieldTypeToSQLName(aType)});
  const uint32_t memory = QDBGetMemoryDataSize(base, aFieldSize);
  const uint32_t disk = QDBGetDiskDataSize(base, aFieldSize);
  AdvancedFieldType = aType;
  BaseFieldType = base;
  FieldSize = aFieldSize;
  MemoryDataSize = int32_t(memory);
  DiskDataSize = int32_t(disk);
}

void TQDBFieldDef::SetFieldDefDataType(TQDBBaseFieldType aType, int32_t aFieldSize) {
  const TQDBAdvancedFieldType advanced = QDBBaseToAdvancedFieldType(aType);
  if (advanced == aftUnknown) QDBRaise(30008, SQDBUnsupportedDataType, {QDBBaseFieldTypeToSQLName(aType)});
  SetFieldDefDataType(advanced, aFieldSize);
}

void TQDBFieldDef::SetDefaultValue(const TQDBVariant& aValue) {
  FDefaultValue = aValue;
  FDefaultValueExpr.reset();
  if (aValue.IsNull() || !(aValue.IsStringDataType() || aValue.DataType() == bftClob ||
                           aValue.DataType() == bftWideClob))
    return;
  TQDBDefaultExpressionParser parser;
  {
    std::lock_guard<std::mutex> g(ParserLock());
    parser = Parser();
  }
  if (!parser) return;
  const std::string text = aValue.AsAnsiString();
  try {
    std::shared_ptr<TQDBDefaultValueExpression> expr = parser(text);
    if (!expr) return;
    const TQDBVariant v = expr->Evaluate(nullptr);
    if (v.IsNull() || v.AsAnsiString() == text) return;
    FDefaultValueExpr = std::move(expr);
  } catch (const std::exception&) {
    // A text that does not parse or evaluate is a plain value.
  }
}

TQDBFieldDefs::TQDBFieldDefs(const TQDBFieldDefs& aSource) { *this = aSource; }

TQDBFieldDefs& TQDBFieldDefs::operator=(const TQDBFieldDefs& aSource) {
  if (this == &aSource) return *this;
  std::vector<std::unique_ptr<TQDBFieldDef>> items;
  items.reserve(aSource.FItems.size());
  for (const auto& f : aSource.FItems) {
    auto copy = std::make_unique<TQDBFieldDef>();
    copy->Assign(*f);
    items.push_back(std::move(copy));
  }
  FItems = std::move(items);
  return *this;
}

TQDBFieldDef& TQDBFieldDefs::Add(const std::string& aName, TQDBAdvancedFieldType aType, int32_t aFieldSize) {
  auto f = std::make_unique<TQDBFieldDef>();
  f->SetName(aName);
  f->SetFieldDefDataType(aType, aFieldSize);
  FItems.push_back(std::move(f));
  return *FItems.back();
}

void TQDBFieldDefs::Delete(int32_t aIndex) {
  if (aIndex >= 0 && aIndex < Count()) FItems.erase(FItems.begin() + aIndex);
}

int32_t TQDBFieldDefs::IndexOf(std::string_view aName) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (QDBSameName(FItems[i]->Name(), aName)) return int32_t(i);
  return -1;
}

TQDBFieldDef* TQDBFieldDefs::Find(std::string_view aName) {
  const int32_t i = IndexOf(aName);
  return i < 0 ? nullptr : FItems[size_t(i)].get();
}

void TQDBFieldDefs::RecalcFieldOffsets() {
  int32_t memory = int32_t(GetNullFlagsSize()), disk = memory;
  for (auto& f : FItems) {
    f->MemoryOffset = memory;
    f->DiskOffset = disk;
    memory += f->MemoryDataSize;
    disk += f->DiskDataSize;
  }
}

uint32_t TQDBFieldDefs::GetMemoryRecordBufferSize() const {
  uint64_t n = GetNullFlagsSize();
  for (const auto& f : FItems) n += uint32_t(f->MemoryDataSize);
  return uint32_t(n);
}

uint32_t TQDBFieldDefs::GetDiskRecordBufferSize() const {
  uint64_t n = GetNullFlagsSize();
  for (const auto& f : FItems) n += uint32_t(f->DiskDataSize);
  return uint32_t(n);
}
