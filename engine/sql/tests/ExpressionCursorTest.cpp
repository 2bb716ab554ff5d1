// Expressions as cursor conditions on a real database file: filters give
// the same rows walking an index as walking every record, on every key
// type, and the same rows SQLite gives for the same condition; locating
// and record-match conditions are two-valued; column defaults written as
// expressions are evaluated for new records.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "QDBCursorLocal.h"
#include "QDBExcept.h"
#include "QDBExpressions.h"
#include "QDBPlatform.h"

namespace {

// The smallest session context a cursor needs: it passes on the session number and reports that no
// sequence has a last value.
class TSession : public TQDBSessionContext {
public:
  explicit TSession(const TQDBDatabaseSession& aSession) : FSession(aSession) {}
  int32_t SessionID() const override { return FSession.SessionID; }
  bool GetSequenceLastValue(int32_t, int64_t&) const override { return false; }
  void SetSequenceLastValue(int32_t, int64_t) override {}

private:
  // Held by reference, so the session given to the constructor must outlive this object; the
  // fixture passes its static FSessionObj.
  const TQDBDatabaseSession& FSession;
};

// Counts the records a filter is asked about.
class TCountingExpression : public TQDBExpression {
public:
  // Counts first and then leaves the verdict to the base class, so Calls tells how many records
  // were examined, not how many matched.
  bool IsTrue(TQDBCursor& aCursor, const uint8_t* aRecordBuffer) override {
    ++Calls;
    return TQDBExpression::IsTrue(aCursor, aRecordBuffer);
  }
  int64_t Calls = 0;
};

// The values serve as field numbers and as positions in the row vectors, so their order must be
// that of Fields() and of the columns of the SQLite table. A column added in one place has to be
// added in all three, and Fill() must give it a value.
enum : int32_t { fID, fI, fL, fS, fW, fF, fN, fC, fU, fD, fT, fDown, fB, fCU, fU8, fU32, fSG, fTM, kFieldCount };
// Tests that expect an index to be used allow fewer than kRows / 4 = 100 examined records, while a
// full scan would examine 400.
constexpr int kRows = 400;

// Tables Indexed and Plain hold the same rows; Indexed has an index on
// every column (N case-sensitive, C case-insensitive, Down descending),
// Plain none. The same rows go into SQLite, dates as day numbers and
// date-times as milliseconds.
class ExpressionCursorTest : public ::testing::Test {
protected:
  // Runs once for the whole suite, and the tests share what it builds. The order is fixed: the
  // database file must exist before Connect(), and both tables and the SQLite table before Fill().
  static void SetUpTestSuite() {
    static std::atomic<int> counter{0};
    // The process number and the counter keep the directories of test programs running side by
    // side apart.
    FDir = std::filesystem::path(QDBTempDir()) /
           ("qdb-expr-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(FDir);
    FFile = (FDir / "expr.qdb").string();
    TQDBDiskDatabaseData(FFile).CreateDatabase();
    Connect();
    // The order gives the table numbers that NewCursor() takes: Indexed becomes 0 and Plain
    // becomes 1.
    CreateTable("Indexed", true);
    CreateTable("Plain", false);
    ASSERT_EQ(sqlite3_open(":memory:", &FLite), SQLITE_OK);
    Lite(
        "CREATE TABLE t (ID INTEGER, I INTEGER, L INTEGER, S INTEGER, W INTEGER, F REAL, N TEXT, C TEXT, U TEXT, "
        "D INTEGER, T INTEGER, Down INTEGER, B INTEGER, CU REAL, U8 INTEGER, U32 INTEGER, SG REAL, TM INTEGER)");
    Fill();
  }
  static void TearDownTestSuite() {
    // Cursors go first because they were built on raw pointers to the tables and the context; the
    // tables go next because they were built on a raw pointer to FData.
    FCursors.clear();
    FTables.clear();
    if (FData) FData->DisconnectSession(&FSessionObj);
    FData.reset();
    sqlite3_close(FLite);
    // With an error code passed in, remove_all reports a failure there instead of throwing, so
    // files left behind do not fail the suite.
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  static void Connect() {
    FData = std::make_unique<TQDBDiskDatabaseData>(FFile);
    FData->ConnectSession(&FSessionObj);
    FContext = std::make_unique<TSession>(FSessionObj);
  }
  // A failed ASSERT leaves only this function; the caller goes on with its next statement.
  static void Lite(const std::string& aSQL) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(FLite, aSQL.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  }
  static TQDBFieldDefs Fields() {
    TQDBFieldDefs f;
    f.Add("ID", aftAutoIncInteger);
    f.Add("I", aftInteger);
    f.Add("L", aftLargeint);
    f.Add("S", aftSmallint);
    f.Add("W", aftWord);
    f.Add("F", aftDouble);
    f.Add("N", aftString, 12);
    f.Add("C", aftString, 12);
    f.Add("U", aftWideString, 12);
    f.Add("D", aftDate);
    f.Add("T", aftDateTime);
    f.Add("Down", aftInteger);
    f.Add("B", aftBoolean);
    f.Add("CU", aftCurrency);
    f.Add("U8", aftByte);
    f.Add("U32", aftCardinal);
    f.Add("SG", aftSingle);
    f.Add("TM", aftTime);
    return f;
  }
  static void CreateTable(const std::string& aName, bool aIndexed) {
    TQDBIndexDefs idx;
    if (aIndexed) {
      const TQDBFieldDefs f = Fields();
      // Starts at 1 because ID gets no index. Each index is named "By" plus its column, and the
      // tests find indexes by these names.
      for (int32_t i = 1; i < f.Count(); ++i) {
        TQDBIndexDef& d = idx.AddCreated();
        d.SetName("By" + f[i].Name());
        // The two flags are descending and case-insensitive, so only ByDown runs downwards and
        // only ByC ignores case.
        d.AddColumn(f[i].Name(), i == fDown, i == fC);
      }
      // A two-column index, B ascending and then S descending, for filters that fix B and also
      // restrict S.
      TQDBIndexDef& pair = idx.AddCreated();
      pair.SetName("ByBS");
      pair.AddColumn("B");
      pair.AddColumn("S", true);
    }
    auto table = std::make_unique<TQDBDiskTableData>(FData.get(), aName);
    TQDBTableCursorState creator;
    creator.SessionID = FSessionObj.SessionID;
    table->CreateTable(creator, Fields(), aIndexed ? &idx : nullptr, nullptr);
    FTables.push_back(std::move(table));
  }
  // Opens a further cursor on table aTable, a position in FTables. The vector holds pointers, so a
  // returned reference stays valid when later calls make the vector grow; every cursor lives until
  // the suite is torn down.
  static TQDBDiskTableCursor& NewCursor(int aTable) {
    FCursors.push_back(std::make_unique<TQDBDiskTableCursor>(FTables[size_t(aTable)].get(), FContext.get()));
    TQDBDiskTableCursor& c = *FCursors.back();
    c.OpenTable();
    return c;
  }

  // Row k: every column a function of k, null for some k. SQLite gets
  // the same values, dates as day numbers, times as milliseconds and
  // date-times as day x 86400000 + milliseconds.
  static void Fill() {
    int32_t base = 0;
    QDBEncodeDayNumber(2012, 1, 1, base);
    std::vector<TQDBDiskTableCursor*> cursors = {&NewCursor(0), &NewCursor(1)};
    // Both cursors stay marked as inside a transaction during the whole load; the mark is taken
    // off again before the changes are applied below.
    for (TQDBDiskTableCursor* c : cursors) c->State().InTransaction = true;
    Lite("BEGIN");
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(FLite, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1,
                                 &st, nullptr),
              SQLITE_OK);
    for (int k = 0; k < kRows; ++k) {
      // The multiplication wraps modulo 2^32 and scatters the values, so neighbouring rows do not
      // hold neighbouring keys. For k = 1, h is 2654435761: h % 11 is 10, so the row is not null,
      // and i is 61. That row gets S = 11, W = 20, F = 61.25, N = "k61", C = "K1" and Down = 1.
      const uint32_t h = uint32_t(k) * 2654435761u;
      const bool null = h % 11 == 3;
      const int i = int(h % 100);
      std::vector<TQDBVariant> v(kFieldCount);
      // In a null row every column set in this block stays null together, which is what "B IS NULL
      // AND S IS NULL" relies on.
      if (!null) {
        v[fI].SetAsInteger(i);
        // The base lies beyond 32 bits, so a key cut to 32 bits would give wrong rows.
        v[fL].SetAsInt64(5000000000LL + i);
        // S runs from -50 to 49, so the index has negative keys as well; S = -33 is the row value
        // i = 17.
        v[fS].SetAsSmallint(int16_t(i - 50));
        v[fW].SetAsWord(uint16_t(i / 3));
        // Quarters are exact in binary, so "F = 17.25" can be compared for equality without
        // rounding. The same holds for SG, where 17 / 4 is 4.25.
        v[fF].SetAsDouble(i + 0.25 * (k % 4));
        v[fN].SetAsAnsiString("k" + std::to_string(i));
        // Upper and lower case alternate with k and the numbers repeat after 30, so i = 17, 47 and
        // 77 all give "k17" or "K17". A case-insensitive search has to bring both spellings
        // together.
        v[fC].SetAsAnsiString(std::string(k % 2 ? "K" : "k") + std::to_string(i % 30));
        v[fU].SetAsWideString(u"w" + QDBAnsiToWide(std::to_string(i)));
        v[fD].SetAsQDBDate(base + i * 3);
        v[fT].SetAsQDBDateTime({base + i % 10, (k % 24) * 3600000});
        v[fB].SetAsBoolean(i % 3 == 0);
        v[fCU].SetAsCurrency(i * 1.5);
        v[fU8].SetAsByte(uint8_t(i * 2));
        // Above the largest signed 32-bit number and still within the unsigned range, so a signed
        // comparison of these keys would put them below zero.
        v[fU32].SetAsCardinal(4000000000u + uint32_t(i));
        v[fSG].SetAsSingle(float(i) / 4);
        v[fTM].SetAsQDBTime((i % 24) * 3600000 + k % 60 * 1000);
      }
      // Down has nulls of its own, in every seventh row starting with k = 0, independent of the
      // null rows above.
      if (k % 7) v[fDown].SetAsInteger(int(h % 60));
      for (TQDBDiskTableCursor* c : cursors) {
        c->InternalInsert();
        // ID is left to the table's auto-increment. SQLite is given k + 1 instead, so comparing by
        // ID needs the counter to start at 1 and to advance by one for each row.
        for (int32_t f = fI; f < kFieldCount; ++f) {
          // A copy is passed, so that the second cursor and the SQLite binding below start from
          // the same untouched value.
          TQDBVariant value = v[size_t(f)];
          if (value.IsNull()) value.Clear();
          c->SetFieldValue(value, f, true);
        }
        c->InternalPost(true);
      }
      sqlite3_bind_int(st, 1, k + 1);
      for (int32_t f = fI; f < kFieldCount; ++f) {
        const TQDBVariant& x = v[size_t(f)];
        // SQLite counts parameters from 1, and ID has already taken the first.
        const int at = f + 1;
        // Null is tested before any conversion, and the integer binding comes last as the case for
        // all remaining types. Text is passed as SQLITE_TRANSIENT because the UTF-8 string is a
        // temporary that is gone after the call, so SQLite has to make its own copy.
        if (x.IsNull())
          sqlite3_bind_null(st, at);
        else if (x.IsStringDataType())
          sqlite3_bind_text(st, at, QDBWideToUtf8(x.AsWideString()).c_str(), -1, SQLITE_TRANSIENT);
        else if (x.DataType() == bftDateTime)
          sqlite3_bind_int64(st, at, int64_t(x.AsQDBDateTime().Date) * 86400000 + x.AsQDBDateTime().Time);
        else if (x.DataType() == bftDate)
          sqlite3_bind_int(st, at, x.AsQDBDate());
        else if (x.DataType() == bftTime)
          sqlite3_bind_int(st, at, x.AsQDBTime());
        else if (x.DataType() == bftLogical)
          sqlite3_bind_int(st, at, x.AsBoolean() ? 1 : 0);
        else if (QDBIsFloatFieldType(x.DataType()))
          sqlite3_bind_double(st, at, x.AsDouble());
        else
          sqlite3_bind_int64(st, at, x.AsInt64());
      }
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
      // Makes the statement ready for the next row. Old bindings survive a reset, which does no
      // harm because every parameter is bound again for each row.
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Lite("COMMIT");
    // The rows were posted while the cursors were marked as in a transaction; each table is now
    // told to apply the changes of this session.
    for (TQDBDiskTableCursor* c : cursors) {
      c->State().InTransaction = false;
      c->DiskTableData()->ApplyChanges(FSessionObj.SessionID, false);
    }
  }

  // Walks the cursor's current view from the start and returns the IDs sorted, so that results
  // reached through different indexes can be compared as sets.
  static std::vector<int32_t> IDs(TQDBCursor& c) {
    std::vector<int32_t> out;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      TQDBVariant v;
      c.GetFieldValue(v, fID, true);
      out.push_back(v.AsInteger());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The reference answer for a condition. If the SQL does not compile, the expectation records it,
  // the statement stays null, the loop reads no row and the result is empty.
  static std::vector<int32_t> LiteIDs(const std::string& aWhere) {
    std::vector<int32_t> out;
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT ID FROM t WHERE " + aWhere;
    EXPECT_EQ(sqlite3_prepare_v2(FLite, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    std::sort(out.begin(), out.end());
    return out;
  }
  static int32_t Day(int y, int m, int d) {
    int32_t n = 0;
    QDBEncodeDayNumber(y, m, d, n);
    return n;
  }

  static inline std::filesystem::path FDir;
  static inline std::string FFile;
  static inline std::unique_ptr<TQDBDiskDatabaseData> FData;
  // FContext keeps a reference to this object, and FData is connected and disconnected with its
  // address.
  static inline TQDBDatabaseSession FSessionObj;
  static inline std::unique_ptr<TSession> FContext;
  static inline std::vector<std::unique_ptr<TQDBDiskTableData>> FTables;
  static inline std::vector<std::unique_ptr<TQDBDiskTableCursor>> FCursors;
  static inline sqlite3* FLite = nullptr;
};

TEST_F(ExpressionCursorTest, FiltersGiveTheSameRowsThroughAnIndexAsThroughAFullScanOnEveryKeyType) {
  // The expected values are worked out from the formulas in Fill(): i = 17 has the date 51 days
  // after 2012-01-01, which is 2012-02-21. "D < DATE '2012-01-10'" then leaves i = 0, 1 and 2, at
  // offsets 0, 3 and 6.
  const std::string d17 = std::to_string(Day(2012, 1, 1) + 17 * 3);
  const std::string d30 = std::to_string(Day(2012, 1, 10));
  // Date-times are stored in SQLite as day x 86400000 + milliseconds, so noon adds 12 x 3600000.
  const std::string t6 = std::to_string(int64_t(Day(2012, 1, 7)) * 86400000 + 12 * 3600000);
  struct TFilter {
    const char* Filter;
    std::string Lite;  // the same condition for SQLite; empty: none
    bool Narrow;       // few enough rows that the index must serve it
    bool CaseInsensitive = false;
  };
  // Many entries look for the row value i = 17 in the form each column stores it: CU = 17 x 1.5 =
  // 25.5, U8 = 34, SG = 4.25. Others use constants that the column cannot hold, such as W = -1, U8
  // = 300 or I = 1.5, which must give no rows rather than a wrapped or rounded match. An entry
  // marked false for Narrow may still use an index; that is just not checked.
  const TFilter filters[] = {
      {"I = 17", "I = 17", true},
      {"17 = I", "I = 17", true},
      {"I < 20", "I < 20", false},
      {"I >= 90 AND I < 95", "I >= 90 AND I < 95", false},
      {"I BETWEEN 10 AND 12", "I BETWEEN 10 AND 12", false},
      {"I IS NULL", "I IS NULL", true},
      {"I IS NOT NULL", "I IS NOT NULL", false},
      {"I = 1.5", "I = 1.5", false},
      {"I < 1.5", "I < 1.5", false},
      {"I > 97.5", "I > 97.5", false},
      {"I >= 97.5", "I >= 97.5", false},
      {"I <= -0.5", "I <= -0.5", false},
      {"L = 5000000017", "L = 5000000017", true},
      {"L > 5000000090", "L > 5000000090", false},
      {"S = -33", "S = -33", true},
      {"S > 40", "S > 40", false},
      {"S < -100000", "S < -100000", false},
      {"W = 7", "W = 7", true},
      {"W < 3", "W < 3", false},
      {"W = -1", "W = -1", false},
      {"F = 17.25", "F = 17.25", true},
      {"F > 90.3", "F > 90.3", false},
      {"F = 17", "F = 17", true},
      {"N = 'k17'", "N = 'k17'", true},
      {"N > 'k95'", "N > 'k95'", false},
      {"N = 'K17'", "N = 'K17'", false},
      {"N LIKE 'k1%'", "N LIKE 'k1%'", true},
      {"N LIKE 'k9%'", "N LIKE 'k9%'", true},
      {"N LIKE 'k1%5'", "N LIKE 'k1%5'", true},
      {"N LIKE 'k1_'", "N LIKE 'k1_'", true},
      {"N LIKE 'k1%' AND I > 15", "N LIKE 'k1%' AND I > 15", true},
      {"N LIKE 'k%'", "N LIKE 'k%'", false},
      {"N LIKE 'K1%'", "N LIKE 'K1%'", false},
      {"N LIKE '%1'", "N LIKE '%1'", false},
      {"N LIKE 'k_7'", "N LIKE 'k_7'", false},
      {"C LIKE 'k1%'", "C LIKE 'k1%'", false},
      {"U LIKE 'w4%'", "U LIKE 'w4%'", true},
      {"C = 'K17'", "C = 'K17'", false},
      {"C = 'k17'", "C = 'k17' COLLATE NOCASE", true, true},
      {"U = 'w17'", "U = 'w17'", false},
      {"U > 'w8'", "U > 'w8'", false},
      {"D = DATE '2012-02-21'", "D = " + d17, true},
      {"D < DATE '2012-01-10'", "D < " + d30, false},
      {"T >= TIMESTAMP '2012-01-07 12:00:00'", "T >= " + t6, false},
      {"Down > 50", "Down > 50", false},
      {"Down = 17", "Down = 17", true},
      {"Down <= 5", "Down <= 5", false},
      {"Down IS NULL", "Down IS NULL", false},
      {"B = TRUE", "B = 1", false},
      {"B = FALSE AND I < 10", "B = 0 AND I < 10", false},
      {"CU = 25.5", "CU = 25.5", true},
      {"CU > 140", "CU > 140", false},
      {"U8 = 34", "U8 = 34", true},
      {"U8 >= 190", "U8 >= 190", false},
      {"U8 = 300", "U8 = 300", false},
      {"U32 = 4000000017", "U32 = 4000000017", true},
      {"U32 < 4000000005", "U32 < 4000000005", false},
      {"SG = 4.25", "SG = 4.25", true},
      {"SG > 20.3", "SG > 20.3", false},
      {"TM < TIME '03:00:00'", "TM < 10800000", false},
      {"TM = TIME '05:00:07'", "TM = 18007000", true},
      {"I = 17 AND N = 'k17'", "I = 17 AND N = 'k17'", true},
      {"B = TRUE AND S = -17", "B = 1 AND S = -17", true},
      {"S = -17 AND B = TRUE AND I > 0", "S = -17 AND B = 1 AND I > 0", true},
      {"B = FALSE AND S > 40", "B = 0 AND S > 40", false},
      {"B IS NULL AND S IS NULL", "B IS NULL AND S IS NULL", false},
      {"I = 17 AND Down > 30", "I = 17 AND Down > 30", true},
      {"I = 17 OR N = 'k18'", "I = 17 OR N = 'k18'", false},
      {"NOT I = 17", "NOT I = 17", false},
      {"NOT I <> 17", "NOT I <> 17", false},
      {"I <> 17", "I <> 17", false},
      {"I = NULL", "I = NULL", false},
      {"I IN (3, 4, NULL)", "I IN (3, 4, NULL)", false},
      {"I NOT IN (3, 4, NULL)", "I NOT IN (3, 4, NULL)", false},
      {"CASE WHEN I > 50 THEN I - 50 ELSE I END = 7", "CASE WHEN I > 50 THEN I - 50 ELSE I END = 7", false},
      {"UPPER(N) = 'K17'", "UPPER(N) = 'K17'", false},
  };
  // SQLite's LIKE ignores the case of ASCII letters by default; without this, "N LIKE 'K1%'" would
  // match there and not here. The setting stays in force on the shared connection.
  sqlite3_exec(FLite, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
  for (const TFilter& f : filters) {
    TQDBDiskTableCursor& indexed = NewCursor(0);
    TQDBDiskTableCursor& plain = NewCursor(1);
    auto e = std::make_unique<TCountingExpression>();
    e->ParseForFilter(&indexed, f.Filter, f.CaseInsensitive, false);
    // The cursor takes ownership of the expression, so the plain pointer is fetched before the
    // move. It stays valid because the cursor is kept in FCursors with its filter in place.
    TCountingExpression* counter = e.get();
    indexed.SetFilterExpression(std::move(e));
    QDBSetCursorFilter(plain, f.Filter, f.CaseInsensitive, false);
    const std::vector<int32_t> viaIndex = IDs(indexed);
    EXPECT_EQ(viaIndex, IDs(plain)) << f.Filter;
    if (!f.Lite.empty()) {
      EXPECT_EQ(viaIndex, LiteIDs(f.Lite)) << f.Filter;
    }
    if (f.Narrow) {
      // Checked before GetRecordCount() is called, so that the number covers only the walk made by
      // IDs().
      EXPECT_LT(counter->Calls, kRows / 4) << f.Filter << ": the index did not serve it";
    }
    EXPECT_EQ(indexed.GetRecordCount(), int64_t(viaIndex.size())) << f.Filter;

    // Along an index of its own the view keeps that order, and a condition
    // on the index's column narrows the walk.
    for (const char* order : {"ByI", "ByDown", "ByN"}) {
      TQDBDiskTableCursor& ordered = NewCursor(0);
      ordered.SetIndexName(order);
      QDBSetCursorFilter(ordered, f.Filter, f.CaseInsensitive, false);
      std::vector<int32_t> seen;
      std::vector<TQDBVariant> keys;
      ordered.InternalFirst();
      // Skips the "By" of the index name, which leaves the column name: "ByDown" gives "Down".
      const int32_t keyField = ordered.FieldDefs().IndexOf(order + 2);
      while (ordered.GetRecordBuffer(grmNext) == grrOK) {
        TQDBVariant v;
        ordered.GetFieldValue(v, fID, true);
        seen.push_back(v.AsInteger());
        ordered.GetFieldValue(v, keyField, true);
        keys.push_back(v);
      }
      for (size_t k = 1; k < keys.size(); ++k) {
        const TQDBCompareResult c = keys[k - 1].Compare(keys[k]);
        // Equal neighbours are allowed. Along the descending index a key must not be lower than
        // the one after it, along the others not greater; null keys take part through Compare() as
        // well.
        EXPECT_TRUE(keyField == fDown ? c != cmprLower : c != cmprGreater) << f.Filter << " along " << order;
      }
      EXPECT_EQ(ordered.GetRecordCount(), int64_t(seen.size())) << f.Filter << " along " << order;
      // Sorted only for the comparison of the row sets; the order of the walk has already been
      // checked through keys.
      std::sort(seen.begin(), seen.end());
      EXPECT_EQ(seen, viaIndex) << f.Filter << " along " << order;
    }
  }
}

// What a filter offers the scan choice, index by index.
TEST_F(ExpressionCursorTest, ScanConditionsUseExactConstantsAndExtendEqualKeys) {
  TQDBDiskTableCursor& c = NewCursor(0);
  TQDBTableDataNavigation& table = *c.TableData();
  struct TOffer {
    const char* Filter;
    const char* Index;
    int Count;  // conditions on that index
    TQDBSearchCondition Condition;
    int32_t KeyFields;
    const char* Key;  // the first key column's value, "NULL" for none
  };
  // For an integer column "I < 1.5" is the same as I <= 1, and "I > 1.5" the same as I >= 2, so
  // the bounds move to whole numbers. "Down > 5" is offered as scLower because that index runs
  // downwards. Equalities on B and S join into one condition on two key fields, whatever their
  // order in the text. Where the index cannot narrow the walk, as for OR, NOT, RAND or a
  // case-sensitive text on ByC, no condition is expected.
  const TOffer offers[] = {
      {"I = 17", "ByI", 1, scEqual, 1, "17"},
      {"I = 1.5", "ByI", 0, scNone, 0, ""},
      {"I < 1.5", "ByI", 1, scLowerEqual, 1, "1"},
      {"I > 1.5", "ByI", 1, scGreaterEqual, 1, "2"},
      {"1.5 > I", "ByI", 1, scLowerEqual, 1, "1"},
      {"I = 2 + 3", "ByI", 1, scEqual, 1, "5"},
      {"I <> 5", "ByI", 0, scNone, 0, ""},
      {"I = 5 OR I = 6", "ByI", 0, scNone, 0, ""},
      {"NOT I = 5", "ByI", 0, scNone, 0, ""},
      {"I = RAND(3)", "ByI", 0, scNone, 0, ""},
      {"I IS NULL", "ByI", 1, scEqual, 1, "NULL"},
      {"I IS NOT NULL", "ByI", 1, scGreater, 1, "NULL"},
      {"Down > 5", "ByDown", 1, scLower, 1, "5"},
      {"Down IS NOT NULL", "ByDown", 1, scLower, 1, "NULL"},
      {"U8 = 300", "ByU8", 0, scNone, 0, ""},
      {"N = 'k1'", "ByN", 1, scEqual, 1, "k1"},
      {"N = 'a text longer than the column'", "ByN", 0, scNone, 0, ""},
      {"N LIKE 'k1%'", "ByN", 2, scGreaterEqual, 1, "k1"},
      {"N LIKE 'k1%5'", "ByN", 2, scGreaterEqual, 1, "k1"},
      {"N LIKE '_1%'", "ByN", 0, scNone, 0, ""},
      {"N LIKE 'k1%' OR I = 3", "ByN", 0, scNone, 0, ""},
      {"N NOT LIKE 'k1%'", "ByN", 0, scNone, 0, ""},
      {"C LIKE 'k1%'", "ByC", 0, scNone, 0, ""},
      {"C = 'k1'", "ByC", 0, scNone, 0, ""},
      {"B = TRUE AND S = -17", "ByBS", 1, scEqual, 2, "True"},
      {"S = -17 AND B IS NULL", "ByBS", 1, scEqual, 2, "NULL"},
      {"B = TRUE AND S > 3", "ByBS", 1, scEqual, 1, "True"},
  };
  for (const TOffer& o : offers) {
    TQDBExpression e;
    e.ParseForFilter(&c, o.Filter, false, false);
    std::vector<TQDBScanSearchCondition> conditions;
    e.CreateIndexScanConditions(c, conditions);
    const int32_t id = table.FindIndexIDByName(o.Index);
    // Points into conditions, which must not change while these pointers are in use.
    std::vector<const TQDBScanSearchCondition*> on;
    for (const TQDBScanSearchCondition& s : conditions)
      if (s.IndexID == id) on.push_back(&s);
    // ASSERT rather than EXPECT, since on[0] is read below and a wrong count would make that
    // meaningless.
    ASSERT_EQ(int(on.size()), o.Count) << o.Filter;
    if (on.empty()) continue;
    EXPECT_EQ(on[0]->Condition, o.Condition) << o.Filter;
    EXPECT_EQ(on[0]->KeyFieldCount, o.KeyFields) << o.Filter;
    TQDBVariant key;
    // The key buffer is laid out like a record, so the value is read by the field number of the
    // index's first column.
    c.FieldManager().GetFieldValue(on[0]->KeyRecordBuffer, table.FindIndexInfo(id)->Columns[0].FieldNo, key);
    EXPECT_EQ(key.IsNull() ? std::string("NULL") : key.AsAnsiString(), o.Key) << o.Filter;
  }
}

// A text that must start with a prefix is looked for between the prefix
// and the least text above every text that starts with it, in the order of
// the collation: the last character that has a heavier first-level weight
// is replaced by the lightest of those.
TEST_F(ExpressionCursorTest, APrefixIsSoughtBetweenItselfAndTheNextTextOfTheCollation) {
  TQDBDiskTableCursor& c = NewCursor(0);
  TQDBTableDataNavigation& table = *c.TableData();
  const int32_t id = table.FindIndexIDByName("ByN");
  struct TBound {
    const char* Filter;
    const char* High;  // empty: no upper bound
  };
  // In 'k1' the 1 is raised to 2, giving "k2". In the fourth entry the last character has nothing
  // heavier, so it is dropped and the k before it is raised to "L". In the last entry no character
  // can be raised, so only the lower bound is left.
  const TBound bounds[] = {
      {"N LIKE 'k1%'", "k2"},
      {"N LIKE 'k9%'", "kA"},
      {"N LIKE 'kz%'", "k\xDE"},
      {"N LIKE 'k\xFE%'", "L"},
      {"N LIKE '\xFE\xDE%'", ""},
  };
  for (const TBound& b : bounds) {
    TQDBExpression e;
    e.ParseForFilter(&c, b.Filter, false, false);
    std::vector<TQDBScanSearchCondition> conditions;
    e.CreateIndexScanConditions(c, conditions);
    std::vector<const TQDBScanSearchCondition*> on;
    for (const TQDBScanSearchCondition& s : conditions)
      if (s.IndexID == id) on.push_back(&s);
    // One condition when no upper bound exists, otherwise two, the lower bound first.
    ASSERT_EQ(on.size(), std::string(b.High).empty() ? 1u : 2u) << b.Filter;
    EXPECT_EQ(on[0]->Condition, scGreaterEqual) << b.Filter;
    if (on.size() < 2) continue;
    EXPECT_EQ(on[1]->Condition, scLower) << b.Filter;
    TQDBVariant key;
    c.FieldManager().GetFieldValue(on[1]->KeyRecordBuffer, fN, key);
    EXPECT_EQ(key.AsAnsiString(), b.High) << b.Filter;
  }
}

TEST_F(ExpressionCursorTest, AViewAlongAnIndexWalksOnlyTheFilteredPartOfIt) {
  for (const char* filter : {"I = 17", "I >= 95", "Down = 17", "Down > 55"}) {
    TQDBDiskTableCursor& c = NewCursor(0);
    // The first letter tells which column the filter is on, so the view always runs along the
    // index of the filtered column.
    c.SetIndexName(filter[0] == 'I' ? "ByI" : "ByDown");
    auto e = std::make_unique<TCountingExpression>();
    e->ParseForFilter(&c, filter, false, false);
    TCountingExpression* counter = e.get();
    c.SetFilterExpression(std::move(e));
    const std::vector<int32_t> ids = IDs(c);
    EXPECT_EQ(ids, LiteIDs(filter)) << filter;
    EXPECT_LT(counter->Calls, kRows / 4) << filter;
    // Record numbers run along the filtered view.
    if (!ids.empty()) {
      // Moving to the last number of the view and reading it back shows that numbering counts the
      // filtered rows only, not all 400.
      c.SetRecNo(int64_t(ids.size()));
      EXPECT_EQ(c.GetRecNo(), int64_t(ids.size())) << filter;
    }
  }
}

// The two filters are set separately and must both hold: of the values 10 to 19, only the one
// whose text ends in 5 remains.
TEST_F(ExpressionCursorTest, SQLFilterAndFilterTogetherNarrowTheView) {
  TQDBDiskTableCursor& c = NewCursor(0);
  TQDBExpression where;
  where.ParseForFilter(&c, "I >= 10 AND I < 20", false, false);
  c.SetSQLFilter(&where, nullptr, nullptr);
  QDBSetCursorFilter(c, "N LIKE '%5'", false, false);
  EXPECT_EQ(IDs(c), LiteIDs("I >= 10 AND I < 20 AND N LIKE '%5'"));
  // The cursor was given the address of the local expression and outlives this test, so the SQL
  // filter has to be taken off before the expression is destroyed.
  c.SetSQLFilter(nullptr, nullptr, nullptr);
  QDBSetCursorFilter(c, "", false, false);
  // With both filters gone, the null rows count again as well.
  EXPECT_EQ(c.GetRecordCount(), kRows);
}

TEST_F(ExpressionCursorTest, FilterOptionsAndErrors) {
  TQDBDiskTableCursor& c = NewCursor(1);
  // A trailing '*' makes a prefix when partial keys are asked for.
  QDBSetCursorFilter(c, "N = 'k1*'", false, true);
  EXPECT_EQ(IDs(c), LiteIDs("N LIKE 'k1%'"));
  // Without partial keys the '*' is an ordinary character, and no row holds the text "k1*".
  QDBSetCursorFilter(c, "N = 'k1*'", false, false);
  EXPECT_TRUE(IDs(c).empty());
  // The case option must work for "=" and, in the next filter, for LIKE too; the stored texts all
  // begin with a small k.
  QDBSetCursorFilter(c, "N = 'K17'", true, false);
  EXPECT_EQ(IDs(c), LiteIDs("N = 'k17'"));
  QDBSetCursorFilter(c, "N LIKE 'K1%7'", true, false);
  EXPECT_EQ(IDs(c), LiteIDs("N LIKE 'k1%7'"));

  struct TBad {
    const char* Filter;
    int32_t Code;
  };
  // In order: a blank filter, an unknown column, text after a complete condition, a second command
  // after ";", and a missing left operand. The third and fourth share one code because both are
  // something left over after the condition.
  for (const TBad& b : {TBad{" ", 30119}, TBad{"Nope = 1", 30197}, TBad{"I = 1 I", 30064}, TBad{"I = 1; I = 2", 30064},
                        TBad{"= 1", 30066}}) {
    TQDBExpression e;
    try {
      e.ParseForFilter(&c, b.Filter, false, false);
      // Reached only when parsing did not throw, which is itself the failure.
      ADD_FAILURE() << b.Filter;
    } catch (const EQDBException& x) {
      EXPECT_EQ(x.NativeError(), b.Code) << b.Filter;
    }
  }
}

TEST_F(ExpressionCursorTest, LocateAndRecordMatchAreTwoValued) {
  TQDBDiskTableCursor& c = NewCursor(0);
  // Reads from the record the cursor stands on, so it is meaningful only after a successful
  // locate.
  auto fieldOf = [&](int32_t aField) {
    TQDBVariant v;
    c.GetFieldValue(v, aField, true);
    return v;
  };
  // Locating a null key finds a null row.
  ASSERT_TRUE(QDBLocateRecord(c, "I", {TQDBVariant(bftSignedInt32)}, false, false));
  EXPECT_TRUE(fieldOf(fI).IsNull());

  TQDBVariant i, n;
  i.SetAsInteger(17);
  n.SetAsAnsiString("K17");
  // The column list may have a blank after the semicolon. The flags are case-insensitive and
  // partial: "K17" finds "k17" here, while the exact search below finds nothing although I = 17
  // exists.
  ASSERT_TRUE(QDBLocateRecord(c, "I; N", {i, n}, true, false));
  EXPECT_EQ(fieldOf(fN).AsAnsiString(), "k17");
  EXPECT_FALSE(QDBLocateRecord(c, "I;N", {i, n}, false, false));
  n.SetAsAnsiString("k1");
  i.SetAsInteger(1);
  // With the partial flag the key "k1" matches any text that starts with it, so only the first two
  // characters are checked.
  ASSERT_TRUE(QDBLocateRecord(c, "N", {n}, false, true));
  EXPECT_EQ(fieldOf(fN).AsAnsiString().substr(0, 2), "k1");
  // A number located in a date field is a host date-time.
  TQDBVariant host(bftDouble);
  host.SetAsDouble(double(Day(2012, 1, 1) + 17 * 3 - kQDBDateDelta));
  ASSERT_TRUE(QDBLocateRecord(c, "D", {host}, false, false));
  EXPECT_EQ(fieldOf(fI).AsInteger(), 17);

  try {
    // Two columns but only one value: the mismatch must be reported as an error, not filled up
    // with a null.
    QDBLocateRecord(c, "I;N", {i}, false, false);
    ADD_FAILURE();
  } catch (const EQDBException& x) {
    EXPECT_EQ(x.NativeError(), 30112);
  }

  // I < 0 holds for no value, but two-valued a null sorts below 0.
  TQDBExpression below;
  TQDBVariant zero;
  zero.SetAsInteger(0);
  below.ParseForIsAnyRecordMatchCondition(&c, "I", doLT, zero);
  ASSERT_TRUE(c.LocateByCondition(&below));
  EXPECT_TRUE(fieldOf(fI).IsNull());
  QDBSetCursorFilter(c, "I < 0", false, false);
  EXPECT_EQ(c.GetRecordCount(), 0);
  QDBSetCursorFilter(c, "", false, false);
}

TEST_F(ExpressionCursorTest, LastAutoincReadsTheCursorsTable) {
  TQDBDiskTableCursor& c = NewCursor(0);
  TQDBExpression e;
  TQDBLexer lex(u"LASTAUTOINC(Indexed, ID) + LASTAUTOINC(MEMORY Indexed, ID)", nullptr);
  // The lexer has to be moved to its first command before the parser can read from it.
  lex.GetNextCommand();
  e.ParseForValueExpression(nullptr, &lex);
  // The expression was parsed without a cursor; LASTAUTOINC gets its table only through this one,
  // so it must be assigned before GetValue().
  e.AssignCursor(&c);
  // Both forms of the call give the last ID, 400, so the sum is 800. Inserting rows into Indexed
  // in another test would upset this.
  EXPECT_EQ(e.GetValue().AsInt64(), 2 * kRows);
}

// Linking the expression engine installs the default parser.
TEST_F(ExpressionCursorTest, DefaultsWrittenAsExpressionsAreEvaluatedForNewRecords) {
  // The defaults are given as text even for number and date columns, so they must be evaluated and
  // converted to the column's type when a record is inserted.
  TQDBFieldDefs f;
  f.Add("ID", aftAutoIncInteger);
  TQDBVariant text(bftVarchar);
  text.SetAsAnsiString("2 * 3 + 1");
  f.Add("Seven", aftInteger).SetDefaultValue(text);
  text.SetAsAnsiString("CURRENT_DATE");
  f.Add("Today", aftDate).SetDefaultValue(text);
  text.SetAsAnsiString("1.5");
  f.Add("Half", aftDouble).SetDefaultValue(text);
  auto table = std::make_unique<TQDBDiskTableData>(FData.get(), "Defaults");
  TQDBTableCursorState creator;
  creator.SessionID = FSessionObj.SessionID;
  table->CreateTable(creator, f, nullptr, nullptr);
  FTables.push_back(std::move(table));
  // The new table was appended last, so its number is the size of FTables less one.
  TQDBDiskTableCursor& c = NewCursor(int(FTables.size()) - 1);
  // No field is set between insert and post, so every value read below comes from a default.
  c.InternalInsert();
  c.InternalPost(true);
  TQDBVariant v;
  c.GetFieldValue(v, 1, true);
  EXPECT_EQ(v.AsInteger(), 7);
  c.GetFieldValue(v, 2, true);
  // The expected day is found by evaluating the same expression directly, since it depends on when
  // the test runs.
  TQDBExpression today;
  TQDBLexer lex(u"CURRENT_DATE", nullptr);
  lex.GetNextCommand();
  today.ParseForValueExpression(nullptr, &lex);
  EXPECT_EQ(v.AsQDBDate(), today.GetValue().AsQDBDate());
  c.GetFieldValue(v, 3, true);
  EXPECT_DOUBLE_EQ(v.AsDouble(), 1.5);
}

}  // namespace
