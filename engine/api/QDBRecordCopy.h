// QDBRecordCopy: the record copy from one dataset into another, under
// CopyTable, ImportTable, RestructureTable and the whole-file maintenance.
//
// Every source record, in the source's current order, becomes one new
// destination record; every field, autoincrement fields included, gets the
// source's value, so keys survive the copy. Fields pair up by name, or
// (restructuring) by the ObjectID that the source definition and the new
// structure's definition share, so renamed fields keep their data.
//
// What callers may rely on:
// - The source is back on the record it stood on when the copy ends,
//   also after an error.
// - With IgnoreErrors a field that cannot be copied is stored as null and
//   a record that cannot be posted is skipped, each with a line in the
//   log; without it the first error is raised after its line is logged.
// - The progress handler sees MinProgress..MaxProgress; clearing Continue
//   stops the copy with "Terminated by User." in the log.
//
// Thread safety: as the datasets it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "QDBDataSet.h"
#include "QDBDataSetDefs.h"
#include "QDBLocalCursor.h"

struct TQDBRecordCopyOptions {
  // The table named in messages ("unknown" when empty).
  std::string TableName;
  int32_t MinProgress = 0;
  int32_t MaxProgress = 100;
  std::function<void(TQDBDataSet& Source, int32_t PercentDone, bool& Continue)> OnProgress;
  bool IgnoreErrors = false;
  // Restructuring: the source's definitions and the new structure's, which
  // carry the source ObjectIDs of the fields they keep.
  const TQDBAdvFieldDefs* SourceDefs = nullptr;
  const TQDBAdvFieldDefs* NewDefs = nullptr;
  // With a destination cursor and no IgnoreErrors: records are posted in
  // batch updates of that cursor, committed every CommitEvery records (a
  // commit per record costs a sync each). A failure cancels the open batch;
  // the error goes on as always, so nothing is lost that was not going to
  // be anyway. Without it, or with IgnoreErrors, each record commits alone.
  TQDBLocalCursor* DestCursor = nullptr;
  int32_t CommitEvery = 0;
};

// True unless a record or field failed or the handler stopped the copy.
bool QDBCopyRecords(TQDBDataSet& aSource, TQDBDataSet& aDest, const TQDBRecordCopyOptions& aOptions, bool& aContinue,
                    std::string& aLog);

// One value from a field of the source's current record into a field of
// the destination's record being inserted or edited.
void QDBCopyFieldValue(TQDBField& aSource, TQDBField& aDest);
