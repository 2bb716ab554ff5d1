// Query datasets: SQL text and parameters, preparation that keeps the
// parsed statements, and running them again with new parameter values.
#include <gtest/gtest.h>

#include <tuple>

#include "NotesSchema.h"
#include "QDBLocalCursor.h"
#include "QDBQuery.h"
#include "QDBSQLProcessor.h"

namespace {

using QueryTest = TNotesFileTest;

std::vector<std::string> ParamNames(TQDBQuery& q) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < q.ParamCount(); ++i) out.push_back(q.Params(i).Name);
  return out;
}

TEST_F(QueryTest, ParametersComeFromTheMarkersOfTheText) {
  struct Case {
    const char* Text;
    std::vector<std::string> Names;
  } cases[] = {
      {"SELECT * FROM InfoTree WHERE ID = :ID", {"ID"}},
      {"SELECT * FROM t WHERE a = :a AND b = :B OR c = :A", {"a", "B"}},
      {"SELECT ':no' FROM t WHERE \"x:y\" = :yes", {"yes"}},
      {"SELECT a FROM t WHERE b = ? AND c = :c AND d = ?", {"", "c", ""}},
      {"SELECT a::b FROM t", {}},
      {"SELECT 1", {}},
  };
  TQDBQuery q;
  for (const Case& c : cases) {
    q.SetSQLText(c.Text);
    EXPECT_EQ(ParamNames(q), c.Names) << c.Text;
    EXPECT_EQ(q.Text(), c.Text);
  }
  // Values of names that stay are kept; ParamByName ignores case.
  q.SetSQLText("DELETE FROM CategoryDep WHERE CatID = :CatID");
  q.ParamByName("catid").SetAsLargeInt(7);
  q.SetSQLText("DELETE FROM CategoryDep WHERE CatID = :CATID AND ID = :ID");
  EXPECT_EQ(q.ParamByName("CatID").Value.AsInt64(), 7);
  EXPECT_TRUE(q.ParamByName("ID").IsNull());
  EXPECT_EQ(GeneralErrorOf([&] { q.ParamByName("Other"); }), "Parameter 'Other' not found");
  // Without ParamCheck the list is left alone.
  q.ParamCheck = false;
  q.SetSQLText("SELECT :x FROM t");
  EXPECT_EQ(ParamNames(q), (std::vector<std::string>{"CATID", "ID"}));
  EXPECT_EQ(q.ParamByName("CatID").Value.AsInt64(), 7);
}

TEST_F(QueryTest, PrepareKeepsTheParsedStatementsAcrossRuns) {
  TQDBQuery q;
  q.SetDatabaseName("quirebook");
  q.SetSQL({"DELETE FROM CategoryDep WHERE CatID = :CatID;", "DROP TABLE SearchQuery;",
            "CREATE TABLE SearchQuery (ID LARGEINT, ParentID LARGEINT, Name WIDESTRING(1023))"});
  EXPECT_EQ(q.RowsAffected(), -1);
  q.Prepare();
  ASSERT_TRUE(q.Prepared());
  ASSERT_NE(q.StmtHandle(), nullptr);
  ASSERT_EQ(q.StatementCount(), 3);
  EXPECT_EQ(q.ParseCount(), 1);
  const TQDBSQLCommand* first = q.Statement(0);
  EXPECT_EQ(first->Describe(), "DELETE FROM CategoryDep WHERE CatID = :CatID");
  EXPECT_EQ(q.Statement(2)->Describe().substr(0, 25), "CREATE TABLE SearchQuery ");
  EXPECT_EQ(q.RowsAffected(), -1);

  // Each run executes what was prepared, with the parameter's new value.
  {
    auto dep = OpenTable("CategoryDep");
    for (int64_t cat : {1, 1, 2}) {
      dep->Append();
      dep->FieldByName("CatID").SetAsLargeInt(cat);
      dep->FieldByName("ID").SetAsLargeInt(7);
      dep->Post();
    }
  }
  for (int64_t cat : {1, 2}) {
    q.ParamByName("CatID").SetAsLargeInt(cat);
    EXPECT_EQ(CodeOf([&] { q.ExecSQL(); }), 0);
    EXPECT_EQ(q.RowsAffected(), cat == 1 ? 2 : 1);
    EXPECT_EQ(q.ParseCount(), 1);
    EXPECT_EQ(q.Statement(0), first);
    EXPECT_EQ(q.StmtHandle()->SQLParams().GetParamByName("CatID")->AsInt64(), cat);
  }
  std::vector<std::string> tables;
  FDb->GetTablesList(tables);
  EXPECT_EQ(tables.size(), 4u);
  // Nothing held the database beyond the run.
  EXPECT_EQ(FDb->DataSetCount(), 0);

  // A new text unprepares.
  q.SetSQLText("DROP TABLE SearchQuery");
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.StmtHandle(), nullptr);
  EXPECT_EQ(q.StatementCount(), 0);
  // Running without an explicit Prepare parses once and keeps it; a
  // table already dropped drops again without complaint.
  EXPECT_EQ(CodeOf([&] { q.ExecSQL(); }), 0);
  EXPECT_EQ(CodeOf([&] { q.ExecSQL(); }), 0);
  EXPECT_EQ(q.ParseCount(), 2);
  EXPECT_FALSE(FDb->TableExists("SearchQuery"));
}

