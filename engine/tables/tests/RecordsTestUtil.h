// A disk table's record storage on a real file: field definitions, field
// manager and record manager over a page manager of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "BTreeTestUtil.h"
#include "QDBBaseEngine.h"
#include "QDBRecords.h"

constexpr int32_t kTestTableID = 77;

// Fields: ID (LARGEINT), then optionally a BYTES payload that sets the
// record size, then any BLOB fields asked for.
struct TTestTable {
  TQDBFieldDefs Defs;
  std::unique_ptr<TQDBBaseFieldManager> Fields;
  std::unique_ptr<TQDBDiskRecordManager> Records;

  void Open(TQDBPageManager* aPageManager, int32_t aSessionID, int32_t aPayloadSize = 0, int32_t aBlobFields = 0) {
    Defs.Add("ID", aftLargeint);
    if (aPayloadSize > 0) Defs.Add("Payload", aftBytes, aPayloadSize);
    for (int32_t i = 0; i < aBlobFields; ++i) Defs.Add("Blob" + std::to_string(i), aftBlob);
    Defs.RecalcFieldOffsets();
    Fields = std::make_unique<TQDBBaseFieldManager>(&Defs);
    Fields->InitLastAutoIncValues();
    Records = std::make_unique<TQDBDiskRecordManager>(aPageManager, Fields.get(), kTestTableID, "T");
    Records->Init(Defs.GetMemoryRecordBufferSize(), Defs.GetDiskRecordBufferSize(), Defs.Count());
    Records->CreateRecordPageIndex(aSessionID);
  }
  std::vector<uint8_t> NewRecord(int64_t aID) const {
    std::vector<uint8_t> r(Defs.GetMemoryRecordBufferSize(), 0);
    for (int32_t i = 0; i < Defs.Count(); ++i) SetNull(true, uint32_t(i), r.data());
    SetNull(false, 0, r.data());
    QDBStoreLE<int64_t>(r.data() + Defs[0].MemoryOffset, aID);
    return r;
  }
  int64_t IDOf(const std::vector<uint8_t>& aRecord) const {
    return QDBLoadLE<int64_t>(aRecord.data() + Defs[0].MemoryOffset);
  }
  TQDBPageItemID Add(int32_t aSessionID, int64_t aID) {
    auto r = NewRecord(aID);
    TQDBPageItemID id;
    EXPECT_TRUE(Records->AddRecord(aSessionID, r.data(), id));
    return id;
  }
};
