// The table check through cursors (see QDBCursor.h).
#include <set>

#include "QDBCursor.h"
#include "QDBExcept.h"

namespace {

// Record numbers are checked for every record of small tables and for
// about this many spread over a large one (each check walks page lists).
constexpr int64_t kRecNoSamples = 2000;

std::string IDText(const TQDBPageItemID& aID) {
  return std::to_string(aID.PageNo) + ":" + std::to_string(aID.PageItemNo);
}

struct TWalk {
  std::vector<TQDBPageItemID> IDs;
  bool Complete = false;
};

// Walks the cursor's view one way; stops at the first error or once it has
// made more steps than there are records (a walk that does not end).
TWalk WalkCursor(TQDBTableCursor& aCursor, bool aForward, int64_t aRecordCount, const std::string& aObject,
                 std::vector<TQDBCursorCheckIssue>& aIssues,
                 const std::function<bool(const TQDBPageItemID&, const uint8_t*)>& aVisit = nullptr) {
  TWalk walk;
  if (aForward)
    aCursor.InternalFirst();
  else
    aCursor.InternalLast();
  try {
    for (;;) {
      const TQDBGetRecordResult r = aCursor.GetRecordBuffer(aForward ? grmNext : grmPrior);
      if (r == grrEOF || r == grrBOF) break;
      if (r != grrOK) {
        aIssues.push_back({aObject, "navigation failed after " + std::to_string(walk.IDs.size()) + " records"});
        return walk;
      }
      if (int64_t(walk.IDs.size()) > aRecordCount) {
        aIssues.push_back({aObject, "walk does not end after " + std::to_string(aRecordCount) + " records"});
        return walk;
      }
      walk.IDs.push_back(aCursor.CurrentRecordID());
      if (aVisit && !aVisit(aCursor.CurrentRecordID(), aCursor.CurrentRecordBuffer())) return walk;
    }
  } catch (const std::exception& e) {
    aIssues.push_back({aObject, std::string(aForward ? "forward" : "backward") + " walk: " + e.what()});
    return walk;
  }
  walk.Complete = true;
  return walk;
}

void CheckRecNos(TQDBTableCursor& aCursor, const std::vector<TQDBPageItemID>& aOrder, const std::string& aObject,
                 std::vector<TQDBCursorCheckIssue>& aIssues) {
  const int64_t n = int64_t(aOrder.size());
  const int64_t step = n > kRecNoSamples ? n / kRecNoSamples : 1;
  try {
    for (int64_t k = 0; k < n; k += step) {
      aCursor.SetRecNo(k + 1);
      if (!(aCursor.CurrentRecordID() == aOrder[size_t(k)])) {
        aIssues.push_back({aObject, "record number " + std::to_string(k + 1) + " names record " +
                                        IDText(aCursor.CurrentRecordID()) + ", the walk found " +
                                        IDText(aOrder[size_t(k)])});
        return;
      }
      const int64_t back = aCursor.GetRecNo();
      if (back != k + 1) {
        aIssues.push_back({aObject, "record " + IDText(aOrder[size_t(k)]) + " at place " + std::to_string(k + 1) +
                                        " reports record number " + std::to_string(back)});
        return;
      }
    }
  } catch (const std::exception& e) {
    aIssues.push_back({aObject, std::string("record numbers: ") + e.what()});
  }
}

}  // namespace

std::vector<TQDBCursorCheckIssue> QDBCheckTableThroughCursors(TQDBTableDataNavigation& aTable,
                                                              const TQDBFieldDefs& aFieldDefs,
                                                              TQDBSessionContext* aSession) {
  std::vector<TQDBCursorCheckIssue> issues;
  TQDBTableCursor cursor;
  cursor.Open(&aTable, aFieldDefs);
  cursor.SetSession(aSession);
  const int64_t count = aTable.GetStoredRecordCount(cursor.SessionID());

  const TWalk forward = WalkCursor(cursor, true, count, "records", issues);
  const TWalk backward = WalkCursor(cursor, false, count, "records", issues);
  std::set<TQDBPageItemID> stored(forward.IDs.begin(), forward.IDs.end());
  if (forward.Complete) {
    if (stored.size() != forward.IDs.size()) issues.push_back({"records", "physical order visits a record twice"});
    if (int64_t(forward.IDs.size()) != count)
      issues.push_back({"records", "physical order holds " + std::to_string(forward.IDs.size()) +
                                       " records, the table counts " + std::to_string(count)});
    if (backward.Complete && std::vector<TQDBPageItemID>(backward.IDs.rbegin(), backward.IDs.rend()) != forward.IDs)
      issues.push_back({"records", "backward physical order differs from the forward one"});
    CheckRecNos(cursor, forward.IDs, "records", issues);
  }

  for (int32_t indexID : aTable.GetIndexIDs()) {
    const TQDBCursorIndexInfo* info = nullptr;
    std::string name = "index " + std::to_string(indexID);
    try {
      info = aTable.FindIndexInfo(indexID);
    } catch (const std::exception& e) {
      issues.push_back({name, e.what()});
      continue;
    }
    if (!info) continue;
    name = info->Name;
    const TQDBCursorIndexInfo index = *info;
    cursor.SetIndexName(name);
    std::vector<uint8_t> previous;
    TQDBPageItemID previousID;
    bool sorted = true;
    const TWalk walk = WalkCursor(cursor, true, count, name, issues, [&](const TQDBPageItemID& aID, const uint8_t* aRec) {
      if (!previous.empty() && sorted) {
        const int c = aTable.CompareKeyRecords(cursor.FieldManager(), index, previous.data(), aRec,
                                               int32_t(index.Columns.size()));
        if (c > 0 || (c == 0 && !(previousID < aID))) {
          issues.push_back({name, "record " + IDText(aID) + " is out of key order after " + IDText(previousID)});
          sorted = false;
        }
      }
      previous.assign(aRec, aRec + cursor.RecordBufferSize());
      previousID = aID;
      return true;
    });
    if (!walk.Complete) continue;
    const std::set<TQDBPageItemID> seen(walk.IDs.begin(), walk.IDs.end());
    if (seen.size() != walk.IDs.size()) issues.push_back({name, "the index names a record twice"});
    if (forward.Complete && seen != stored)
      issues.push_back({name, "the index holds " + std::to_string(walk.IDs.size()) + " records, the table " +
                                  std::to_string(stored.size())});
    if (sorted) CheckRecNos(cursor, walk.IDs, name, issues);
  }
  return issues;
}