TEST_F(QueryTest, TextAndPreparationErrors) {
  TQDBQuery q;
  q.SetDatabaseName("quirebook");
  EXPECT_EQ(CodeOf([&] { q.ExecSQL(); }), 20034);
  q.SetSQLText("x");
  EXPECT_EQ(CodeOf([&] { q.Prepare(); }), 30142);
  EXPECT_EQ(CodeOf([&] { q.ExecSQL(); }), 30142);
  EXPECT_EQ(CodeOf([&] { q.Open(); }), 30142);
  EXPECT_FALSE(q.Active());
  // A syntax error leaves the query unprepared.
  q.SetSQLText("DROP TABLE InfoTree;CREATE TABLE InfoTree (ID AUTOINCLARGEINT");
  EXPECT_NE(CodeOf([&] { q.Prepare(); }), 0);
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.StmtHandle(), nullptr);
  q.SetSQLText("START TRANSACTION now");
  EXPECT_EQ(CodeOf([&] { q.Prepare(); }), 20260);
  q.SetSQLText(";;");
  EXPECT_EQ(CodeOf([&] { q.Prepare(); }), 30145);
  EXPECT_FALSE(q.Prepared());
}

TEST_F(QueryTest, OpeningASelectReportsTheProcessorsErrorAndStaysClosed) {
  TQDBQuery q;
  q.SetDatabaseName("quirebook");
  q.SetSQLText("SELECT ID, Nothere FROM InfoTree WHERE LOWER(Name) LIKE '%a%' ORDER BY Name");
  EXPECT_EQ(CodeOf([&] { q.Open(); }), 10305);
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.Database(), nullptr);
  EXPECT_FALSE(q.Prepared());
  EXPECT_FALSE(FDb->SilentMode);
  // A query prepared explicitly stays prepared when opening fails.
  q.Prepare();
  EXPECT_EQ(CodeOf([&] { q.Open(); }), 10305);
  EXPECT_TRUE(q.Prepared());
  // Closing the database object unprepares its queries.
  q.Close();
  FDb->Close();
  EXPECT_TRUE(q.Prepared());
}

// A statement prepared while its parameters are still null runs with the
// values they have at each run, also where the condition walks an index.
TEST_F(QueryTest, PreparedUpdateAndDeleteUseTheParameterValuesOfEachRun) {
  TQDBQuery setup;
  setup.SetDatabaseName("quirebook");
  setup.SetSQLText("CREATE TABLE w (k INTEGER, x INTEGER); CREATE INDEX wk ON w (k);"
                   "INSERT INTO w VALUES (1, 0), (2, 0), (3, 0), (4, 0)");
  setup.ExecSQL();
  for (const char* sql : {"UPDATE w SET x = x + 1 WHERE k BETWEEN :lo AND :hi",
                          "UPDATE w SET x = x + 1 WHERE k >= :lo AND k <= :hi"}) {
    TQDBQuery q;
    q.SetDatabaseName("quirebook");
    q.SetSQLText(sql);
    q.Prepare();
    for (auto [lo, hi, rows] : {std::tuple<int64_t, int64_t, int64_t>{1, 2, 2}, {3, 3, 1}, {5, 9, 0}}) {
      q.ParamByName("lo").SetAsLargeInt(lo);
      q.ParamByName("hi").SetAsLargeInt(hi);
      EXPECT_EQ(CodeOf([&] { q.ExecSQL(); }), 0);
      EXPECT_EQ(q.RowsAffected(), rows) << sql << " " << lo << ".." << hi;
    }
  }
  TQDBQuery del;
  del.SetDatabaseName("quirebook");
  del.SetSQLText("DELETE FROM w WHERE k = :k");
  del.Prepare();
  for (auto [k, rows] : {std::pair<int64_t, int64_t>{2, 1}, {2, 0}, {4, 1}}) {
    del.ParamByName("k").SetAsLargeInt(k);
    EXPECT_EQ(CodeOf([&] { del.ExecSQL(); }), 0);
    EXPECT_EQ(del.RowsAffected(), rows) << "DELETE k = " << k;
  }
}

