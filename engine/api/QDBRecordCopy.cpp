// The record copy between datasets (see QDBRecordCopy.h).
#include "QDBRecordCopy.h"

#include <algorithm>
#include <cmath>

#include "QDBExcept.h"
#include "QDBFormat.h"

namespace {

bool IsInt64(TFieldType t) { return t == ftLargeint; }
bool IsInt32(TFieldType t) { return t == ftInteger || t == ftAutoInc; }
bool IsWide(TFieldType t) { return t == ftWideString || t == ftFixedWideChar; }

// Round half to even, as the progress figures are defined.
int32_t RoundEven(double aValue) { return int32_t(std::nearbyint(aValue)); }

}  // namespace

// Tries the type pairs in order and returns from the first that fits; the rest go through the
// generic assignment at the end. Errors are not caught here: QDBCopyRecords logs them and clears
// the field.
void QDBCopyFieldValue(TQDBField& aSource, TQDBField& aDest) {
  const TFieldType s = aSource.DataType(), d = aDest.DataType();
  if (IsInt64(s)) {
    TQDBVariant v = aSource.Value();
    if (v.IsNull()) {
      aDest.Clear();
      return;
    }
    // A 64-bit source with any other destination type matches no later branch either and reaches
    // the generic SetValue at the end.
    if (IsInt64(d)) {
      aDest.SetAsLargeInt(v.AsInt64());
      return;
    }
  }
  if (aSource.IsBlob() && aDest.IsBlob()) {
    // Byte for byte, from a read stream into a write stream.
    auto in = aSource.DataSet().CreateBlobStream(aSource, bmRead);
    auto out = aDest.DataSet().CreateBlobStream(aDest, bmWrite);
    // An empty BLOB gives a zero-length buffer, and the loop then does not run.
    std::string buffer(size_t(std::min<int64_t>(in->GetSize(), TQDBStream::kDefaultCopyBlockSize)), '\0');
    for (int64_t left = in->GetSize(); left > 0;) {
      const int64_t got = in->Read(buffer.data(), std::min<int64_t>(left, int64_t(buffer.size())));
      // A read that returns nothing must end the loop, since left would never reach 0.
      if (got <= 0) break;
      out->Write(buffer.data(), got);
      left -= got;
    }
    out->Close();
    // The bytes do not tell a null BLOB from an empty one, so null is set separately, after the
    // write stream is closed.
    if (aSource.IsNull()) aDest.Clear();
    return;
  }
  if (IsWide(s) && aDest.IsBlob()) {
    if (aSource.IsNull())
      aDest.Clear();
    else
      aDest.SetAsWideString(aSource.AsWideString());
    return;
  }
  if (aSource.IsBlob() && IsWide(d)) {
    if (aSource.IsNull())
      aDest.Clear();
    else
      aDest.SetAsWideString(aSource.AsWideString());
    return;
  }
  if (IsInt32(s) && IsInt64(d)) {
    TQDBVariant v = aSource.Value();
    if (v.IsNull())
      aDest.Clear();
    else
      aDest.SetAsLargeInt(int64_t(v.AsInteger()));
    return;
  }
  if (s == ftVarBytes) {
    TQDBVariant v = aSource.Value();
    TQDBVariant old = aDest.Value();
    // Assigns only when nullness or bytes differ. AsBytes is compared only when both values are
    // non-null.
    if (v.IsNull() != old.IsNull() || (!v.IsNull() && v.AsBytes() != old.AsBytes())) aDest.SetValue(v);
    return;
  }
  aDest.SetValue(aSource.Value());
}