// A prepared LIKE reads its pattern at each run: a pattern with a literal
// start walks the index range of that start, any other the whole table,
// and the rows are those the pattern matches.
TEST_F(QueryTest, APreparedLikeMatchesThePatternOfEachRun) {
  TQDBQuery setup;
  setup.SetDatabaseName("quirebook");
  setup.SetSQLText("CREATE TABLE p (id INTEGER, s VARCHAR(20)); CREATE INDEX ps ON p (s);"
                   "INSERT INTO p VALUES (1, 'abc'), (2, 'abd'), (3, 'Abc'), (4, 'ab'), (5, 'xabc'), (6, 'ab_c'),"
                   "(7, NULL), (8, 'abz9'), (9, 'ac')");
  setup.ExecSQL();
  TQDBQuery q;
  q.SetDatabaseName("quirebook");
  q.SetSQLText("SELECT id FROM p WHERE s LIKE :p ORDER BY id");
  q.ParamByName("p").SetAsString("ab%");
  q.Prepare();
  struct TRun {
    const char* Pattern;
    std::vector<int32_t> Ids;
  } runs[] = {
      {"ab%", {1, 2, 4, 6, 8}}, {"abc%", {1}},     {"%abc", {1, 5}}, {"ab_", {1, 2}},
      {"a%c", {1, 6, 9}},       {"Ab%", {3}},      {"zz%", {}},         {"ab", {4}},
      {"ab%", {1, 2, 4, 6, 8}},
  };
  for (const TRun& r : runs) {
    q.ParamByName("p").SetAsString(r.Pattern);
    q.Open();
    std::vector<int32_t> ids;
    for (; !q.Eof(); q.Next()) ids.push_back(q.Fields(0).AsInteger());
    q.Close();
    EXPECT_EQ(ids, r.Ids) << r.Pattern;
  }
  EXPECT_EQ(q.ParseCount(), 1);
}

// The rows a query counts in a table.
int64_t CountRows(const std::string& aTable) {
  TQDBQuery q;
  q.SetDatabaseName("quirebook");
  q.SetSQLText("SELECT COUNT(*) AS n FROM " + aTable);
  q.Open();
  return q.Fields(0).AsLargeInt();
}

// A prepared statement keeps the tables it runs on open between its runs,
// and gives them up to anything that needs a table to itself.
TEST_F(QueryTest, APreparedStatementKeepsItsTablesOpenButNeverInTheWay) {
  TQDBQuery setup;
  setup.SetDatabaseName("quirebook");
  setup.SetSQLText("CREATE TABLE w (k INTEGER, x INTEGER); CREATE INDEX wk ON w (k)");
  setup.ExecSQL();
  TQDBIdleCursors& idle = TQDBIdleCursors::Instance();
  TQDBQuery ins;
  ins.SetDatabaseName("quirebook");
  ins.SetSQLText("INSERT INTO w (k, x) VALUES (:k, 0)");
  ins.ParamByName("k").SetAsInteger(1);
  ins.Prepare();
  ins.ExecSQL();
  EXPECT_EQ(idle.Count(&ins), 1);
  ins.ParamByName("k").SetAsInteger(2);
  ins.ExecSQL();
  EXPECT_EQ(idle.Count(&ins), 1);
  EXPECT_EQ(CountRows("w"), 2);
  // The kept table holds no database object.
  EXPECT_EQ(FDb->DataSetCount(), 0);

  // Inside a transaction the kept table follows it.
  FDb->StartTransaction();
  ins.ParamByName("k").SetAsInteger(3);
  ins.ExecSQL();
  FDb->Rollback();
  EXPECT_EQ(CountRows("w"), 2);

  // Opening the table exclusively, changing its structure, dropping it:
  // each goes ahead, and the next run opens the table as it is then.
  {
    TQDBTable own;
    own.SetDatabaseName("quirebook");
    own.SetTableName("w");
    own.SetExclusive(true);
    EXPECT_EQ(CodeOf([&] { own.Open(); }), 0);
    own.Close();
  }
  EXPECT_EQ(idle.Count(&ins), 0);
  ins.ExecSQL();
  TQDBQuery ddl;
  ddl.SetDatabaseName("quirebook");
  ddl.SetSQLText("ALTER TABLE w ADD (y INTEGER)");
  EXPECT_EQ(CodeOf([&] { ddl.ExecSQL(); }), 0);
  ins.ExecSQL();
  EXPECT_EQ(CountRows("w"), 4);
  ddl.SetSQLText("DROP TABLE w; CREATE TABLE w (k INTEGER, x INTEGER)");
  EXPECT_EQ(CodeOf([&] { ddl.ExecSQL(); }), 0);
  ins.ExecSQL();
  EXPECT_EQ(CountRows("w"), 1);

  // A prepared script that drops what its own statement keeps runs again.
  TQDBQuery script;
  script.SetDatabaseName("quirebook");
  script.SetSQLText("INSERT INTO w (k, x) VALUES (7, 7); DROP TABLE w; CREATE TABLE w (k INTEGER, x INTEGER)");
  script.Prepare();
  for (int run = 0; run < 2; ++run) EXPECT_EQ(CodeOf([&] { script.ExecSQL(); }), 0) << run;
  EXPECT_EQ(CountRows("w"), 0);

  // Unpreparing lets go; so does closing the database, whose session goes.
  ins.ExecSQL();
  EXPECT_EQ(idle.Count(&ins), 1);
  ins.UnPrepare();
  EXPECT_EQ(idle.Count(&ins), 0);
  ins.ExecSQL();
  EXPECT_EQ(idle.Count(&ins), 1);
  FDb->Close();
  EXPECT_EQ(idle.Count(&ins), 0);
  FDb->Open();
  EXPECT_EQ(CodeOf([&] { ins.ExecSQL(); }), 0);
  EXPECT_EQ(CountRows("w"), 3);
  // Compacting the file (with the database closed) finds no table held,
  // and the prepared statement runs on the rebuilt file.
  EXPECT_EQ(idle.Count(&ins), 1);
  FDb->Close();
  EXPECT_TRUE(FDb->CompactDatabase());
  FDb->Open();
  EXPECT_EQ(CodeOf([&] { ins.ExecSQL(); }), 0);
  EXPECT_EQ(CountRows("w"), 4);
}