// Returns false when a field or record failed or the progress handler stopped the copy. With
// IgnoreErrors the copy goes on past failures; without it the first one is logged and thrown.
bool QDBCopyRecords(TQDBDataSet& aSource, TQDBDataSet& aDest, const TQDBRecordCopyOptions& aOptions, bool& aContinue,
                    std::string& aLog) {
  const std::string table = aOptions.TableName.empty() ? "unknown" : aOptions.TableName;
  const std::string prefix = "Error copying table \"" + table + "\". ";
  aSource.CheckBrowseMode();
  try {
    aSource.Refresh();
  } catch (const std::exception&) {
    // The copy reads the source from its first record anyway.
  }
  const TQDBBookmark mark = aSource.GetBookmark();
  auto backToMark = [&] {
    if (mark.empty()) return;
    try {
      aSource.GotoBookmark(mark);
    } catch (const std::exception&) {
      // The record the copy began on may be gone; the source stays where
      // the copy left it.
    }
  };
  bool result = true;
  try {
    aSource.First();
    const int64_t count = aSource.RecordCount();
    const int32_t span = aOptions.MaxProgress - aOptions.MinProgress;
    // Records between two progress reports, at most 30: 200 records over a span of 50 give 200 /
    // 50 + 1 = 5. A span of 0 would divide by zero.
    const int64_t step = span == 0 ? 1 : std::min<int64_t>(30, count / span + 1);

    // The destination field of each source field (null: skipped).
    std::vector<TQDBField*> targets(size_t(aSource.FieldCount()), nullptr);
    for (int32_t i = 0; i < aSource.FieldCount(); ++i) {
      TQDBField& src = aSource.Fields(i);
      if (aOptions.SourceDefs && aOptions.NewDefs) {
        const int32_t s = aOptions.SourceDefs->IndexOf(src.FieldName());
        // Matching by ObjectID lets a renamed field find its destination. A field absent from
        // SourceDefs gets -1 and is matched by name below.
        const int32_t id = s >= 0 ? (*aOptions.SourceDefs)[s].ObjectID : -1;
        for (int32_t j = 0; id >= 0 && j < aOptions.NewDefs->Count(); ++j)
          if ((*aOptions.NewDefs)[j].ObjectID == id) targets[size_t(i)] = aDest.FindField((*aOptions.NewDefs)[j].Name);
        // A field the new structure dropped is not copied by name either.
        if (id >= 0 && !targets[size_t(i)]) continue;
      }
      if (!targets[size_t(i)]) targets[size_t(i)] = aDest.FindField(src.FieldName());
    }

    TQDBLocalCursor* batch =
        aOptions.DestCursor && aOptions.CommitEvery > 0 && !aOptions.IgnoreErrors ? aOptions.DestCursor : nullptr;
    int32_t inBatch = 0;
    auto commitBatch = [&] {
      if (!batch || inBatch == 0) return;
      // Reset before the call, so that a failing EndBatchUpdate is not followed by
      // CancelBatchUpdate in the handler below.
      inBatch = 0;
      batch->EndBatchUpdate();
    };
    int64_t k = 1;
    try {
    while (!aSource.Eof()) {
      // Started only once there is a record to insert, so no empty batch is open after the last
      // one.
      if (batch && inBatch == 0) batch->BeginBatchUpdate();
      aDest.Insert();
      for (int32_t i = 0; i < aSource.FieldCount(); ++i) {
        TQDBField* dest = targets[size_t(i)];
        if (!dest) continue;
        try {
          QDBCopyFieldValue(aSource.Fields(i), *dest);
        } catch (const std::exception& e) {
          aLog += prefix + QDBFormat("Record #%d, field '%s' was copied with Null value due to error: %s",
                                     {k, aSource.Fields(i).FieldName(), std::string(e.what())}) +
                  "\n";
          try {
            dest->Clear();
          } catch (const std::exception&) {
          }
          result = false;
          // Rethrows the field's own error; the one from Clear was already swallowed.
          if (!aOptions.IgnoreErrors) throw;
        }
      }
      try {
        aDest.Post();
      } catch (const std::exception& e) {
        aLog += prefix + QDBFormat("Record #%d was not imported due to error: %s", {k, std::string(e.what())}) + "\n\n";
        try {
          aDest.Cancel();
        } catch (const std::exception&) {
        }
        result = false;
        if (!aOptions.IgnoreErrors) throw;
      }
      ++k;
      if (batch && ++inBatch >= aOptions.CommitEvery) commitBatch();
      aSource.Next();
      // Here k - 1 records are done, so with a step of 5 reports follow records 1, 6, 11. With 200
      // records, span 50 and MinProgress 50, record 6 gives 50 + round(1.5) = 52.
      if ((k - 2) % step == 0 && count > 0) {
        const int32_t percent =
            aOptions.MinProgress + RoundEven(double(k - 1) * double(span) / double(count));
        if (aOptions.OnProgress) {
          // The source already stands on the next record when the handler runs.
          aOptions.OnProgress(aSource, percent, aContinue);
          if (!aContinue) {
            aLog += "Terminated by User.\n";
            result = false;
            break;
          }
        }
      }
    }
    // Commits the last, partly filled batch, also after the user stopped the copy.
    commitBatch();
    } catch (...) {
      if (batch && inBatch > 0) {
        try {
          batch->CancelBatchUpdate();
        } catch (const std::exception&) {
        }
      }
      throw;
    }
  } catch (...) {
    // The pending insert is dropped and the source moved back before the first error goes on to
    // the caller; failures of these steps do not replace it.
    if (aDest.IsEditing()) {
      try {
        aDest.Cancel();
      } catch (const std::exception&) {
      }
    }
    backToMark();
    throw;
  }
  backToMark();
  return result;
}