// On a file open multi-user another process may want the table: nothing
// waits idle there.
TEST_F(QueryTest, APreparedStatementOnAMultiUserFileKeepsNothingOpen) {
  FDb->Close();
  FDb->MultiUser = true;
  FDb->Open();
  TQDBQuery ins;
  ins.SetDatabaseName("quirebook");
  ins.SetSQLText("INSERT INTO CategoryDep (CatID, ID) VALUES (:c, 1)");
  ins.ParamByName("c").SetAsLargeInt(1);
  ins.Prepare();
  for (int64_t c : {1, 2}) {
    ins.ParamByName("c").SetAsLargeInt(c);
    ins.ExecSQL();
    EXPECT_EQ(TQDBIdleCursors::Instance().Count(&ins), 0);
  }
  EXPECT_EQ(CountRows("CategoryDep"), 2);
}

// A prepared SELECT runs again on the table it kept open and sees what
// changed meanwhile.
TEST_F(QueryTest, APreparedSelectSeesTheTableAsItIsAtEachRun) {
  TQDBQuery setup;
  setup.SetDatabaseName("quirebook");
  setup.SetSQLText("CREATE TABLE w (k INTEGER, x INTEGER); CREATE INDEX wk ON w (k);"
                   "INSERT INTO w VALUES (1, 10), (2, 20), (3, 30)");
  setup.ExecSQL();
  TQDBQuery sel;
  sel.SetDatabaseName("quirebook");
  sel.SetSQLText("SELECT x FROM w WHERE k >= :k ORDER BY x");
  sel.ParamByName("k").SetAsInteger(2);
  sel.Prepare();
  auto run = [&](int32_t aK) {
    sel.ParamByName("k").SetAsInteger(aK);
    sel.Open();
    std::vector<int32_t> out;
    for (; !sel.Eof(); sel.Next()) out.push_back(sel.Fields(0).AsInteger());
    sel.Close();
    return out;
  };
  EXPECT_EQ(run(2), (std::vector<int32_t>{20, 30}));
  setup.SetSQLText("INSERT INTO w VALUES (4, 40); DELETE FROM w WHERE k = 2");
  setup.ExecSQL();
  EXPECT_EQ(run(2), (std::vector<int32_t>{30, 40}));
  EXPECT_EQ(run(1), (std::vector<int32_t>{10, 30, 40}));
  // Closed, the query keeps its table idle, which a DROP TABLE closes.
  EXPECT_EQ(TQDBIdleCursors::Instance().Count(&sel), 1);
  setup.SetSQLText("DROP TABLE w; CREATE TABLE w (k INTEGER, x INTEGER); INSERT INTO w VALUES (5, 50)");
  EXPECT_EQ(CodeOf([&] { setup.ExecSQL(); }), 0);
  EXPECT_EQ(TQDBIdleCursors::Instance().Count(&sel), 0);
  EXPECT_EQ(run(1), (std::vector<int32_t>{50}));
}

}  // namespace
