// The statement parser: descriptions of every clause (which must parse
// back to themselves), the exact syntax errors, and the parsed trees of the
// notes program's own statements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QDBExcept.h"
#include "QDBExpressions.h"
#include "QDBPlatform.h"
#include "QDBSQLDDL.h"
#include "QDBSQLDML.h"
#include "QDBSQLProcessor.h"
#include "QDBSQLSelect.h"

namespace {

// Runs a whole script through the parser and returns one description per statement. A caller that
// needs parameters passes its own processor with SQLParams already filled, because a marker such
// as :v is looked up while the text is parsed. Without one, a fresh local processor is used, so
// nothing carries over between calls. A refused statement leaves here as an EQDBException, which
// the error tests rely on.
std::vector<std::string> Describe(const std::string& aSQL, TQDBSQLProcessor* aProcessor = nullptr) {
  TQDBSQLProcessor own;
  TQDBSQLProcessor& p = aProcessor ? *aProcessor : own;
  p.PrepareStatement(QDBUtf8ToWide(aSQL));
  return p.DescribeScript();
}

// For scripts meant to hold one statement. Any other count comes back as a marker text, so "drop
// table t; commit" would give "<2 statements>". The comparison in the caller then fails with the
// count in view, and an empty result is not indexed.
std::string DescribeOne(const std::string& aSQL) {
  std::vector<std::string> all = Describe(aSQL);
  return all.size() == 1 ? all[0] : "<" + std::to_string(all.size()) + " statements>";
}

// Parses a script of one statement and keeps it in the processor.
class ParsedStatement {
public:
  // Parses just the first statement of the text; anything after it stays unread. The check is
  // EXPECT_TRUE because the ASSERT macros return from the function and cannot be used in a
  // constructor. If parsing throws, the exception passes through and the test fails there.
  explicit ParsedStatement(const std::string& aSQL) {
    FProcessor.PrepareStatement(QDBUtf8ToWide(aSQL));
    FProcessor.StartParsing();
    EXPECT_TRUE(FProcessor.ParseNextStatement());
  }
  // Gives the parsed command as the class the test expects. The reference points into what
  // FProcessor holds, so the ParsedStatement has to stay alive while the reference or anything
  // reached through it is in use.
  template <class T>
  T& As() {
    // The cast gives null both when there is no current command and when the command is of another
    // class, so one check below covers both. Throwing ends the test before a null pointer is
    // turned into a reference; GoogleTest reports the exception as a failure.
    T* command = dynamic_cast<T*>(FProcessor.CurrentCommand());
    if (!command) throw std::runtime_error("statement of another class");
    return *command;
  }
  // Public so that a test can look past the command, as the DELETE check does when it counts the
  // tokens in the lexer.
  TQDBSQLProcessor FProcessor;
};

// One row of the error table: a script, the native error code it must raise and the message text.
// Code and text are checked separately, because several codes share one wording: "Unexpected end
// of SQL command" comes with a different code depending on the clause being read.
struct TErrorCase {
  const char* SQL;
  int32_t Code;
  const char* Message;  // without " - Native error: ..."
};

// Passes when parsing aSQL raises EQDBException with this code and this message. The checks are
// non-fatal, so one wrong row does not hide the rows after it, and each failure prints the SQL
// since the caller sets no trace. An exception of another type is not caught here and ends the
// test.
void ExpectError(const std::string& aSQL, int32_t aCode, const std::string& aMessage) {
  try {
    TQDBSQLProcessor p;
    // Registers an integer parameter named v for every case, so that a row using :v gets past the
    // marker and reaches the error it is about. In "update t set a = :v where b = 1 c" that is the
    // stray c at the end, code 20260.
    TQDBSQLParam& v = p.SQLParams().AddCreated();
    v.Name = "v";
    v.SetAsInteger(1);
    // The descriptions are dropped: reaching the next line at all means the script was accepted,
    // which is the failure.
    Describe(aSQL, &p);
    ADD_FAILURE() << aSQL << ": no error";
  } catch (const EQDBException& e) {
    EXPECT_EQ(e.NativeError(), aCode) << aSQL << ": " << e.what();
    std::string text = e.what();
    // Cuts the native error suffix off, since the code was compared above. If the suffix is
    // absent, find returns npos and substr(0, npos) keeps the whole text, so the comparison still
    // works on such a message.
    size_t at = text.find(" - Native error: ");
    EXPECT_EQ(text.substr(0, at), aMessage) << aSQL;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

struct TDescribeCase {
  const char* SQL;
  // Used twice: as the expected output for SQL and then as input in its own right. It therefore
  // has to be written in the form the describer itself produces, down to spacing, keyword case and
  // quoting.
  const char* Description;
};

// Holds the describer to a fixed normal form. Each row is described once from free-form text and
// once from its own description; the second pass catches output that the parser reads differently
// from what was meant, such as lost parentheses around a nested set operation or join.
TEST(SQLParserDescribe, EveryClauseReadsBackToItself) {
  // The right-hand texts show what is normalised. Synonyms fold together: MINUS becomes EXCEPT,
  // varchar(3) becomes STRING(3) and double becomes FLOAT. Defaults are computed, so 2 * 3 is
  // written as 6. Unnamed indexes get names built from their columns, as in C_Unique$b$c. Brackets
  // stay where the name needs them: [x] becomes x, but [select] and [two words] keep theirs.
  const TDescribeCase cases[] = {
      // select lists, aliases, DISTINCT, TOP
      {"select * from t", "SELECT * FROM t"},
      {"SELECT ALL a FROM t", "SELECT a FROM t"},
      {"select distinct top 5, 10 a from t", "SELECT DISTINCT TOP 5, 10 a FROM t"},
      {"select a, b as x, t.c y, t.*, \"q\" z, [w]] v] from t",
       "SELECT a, b AS x, t.c AS y, t.*, 'q' AS z, [w]] v] FROM t"},
      {"select count(*) n, sum(a) + 1, -1, a - -1 from t", "SELECT COUNT(*) AS n, SUM(a) + 1, -1, a - -1 FROM t"},
      {"SELECT a, a FROM t", "SELECT a, a AS a_1 FROM t"},
      {"SELECT a, a, a_1 FROM t", "SELECT a, a AS a_2, a_1 FROM t"},
      {"select case when a > 1 then 'x' else 'y' end c from t",
       "SELECT CASE WHEN a > 1 THEN 'x' ELSE 'y' END AS c FROM t"},
      {"select `a b` + 1, `se\\`l` * 2, [x] from t where `where` = 1",
       "SELECT `a b` + 1, `se\\`l` * 2, x FROM t WHERE `where` = 1"},
      // INTO
      {"select a into memory immediate db.x from t", "SELECT a INTO MEMORY IMMEDIATE db.x FROM t"},
      {"select * into x from t", "SELECT * INTO x FROM t"},
      // FROM references and joins
      {"select * from memory db.t q password 'pw', u", "SELECT * FROM MEMORY db.t AS q PASSWORD 'pw', u"},
      {"select * from (select a from t) s", "SELECT * FROM (SELECT a FROM t) AS s"},
      {"select * from a join b on a.x=b.x left join c using (y) right outer join d on 1=1",
       "SELECT * FROM a JOIN b ON a.x = b.x LEFT OUTER JOIN c USING (y) RIGHT OUTER JOIN d ON 1 = 1"},
      {"select * from a inner join b on a.x = b.x full join c on c.y = b.y",
       "SELECT * FROM a JOIN b ON a.x = b.x FULL OUTER JOIN c ON c.y = b.y"},
      {"select * from a natural join b", "SELECT * FROM a NATURAL JOIN b"},
      {"select * from a cross join b", "SELECT * FROM a CROSS JOIN b"},
      {"select * from a join b join c on b.x = c.x on a.y = b.y",
       "SELECT * FROM a JOIN (b JOIN c ON b.x = c.x) ON a.y = b.y"},
      {"select * from (a join b on a.x = b.x) j", "SELECT * FROM (a JOIN b ON a.x = b.x) AS j"},
      // WHERE, GROUP BY, HAVING, ORDER BY
      {"select a from t where b in (1, 2) and c between 1 and 2 or not d is null",
       "SELECT a FROM t WHERE b IN (1, 2) AND c BETWEEN 1 AND 2 OR NOT d IS NULL"},
      {"select a from t where x in (select b from u) and exists (select 1 from v)",
       "SELECT a FROM t WHERE x IN (SELECT b FROM u) AND EXISTS (SELECT 1 FROM v)"},
      {"select a, count(*) from t group by a, t.b having count(*) > 2",
       "SELECT a, COUNT(*) FROM t GROUP BY a, t.b HAVING COUNT(*) > 2"},
      {"select a from t order by t.a asc, 2, [x y] desc", "SELECT a FROM t ORDER BY t.a, 2, [x y] DESC"},
      // set operations
      {"select a from t union select b from u order by a", "SELECT a FROM t UNION SELECT b FROM u ORDER BY a"},
      {"select a from t minus select a from u", "SELECT a FROM t EXCEPT SELECT a FROM u"},
      {"select a from t union all select a from u intersect select a from v except corresponding by (a) select a from w",
       "SELECT a FROM t UNION ALL (SELECT a FROM u INTERSECT SELECT a FROM v) EXCEPT CORRESPONDING BY (a) SELECT a FROM w"},
      {"(select a from t union select a from u) intersect all corresponding select a from v",
       "(SELECT a FROM t UNION SELECT a FROM u) INTERSECT ALL CORRESPONDING SELECT a FROM v"},
      {"(select a from t) union (select b from u order by b) order by 1",
       "SELECT a FROM t UNION (SELECT b FROM u ORDER BY b) ORDER BY 1"},
      // INSERT
      {"insert into t (a, b) values (1, 'x'), (2, 'y')", "INSERT INTO t (a, b) VALUES (1, 'x'), (2, 'y')"},
      {"insert into memory db.t password 'p' values (1)", "INSERT INTO MEMORY db.t PASSWORD 'p' VALUES (1)"},
      {"insert into t select * from u", "INSERT INTO t SELECT * FROM u"},
      {"insert into t (a) (select b from u)", "INSERT INTO t (a) SELECT b FROM u"},
      {"insert into t (select b from u)", "INSERT INTO t SELECT b FROM u"},
      // UPDATE, DELETE
      {"update t set a = 1, t.b = b + 1 where c = 2", "UPDATE t SET a = 1, b = b + 1 WHERE c = 2"},
      {"update t x set x.a = 1", "UPDATE t AS x SET a = 1"},
      {"update t set (a, b) = (select x, y from u) where c = 1", "UPDATE t SET (a, b) = (SELECT x, y FROM u) WHERE c = 1"},
      {"delete from t where a = 1", "DELETE FROM t WHERE a = 1"},
      {"delete from t", "DELETE FROM t"},
      // CREATE TABLE
      {"create table if not exists memory t (a autoinc (integer, increment 2, startvalue 10, nominvalue, maxvalue 100, "
       "cycled), b char(10) default 'it''s \"q\"' null, c date default current_date, d double default 1.5 minvalue -3 "
       "nomaxvalue, e blob blobblocksize 1024 blobcompressionmode 9 blobcompressionalgorithm zlib, f integer primary "
       "key, g guid unique, unique index (b desc, c nocase), index ix (d), primary key (a))",
       "CREATE TABLE IF NOT EXISTS MEMORY t (a AUTOINCINTEGER (INCREMENT 2, INITIALVALUE 10, MINVALUE 0, MAXVALUE 100, "
       "CYCLED), b CHAR(10) NULL DEFAULT 'it''s \"q\"', c DATE DEFAULT CURRENT_DATE, d FLOAT DEFAULT 1.5 MINVALUE -3 "
       "NOMAXVALUE, e BLOB BLOBBLOCKSIZE 1024 BLOBCOMPRESSIONMODE 9 BLOBCOMPRESSIONALGORITHM ZLIB, f INTEGER PRIMARY "
       "KEY, g GUID UNIQUE, UNIQUE INDEX [C_Unique$b$c] (b DESC, c NOCASE), INDEX ix (d), PRIMARY KEY [C_PK$a] (a))"},
      {"create table t (n integer default 2 * 3, s string(5) default 'a' || 'b', x bytes(4) collate foo not null)",
       "CREATE TABLE t (n INTEGER DEFAULT 6, s STRING(5) DEFAULT 'ab', x BYTES(4) NOT NULL)"},
      {"create table t ([select] integer, \"two words\" varchar(3))",
       "CREATE TABLE t ([select] INTEGER, [two words] STRING(3))"},
      // other DDL
      {"drop table if exists db.t", "DROP TABLE IF EXISTS db.t"},
      {"truncate t", "TRUNCATE TABLE t"},
      {"rename t to u", "RENAME TABLE t TO u"},
      {"alter table t add (if not exists z integer, index (z))", "ALTER TABLE t ADD (IF NOT EXISTS z INTEGER, INDEX [i$z] (z))"},
      {"alter table t modify (a not null, b widestring(20), c default 1)",
       "ALTER TABLE t MODIFY (a NOT NULL, b WIDESTRING(20), c DEFAULT 1)"},
      {"ALTER TABLE t DROP COLUMN a, b", "ALTER TABLE t DROP COLUMN a, b"},
      {"alter table t rename column a to b, c to d", "ALTER TABLE t RENAME COLUMN a TO b, c TO d"},
      {"alter table t rename to u", "ALTER TABLE t RENAME TO u"},
      {"create unique index ix on t (a desc, b password 'p')", "CREATE UNIQUE INDEX ix ON t PASSWORD 'p' (a DESC, b)"},
      {"create index ix on memory t (a nocase case)", "CREATE INDEX ix ON MEMORY t (a)"},
      {"drop index db.t.ix password 'x'", "DROP INDEX db.t.ix PASSWORD 'x'"},
      // transactions
      {"start transaction", "START TRANSACTION"},
      {"commit work flush", "COMMIT FLUSH"},
      {"commit", "COMMIT"},
      {"rollback", "ROLLBACK"},
  };
  for (const TDescribeCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    // The try block sits inside the loop so that a row the parser refuses is reported under its
    // own trace and the remaining rows still run.
    try {
      EXPECT_EQ(DescribeOne(c.SQL), c.Description);
      // The fixed-point check: describing the description must change nothing.
      EXPECT_EQ(DescribeOne(c.Description), c.Description);
    } catch (const EQDBException& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(SQLParserDescribe, ScriptsAreParsedStatementByStatement) {
  // The script has four semicolon-separated parts, one of them empty, and gives three
  // descriptions. The empty part between the two semicolons adds no entry, and the last statement
  // needs no closing semicolon.
  EXPECT_EQ(Describe("drop table t; create table t (a integer);; commit"),
            (std::vector<std::string>{"DROP TABLE t", "CREATE TABLE t (a INTEGER)", "COMMIT"}));
}

// Covers the two ways a parameter is written back. Where a value may stand, the marker is kept and
// the value does not appear. Where a name must stand, the value itself is written as the name.
TEST(SQLParserDescribe, ParametersKeepTheirMarkers) {
  TQDBSQLProcessor p;
  TQDBSQLParams& params = p.SQLParams();
  TQDBSQLParam& id = params.AddCreated();
  id.Name = "id";
  id.SetAsInteger(7);
  TQDBSQLParam& second = params.AddCreated();
  second.Name = "n";
  second.SetAsAnsiString("x");
  // The marker :ID keeps its capitals although the parameter was registered as id, the ? stays a
  // ?, and the quotes around n are dropped because the name does not need them. Neither 7 nor x
  // shows up in the text.
  EXPECT_EQ(Describe("select a from t where a = :ID and b = ? and c = :\"n\"", &p),
            std::vector<std::string>{"SELECT a FROM t WHERE a = :ID AND b = ? AND c = :n"});
  // A parameter where a name stands gives its value as the name.
  TQDBSQLProcessor q;
  // A second processor, so that the parameters registered on p play no part in this lookup.
  TQDBSQLParam& table = q.SQLParams().AddCreated();
  table.Name = "tab";
  // The value holds a space, so the description has to bracket it as [My Table]; written bare it
  // would read as two words.
  table.SetAsAnsiString("My Table");
  EXPECT_EQ(Describe("select * from :tab", &q), std::vector<std::string>{"SELECT * FROM [My Table]"});
}

// ---------------------------------------------------------------------------

TEST(SQLParserErrors, CodesTextsAndPositions) {
  // Lines and columns count from 1 and point at the offending token: in "create view v" the word
  // view starts at column 8. When the text ends too early the position is that of the last token
  // read, so "select a from" reports column 10, where from begins. A row with a wrong number of
  // values is reported at its opening parenthesis. In "SELECT 1 FROM t garbage more" the error
  // falls on more, because garbage is read as the table's alias.
  const TErrorCase cases[] = {
      {"", 30145, "Blank SQL command"},
      {"  ;; -- only a comment\n", 30145, "Blank SQL command"},
      {"frob x", 30154, "SQL token expected, but 'frob' found at line 1, column 1"},
      {"grant x", 30153, "SQL token expected, but 'grant' found at line 1, column 1"},
      {"create view v", 30147, "Object type keyword expected, but 'view' found at line 1, column 8"},
      {"create", 30148, "Unexpected end of SQL command found at line 1, column 1"},
      {"drop x", 30149, "Object type keyword expected, but 'x' found at line 1, column 6"},
      {"alter", 30152, "Unexpected end of SQL command found at line 1, column 1"},
      {"rename", 30353, "Unexpected end of SQL command found at line 1, column 1"},
      // queries
      {"SELECT 1 FROM t garbage more", 20260, "End of SQL command expected, but 'more' found at line 1, column 25"},
      {"SELECT * INTO x FROM a UNION SELECT * FROM b", 20272,
       "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union select ...) instead"},
      {"select from t", 30164, "Field list expected, but 'from' found at line 1, column 8"},
      {"select , a from t", 30160, "Expression expected, but ',' found at line 1, column 8"},
      {"select a, from t", 30163, "Field name expected, but 'from' found at line 1, column 11"},
      {"select *, a from t", 30184, "Token 'FROM' expected, but ',' found at line 1, column 9"},
      {"select a b c from t", 30184, "Token 'FROM' expected, but 'c' found at line 1, column 12"},
      {"select a as 1 from t", 30162, "Field pseudonym expected, but '1' found at line 1, column 13"},
      {"select top x a from t", 30158, "Integer expected, but 'x' found at line 1, column 12"},
      {"select top 1, y a from t", 30159, "Integer expected, but 'y' found at line 1, column 15"},
      {"select a into 1 from t", 30165, "Table name expected, but '1' found at line 1, column 15"},
      {"select a into d.* from t", 30166, "Table name expected, but '*' found at line 1, column 17"},
      {"select a from", 30183, "Unexpected end of SQL command found at line 1, column 10"},
      {"select a from 1", 30180, "Table name expected, but '1' found at line 1, column 15"},
      {"select a from t, 1", 30181, "Table name expected, but '1' found at line 1, column 18"},
      {"select * from t password 1", 30178,
       "Quoted password expected (for PASSWORD \"passwordData\"), but '1' found at line 1, column 26"},
      {"select * from t as 1", 30177, "Field pseudonym expected, but '1' found at line 1, column 20"},
      {"select a from t order x", 30188, "Token 'BY' expected, but 'x' found at line 1, column 23"},
      {"select a from t order by", 30187, "Unexpected end of SQL command found at line 1, column 23"},
      {"select a from t order by a, (b)", 30189, "Unexpected token '(' found at line 1, column 29"},
      {"select a from t group a", 30185, "Token 'BY' expected, but 'a' found at line 1, column 23"},
      {"select a from t group by a+1", 10412, "Field name expected, but expression 'a...' found at line 1, column 26"},
      {"select a from t group by a, 2", 10411, "Field name expected, but expression '2...' found at line 1, column 29"},
      {"select a from t where", 30118, "Unexpected end of SQL command found at line 1, column 17"},
      {"select a from t left x", 30170, "Unexpected token 'x' found at line 1, column 22"},
      {"select a from t natural (u)", 30168, "Unexpected token '(' found at line 1, column 25"},
      {"select a from t cross u", 30174, "Unexpected token 'u' found at line 1, column 23"},
      {"select a from t cross where", 30175, "Token 'JOIN' expected, but 'where' found at line 1, column 23"},
      {"select a from t join", 30176, "Unexpected end of SQL command found at line 1, column 17"},
      {"select a from t join b using x", 30167, "Token '(' expected, but 'x' found at line 1, column 30"},
      {"select a from t union frob", 30194, "Token 'SELECT' expected, but 'frob' found at line 1, column 23"},
      {"select a from t union corresponding by a select a from u", 30193,
       "Token '(' expected, but 'a' found at line 1, column 40"},
      {"select a from t union all", 30194, "Token 'SELECT' expected, but '' found at line 1, column 23"},
      // INSERT
      {"insert t", 30206, "Token 'INTO' expected, but 't' found at line 1, column 8"},
      {"insert", 30203, "Unexpected end of SQL command found at line 1, column 1"},
      {"insert into", 30205, "Unexpected end of SQL command found at line 1, column 8"},
      {"insert into 5", 30207, "Table name expected, but '5' found at line 1, column 13"},
      {"insert into t", 30209, "Unexpected end of SQL command found at line 1, column 13"},
      {"insert into t password x", 30210,
       "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 24"},
      {"insert into t x", 30213, "Unexpected end of SQL command found at line 1, column 15"},
      {"insert into t (a b) values (1)", 30212, "')' or ',' symbol expected, but 'b' found at line 1, column 18"},
      {"insert into t (1) values (1)", 2156, "Field name expected, but '1' found at line 1, column 16"},
      {"insert into t values 1", 30214, "'(' symbol expected, but '1' found at line 1, column 22"},
      {"insert into t values ()", 30357, "Error parsing parameter ')' at line 1, column 23"},
      {"INSERT INTO t (a, b) VALUES (1)", 20259,
       "Number of field names does not equal the number of field values: 2 <> 1. Found at line 1, column 29"},
      {"insert into t (a, b) values (1, 2), (3)", 20259,
       "Number of field names does not equal the number of field values: 2 <> 1. Found at line 1, column 37"},
      {"insert into t values (1, 2), (3, 4, 5)", 20259,
       "Number of field names does not equal the number of field values: 2 <> 3. Found at line 1, column 30"},
      {"insert into t (select a from u order by a x)", 20256, "Missing symbol ')' at line 1, column 43"},
      // UPDATE, DELETE
      {"update", 30217, "Unexpected end of SQL command found at line 1, column 1"},
      {"update t a = 1", 30220, "Token 'SET' expected, but '=' found at line 1, column 12"},
      {"update t set a 1", 30221, "Token '=' expected, but '1' found at line 1, column 16"},
      {"update t set a = 1 b = 2", 30222, "Token ',' expected, but 'b' found at line 1, column 20"},
      {"update t set a =", 30223, "Unexpected end of SQL command found at line 1, column 16"},
      {"update t set u.a = 1", 30217, "Table name expected, but 'u' found at line 1, column 14"},
      {"update t set (a, b c) = (select 1, 2 from u)", 30494, "Token ')' expected, but 'c' found at line 1, column 20"},
      {"update t set (a) (select 1 from u)", 30495, "Token '=' expected, but '(' found at line 1, column 18"},
      {"update t set a = 1 where", 30118, "Unexpected end of SQL command found at line 1, column 20"},
      {"update t set a = :v where b = 1 c", 20260, "End of SQL command expected, but 'c' found at line 1, column 33"},
      {"delete t", 30184, "Token 'FROM' expected, but 't' found at line 1, column 8"},
      {"delete from t where a = 1 b", 20260, "End of SQL command expected, but 'b' found at line 1, column 27"},
      // CREATE TABLE
      {"CREATE TABLE t (w WIDESTRING)", 30233, "'(' symbol expected, but ')' found at line 1, column 29"},
      {"create table t (w string(x))", 30235, "Decimal constant expected, but 'x' found at line 1, column 26"},
      {"create table t (w string(5 6))", 30236, "')' or ',' symbol expected, but '6' found at line 1, column 28"},
      {"create table t (a frob)", 30232, "Unknown field type 'frob' at line 1, column 19"},
      {"create table t (a 'x')", 30228, "Field type expected, but 'x' found at line 1, column 19"},
      {"create table t (1 integer)", 30227, "Field name expected, but '1' found at line 1, column 17"},
      {"create table t a integer", 30226, "Token '(' expected, but 'integer' found at line 1, column 18"},
      {"create table if exists t (a integer)", 30486, "Token 'NOT' expected, but 'exists' found at line 1, column 17"},
      {"create table if not t (a integer)", 30487, "Token 'EXISTS' expected, but 't' found at line 1, column 21"},
      {"create table t (a integer) x", 30246, "Unexpected token 'x' found at line 1, column 28"},
      {"create table t (a integer not 5)", 2011, "'NULL' expected (for NOT NULL), but '5' found at line 1, column 31"},
      {"create table t (a integer default x)", 30297, "Error parsing parameter 'x' at line 1, column 35"},
      {"create table t (a integer default 1 default 2)", 30299, "default value for column 'a' declared twice"},
      {"create table t (a integer foo 5)", 30229, "')' or ',' symbol expected, but '5' found at line 1, column 31"},
      {"create table t (a autoinc (double))", 30295, "Unsupported Autoinc DataType (double) found at line 1, column 28"},
      {"create table t (a autoinc (real))", 30293, "Unexpected token 'real' found at line 1, column 28"},
      {"create table t (a autoinc (frob))", 30293, "Unexpected token 'frob' found at line 1, column 28"},
      {"create table t (a autoinc (increment x))", 30292, "Integer expected, but 'x' found at line 1, column 38"},
      {"create table t (a autoinc (maxvalue 99999999999999999999))", 30291,
       "Integer expected, but '99999999999999999999' found at line 1, column 37"},
      {"create table t (a integer, unique (a))", 30267, "'INDEX' keyword expected, but '(' found at line 1, column 35"},
      {"create table t (a integer, index 5 (a))", 30269, "index name expected, but '5' found at line 1, column 34"},
      {"create table t (a integer, index (a b))", 30276, "')' or ',' symbol expected, but 'b' found at line 1, column 37"},
      {"create table t (a integer, primary key (1))", 30274, "Field name expected, but '1' found at line 1, column 41"},
      // other DDL
      {"drop table if t", 30485, "Token 'EXISTS' expected, but 't' found at line 1, column 15"},
      {"drop table", 30230, "Unexpected end of SQL command found at line 1, column 6"},
      {"drop table memory 1", 30231, "Table name expected, but '1' found at line 1, column 19"},
      {"drop table t, u", 20260, "End of SQL command expected, but ',' found at line 1, column 13"},
      {"rename t u", 30355, "Token 'TO' expected, but '' found at line 1, column 10"},
      {"alter table t 5", 30252, "ADD, DROP or MODIFY keyword expected, but '5' found at line 1, column 15"},
      {"alter table t", 30253, "Unexpected end of SQL command found at line 1, column 13"},
      {"alter table t rename a b", 30352, "Token 'TO' expected, but 'b' found at line 1, column 24"},
      {"alter table t drop column", 10408, "Unexpected end of SQL command found at line 1, column 20"},
      {"alter table t drop column a, 1", 10407, "Field name expected, but expression '1...' found at line 1, column 30"},
      {"create unique x", 30267, "'INDEX' keyword expected, but 'x' found at line 1, column 15"},
      {"create index ix t (a)", 30271, "'ON' keyword expected, but 't' found at line 1, column 17"},
      {"create index ix", 30270, "'ON' keyword expected, but '' found at line 1, column 14"},
      {"create index ix on t 5", 30273, "'(' symbol expected, but '5' found at line 1, column 22"},
      {"create index ix on t (a password x)", 30275,
       "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 34"},
      {"DROP INDEX idx", 30498, "Table name expected, but 'idx' found at line 1, column 12"},
      {"drop index", 30278, "Unexpected end of SQL command found at line 1, column 6"},
      // transactions
      {"start", 30459, "Unexpected end of SQL command found at line 1, column 1"},
      {"start work", 30460, "Token 'TRANSACTION' expected, but 'work' found at line 1, column 7"},
      {"rollback work", 20260, "End of SQL command expected, but 'work' found at line 1, column 10"},
      // multi-line positions
      {"select a\n  from t\n where b = 1 c", 20260, "End of SQL command expected, but 'c' found at line 3, column 14"},
  };
  for (const TErrorCase& c : cases) ExpectError(c.SQL, c.Code, c.Message);
}

// Guards the state of the processor after a syntax error in the middle of a script. If the first
// statement's command were still current, a caller that handled the exception could go on to use
// it as though it were the failed one.
TEST(SQLParserErrors, AFailedStatementLeavesNoCommandBehind) {
  TQDBSQLProcessor p;
  p.PrepareStatement(u"select * from t; select from u; select * from v");
  p.StartParsing();
  // Fatal, because the checks below mean something only if the first statement was parsed and left
  // a command to be cleared.
  ASSERT_TRUE(p.ParseNextStatement());
  EXPECT_NE(p.CurrentCommand(), nullptr);
  // The second statement has no field list, so the parser throws. The third one is valid but is
  // not reached in this test.
  EXPECT_THROW(p.ParseNextStatement(), EQDBException);
  EXPECT_EQ(p.CurrentCommand(), nullptr);
}

// Pins down what happens when a parsed script is run: OpenQuery throws with native error 30350,
// and the row count stays at 0. This test has to change once execution is added.
TEST(SQLParserErrors, ExecutionIsRefusedUntilItExists) {
  TQDBSQLProcessor p;
  p.PrepareStatement(u"drop table t");
  try {
    p.OpenQuery();
    // FAIL returns from the test, so the row count check below runs only after the expected
    // exception was caught.
    FAIL() << "executed";
  } catch (const EQDBException& e) {
    EXPECT_EQ(e.NativeError(), 30350);
  }
  EXPECT_EQ(p.RowsAffected(), 0);
}

// ---------------------------------------------------------------------------
// The notes program's own statements.

TEST(SQLParserTrees, NotesSchemaScripts) {
  // Walks a two-statement script step by step instead of describing it, to check the fields of the
  // command objects. The order is PrepareStatement, StartParsing once, then ParseNextStatement for
  // each statement, with CurrentCommand read in between.
  TQDBSQLProcessor p;
  p.PrepareStatement(
      u"DROP TABLE InfoTree;CREATE TABLE InfoTree (ID AUTOINCLARGEINT,ParentID LARGEINT DEFAULT -1,Name "
      u"WIDESTRING(1023),Info BLOB,Attach BLOB,AttachName WIDESTRING(200),FontColor STRING(16),IconIndex INTEGER "
      u"DEFAULT -1,StateIconIndex INTEGER DEFAULT -1,Type INTEGER,PRIMARY KEY IDS (ID, Name));");
  p.StartParsing();
  ASSERT_TRUE(p.ParseNextStatement());
  // The pointer is used only until the next ParseNextStatement call, which puts another command in
  // its place.
  auto* drop = dynamic_cast<TQDBDDLDropTable*>(p.CurrentCommand());
  ASSERT_NE(drop, nullptr);
  EXPECT_EQ(drop->TableName, "InfoTree");
  EXPECT_FALSE(drop->FIfExists);
  ASSERT_TRUE(p.ParseNextStatement());
  auto* create = dynamic_cast<TQDBDDLCreateTable*>(p.CurrentCommand());
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->TableName, "InfoTree");
  const std::vector<TSQLFieldDef>& f = create->SQLFieldDefs;
  // Fatal, because the loop below uses the same index for f and for the ten rows of expected; a
  // different size would read past the end of one of them.
  ASSERT_EQ(f.size(), 10u);
  struct {
    const char* Name;
    TQDBAdvancedFieldType Type;
    // 0 stands for a column written without a length, in which case the Length field itself is not
    // compared.
    int32_t Length;
    // Null stands for a column without a DEFAULT clause; otherwise the text the default must be
    // stored as.
    const char* Default;
  } expected[] = {{"ID", aftAutoIncLargeint, 0, nullptr},     {"ParentID", aftLargeint, 0, "-1"},
                  {"Name", aftWideString, 1023, nullptr},      {"Info", aftBlob, 0, nullptr},
                  {"Attach", aftBlob, 0, nullptr},             {"AttachName", aftWideString, 200, nullptr},
                  {"FontColor", aftString, 16, nullptr},       {"IconIndex", aftInteger, 0, "-1"},
                  {"StateIconIndex", aftInteger, 0, "-1"},     {"Type", aftInteger, 0, nullptr}};
  for (size_t i = 0; i < f.size(); ++i) {
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(f[i].FieldName, expected[i].Name);
    EXPECT_EQ(f[i].FieldType, expected[i].Type);
    // The flags starting with new say whether the clause was written, separately from its value.
    // Name has a length, so newLength is true and Length is 1023; ID has none, so the flag is
    // false and Length is left unchecked.
    EXPECT_EQ(f[i].newLength, expected[i].Length != 0);
    if (expected[i].Length) {
      EXPECT_EQ(f[i].Length, expected[i].Length);
    }
    EXPECT_EQ(f[i].newDefaultValue, expected[i].Default != nullptr);
    if (expected[i].Default) {
      // A numeric default is read back as text: DEFAULT -1 on an integer column gives the string
      // "-1", sign included.
      EXPECT_EQ(f[i].DefaultValue.AsAnsiString(), expected[i].Default);
    }
    // No column of this table has NOT NULL, and that holds for ID and Name too: being part of the
    // primary key does not set the flag.
    EXPECT_FALSE(f[i].newRequired);
  }
  ASSERT_EQ(create->Indexes.size(), 1u);
  const TQDBIndex& index = create->Indexes[0];
  // The word after PRIMARY KEY is taken as the index name. The fields keep the order of the text,
  // ID before Name.
  EXPECT_EQ(index.IndexName, "IDS");
  EXPECT_TRUE(index.Primary);
  ASSERT_EQ(index.IndexFields.size(), 2u);
  EXPECT_EQ(index.IndexFields[0].FieldName, "ID");
  EXPECT_EQ(index.IndexFields[1].FieldName, "Name");
  // The semicolon that closes the script does not start a third statement. The end is reported by
  // returning false, not by an exception.
  EXPECT_FALSE(p.ParseNextStatement());

  ParsedStatement category("CREATE TABLE Category (CatID AUTOINCLARGEINT,CatName WIDESTRING(1023) NOT NULL)");
  auto& cat = category.As<TQDBDDLCreateTable>();
  ASSERT_EQ(cat.SQLFieldDefs.size(), 2u);
  // Both flags are needed: newRequired says that a NULL or NOT NULL clause was written, Required
  // says which of the two it was.
  EXPECT_TRUE(cat.SQLFieldDefs[1].newRequired && cat.SQLFieldDefs[1].Required);
  // An autoincrement column does not bring an index with it; an index appears here only when the
  // text declares one.
  EXPECT_TRUE(cat.Indexes.empty());

  ParsedStatement unnamed("CREATE TABLE t (ID INTEGER, Name STRING(5), PRIMARY KEY (ID, Name))");
  // A primary key without a name gets one made of C_PK and each field name after a dollar sign, so
  // (ID, Name) gives C_PK$ID$Name.
  EXPECT_EQ(unnamed.As<TQDBDDLCreateTable>().Indexes.at(0).IndexName, "C_PK$ID$Name");
}

// Checks the largest of the program's queries: a union of two blocks with aliases, a repeated
// column, a subquery inside an expression and a closing ORDER BY. The line breaks in the text are
// \n\r, so the lexer has to take that pair as blank space.
TEST(SQLParserTrees, TagTreeStatement) {
  ParsedStatement s(
      "SELECT Category.CatId As TagId, -1 As Parent, Category.CatName, Category.CatId as UID FROM Category\n\r"
      "UNION\n\r"
      "SELECT (SELECT MAX(Category.CatId) FROM Category)*InfoTree.ID+Category.CatId, Category.CatID, InfoTree.Name, "
      "InfoTree.ID as UID\n\r"
      "FROM InfoTree, CategoryDep, Category\n\r"
      "WHERE InfoTree.Id=CategoryDep.Id AND Category.CatId=CategoryDep.CatId\n\r"
      "ORDER BY Parent;");
  auto& query = s.As<TQDBSQLUnion>();
  TQDBQueryExprNode* root = query.RootNode();
  ASSERT_EQ(root->NodeType, qetUnion);
  EXPECT_FALSE(root->All);
  // The ORDER BY of the last block sorts the whole union.
  ASSERT_EQ(query.OrderBySpecs.size(), 1u);
  // Parent is an alias from the first block, while the ORDER BY is written after the second. The
  // sort therefore has to sit on the union, and the second block's own list must stay empty, as
  // checked at the end of this test.
  EXPECT_EQ(query.OrderBySpecs[0].ColumnName, "Parent");
  EXPECT_FALSE(query.OrderBySpecs[0].Descending);

  const TQDBSQLSelect& tags = *root->Left->SelectCommand;
  ASSERT_EQ(tags.SelectList.size(), 4u);
  // A plain column is kept as a table part and a field name, with IsExpression false. The constant
  // -1 in the next entry has no such parts and is marked as an expression.
  EXPECT_FALSE(tags.SelectList[0].IsExpression);
  EXPECT_EQ(tags.SelectList[0].TableName, "Category");
  EXPECT_EQ(tags.SelectList[0].FieldName, "CatId");
  EXPECT_EQ(tags.SelectList[0].Pseudonym, "TagId");
  EXPECT_TRUE(tags.SelectList[1].IsExpression);
  EXPECT_EQ(tags.SelectList[1].Pseudonym, "Parent");
  EXPECT_EQ(tags.SelectList[2].FieldName, "CatName");
  EXPECT_TRUE(tags.SelectList[2].Pseudonym.empty());
  // The same plain column twice: the second is kept as an expression.
  EXPECT_TRUE(tags.SelectList[3].IsDuplicatedField);
  // The alias written in the text wins over a generated one. Without "as UID" the repeated column
  // would need a numbered name, as in the test for repeated columns.
  EXPECT_EQ(tags.SelectList[3].Pseudonym, "UID");

  const TQDBSQLSelect& links = *root->Right->SelectCommand;
  ASSERT_EQ(links.SelectList.size(), 4u);
  EXPECT_TRUE(links.SelectList[0].IsExpression);
  // The text is rebuilt from the parsed expression, not copied: the source has no blanks around *
  // and +, and here they have one on each side. Names keep their case as written.
  EXPECT_EQ(links.SelectList[0].ValueExpr.Text,
            "(SELECT MAX(Category.CatId) FROM Category) * InfoTree.ID + Category.CatId");
  // Tables separated by commas are separate entries of FromTables. This differs from JOIN, where
  // the whole chain is one entry holding a tree.
  ASSERT_EQ(links.FromTables.size(), 3u);
  EXPECT_EQ(links.FromTables[1]->TableName, "CategoryDep");
  EXPECT_EQ(links.SearchCondition.Text, "InfoTree.Id = CategoryDep.Id AND Category.CatId = CategoryDep.CatId");
  EXPECT_TRUE(links.OrderBySpecs.empty());
}

TEST(SQLParserTrees, CaptionSearchAndTagLinks) {
  // The statement has no UNION, yet it is read as a TQDBSQLUnion: every query in these tests has
  // that class, and a single block is simply a root node that carries the SelectCommand.
  ParsedStatement caption("SELECT ID, -1 As ParentID, Name FROM InfoTree\n\rWHERE LOWER(Name) LIKE LOWER('%it''s%')");
  auto& search = caption.As<TQDBSQLUnion>();
  const TQDBSQLSelect& block = *search.RootNode()->SelectCommand;
  EXPECT_EQ(block.SelectList.size(), 3u);
  EXPECT_EQ(block.FromTables.at(0)->TableName, "InfoTree");
  // The doubled quote inside the literal has to stay doubled in the text, or the condition would
  // not parse again.
  EXPECT_EQ(block.SearchCondition.Text, "LOWER(Name) LIKE LOWER('%it''s%')");

  ParsedStatement count("SELECT COUNT(*) a FROM CategoryDep WHERE CatID=3");
  const TQDBSQLSelect& c = *count.As<TQDBSQLUnion>().RootNode()->SelectCommand;
  ASSERT_EQ(c.SelectList.size(), 1u);
  EXPECT_TRUE(c.SelectList[0].IsExpression);
  EXPECT_EQ(c.SelectList[0].Pseudonym, "a");

  ParsedStatement linksOf("SELECT * FROM CategoryDep WHERE ID=12 ORDER BY CatID");
  const TQDBSQLSelect& l = *linksOf.As<TQDBSQLUnion>().RootNode()->SelectCommand;
  // A lone * sets AllFields.
  EXPECT_TRUE(l.AllFields);
  // In a query of one block the ORDER BY is found on the block itself. In the tag tree query it
  // was moved from the last block up to the union.
  ASSERT_EQ(l.OrderBySpecs.size(), 1u);
  EXPECT_EQ(l.OrderBySpecs[0].ColumnName, "CatID");

  ParsedStatement unlink("DELETE FROM CategoryDep WHERE ID=12");
  auto& d = unlink.As<TQDBSQLDelete>();
  EXPECT_EQ(d.TableName, "CategoryDep");
  EXPECT_FALSE(d.FullDelete);
  // DELETE keeps its condition in an internal select, much as UPDATE does. FullDelete is false
  // because there is a WHERE clause to restrict the rows.
  EXPECT_EQ(d.InternalSelecter->SearchCondition.Text, "ID = 12");
  // The statement's own tokens are left as they were.
  EXPECT_EQ(unlink.FProcessor.Lexer()->GetCommands()[0].Tokens.size(), 7u);

  EXPECT_EQ(Describe("DROP TABLE SearchQuery;\nCREATE TABLE SearchQuery (ID LARGEINT, ParentID LARGEINT, Name "
                     "WIDESTRING(1023));"),
            (std::vector<std::string>{"DROP TABLE SearchQuery",
                                      "CREATE TABLE SearchQuery (ID LARGEINT, ParentID LARGEINT, Name WIDESTRING(1023))"}));
  EXPECT_EQ(Describe("INSERT INTO SearchQuery (ID, ParentID, Name) VALUES (12,-1,'O''Brien');\n"
                     "INSERT INTO SearchQuery (ID, ParentID, Name) VALUES (13,-1,'x');"),
            (std::vector<std::string>{"INSERT INTO SearchQuery (ID, ParentID, Name) VALUES (12, -1, 'O''Brien')",
                                      "INSERT INTO SearchQuery (ID, ParentID, Name) VALUES (13, -1, 'x')"}));
}

// ---------------------------------------------------------------------------
// Tree shapes.

TEST(SQLParserTrees, SetOperationsBindAndFoldLeft) {
  // INTERSECT binds tighter than UNION, and operators of equal rank group to the left, so the text
  // reads as (t union (u intersect v)) union w. The root is therefore the last union, with w on
  // its right. Grouping the other way would matter as soon as EXCEPT or UNION ALL is mixed in.
  ParsedStatement s("select a from t union select a from u intersect select a from v union select a from w");
  TQDBQueryExprNode* root = s.As<TQDBSQLUnion>().RootNode();
  ASSERT_EQ(root->NodeType, qetUnion);
  EXPECT_EQ(root->Right->SelectCommand->FromTables[0]->TableName, "w");
  ASSERT_EQ(root->Left->NodeType, qetUnion);
  EXPECT_EQ(root->Left->Left->SelectCommand->FromTables[0]->TableName, "t");
  ASSERT_EQ(root->Left->Right->NodeType, qetIntersect);
  EXPECT_EQ(root->Left->Right->Right->SelectCommand->FromTables[0]->TableName, "v");
}

TEST(SQLParserTrees, JoinsFoldLeftAndNestAfterJoin) {
  ParsedStatement chain("select * from a join b on a.x = b.x left join c on c.y = b.y");
  // The whole chain is one FROM entry. Its root is the join written last, so the left join with c
  // is on top and the inner join of a and b is its left side.
  const TQDBTableReference& j = *chain.As<TQDBSQLUnion>().RootNode()->SelectCommand->FromTables.at(0);
  ASSERT_EQ(j.TableType, attJoinedTable);
  EXPECT_EQ(j.JoinType, ajtLeftOuter);
  EXPECT_EQ(j.RightTable->TableName, "c");
  ASSERT_EQ(j.LeftTable->TableType, attJoinedTable);
  EXPECT_EQ(j.LeftTable->JoinType, ajtInner);
  EXPECT_EQ(j.LeftTable->LeftTable->TableName, "a");
  EXPECT_EQ(j.LeftTable->SearchCondition.Text, "a.x = b.x");

  // Two joins are opened before the first ON. The first condition, x, closes the inner pair b and
  // c; the second, y, belongs to the join with a. This is why the description has to put (b JOIN c
  // ON ...) in parentheses.
  ParsedStatement nested("select * from a join b join c on x on y");
  const TQDBTableReference& n = *nested.As<TQDBSQLUnion>().RootNode()->SelectCommand->FromTables.at(0);
  EXPECT_EQ(n.LeftTable->TableName, "a");
  EXPECT_EQ(n.SearchCondition.Text, "y");
  ASSERT_EQ(n.RightTable->TableType, attJoinedTable);
  EXPECT_EQ(n.RightTable->SearchCondition.Text, "x");

  // NATURAL, the outer direction and the USING list are stored in separate members, so reading one
  // must not clear another.
  ParsedStatement natural("select * from a natural left outer join b using (k, l)");
  const TQDBTableReference& nl = *natural.As<TQDBSQLUnion>().RootNode()->SelectCommand->FromTables.at(0);
  EXPECT_TRUE(nl.NaturalJoin);
  EXPECT_EQ(nl.JoinType, ajtLeftOuter);
  EXPECT_EQ(nl.UsingFields, (std::vector<std::string>{"k", "l"}));
}

TEST(SQLParserTrees, RepeatedColumnsGetTheFirstFreeName) {
  // The generated names must avoid every name in the list, including those to the right. The third
  // entry repeats a and would be a_1, but the fourth entry is a column of that name, so it becomes
  // a_2. The fifth finds a_1 and a_2 both taken and becomes a_3.
  ParsedStatement s("SELECT a, x.a, a, a_1, a FROM t x");
  const auto& list = s.As<TQDBSQLUnion>().RootNode()->SelectCommand->SelectList;
  ASSERT_EQ(list.size(), 5u);
  EXPECT_FALSE(list[1].IsDuplicatedField);  // another table part is another column
  EXPECT_TRUE(list[2].IsDuplicatedField);
  // a_1 is a column of the list, though it comes later.
  EXPECT_EQ(list[2].Pseudonym, "a_2");
  EXPECT_EQ(list[3].FieldName, "a_1");
  EXPECT_EQ(list[4].Pseudonym, "a_3");
}

TEST(SQLParserTrees, IntoBelongsToASingleBlockQuery) {
  ParsedStatement s("select a into memory db.x from t");
  // The INTO target is read from the query as a whole, split into table, database and the MEMORY
  // flag.
  auto& q = s.As<TQDBSQLUnion>();
  EXPECT_EQ(q.IntoTable, "x");
  EXPECT_EQ(q.IntoDatabase, "db");
  EXPECT_TRUE(q.IntoMemory);
  // The error table has INTO in the first block of a union; this has it in the second. Both
  // positions must be refused with the same code.
  ExpectError("select a from t union select a into x from u", 20272,
              "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union select ...) "
              "instead");
}

TEST(SQLParserTrees, InsertRowsAndSelect) {
  ParsedStatement rows("insert into t (a, b) values (1, 'x'), (2 + 3, 'y')");
  auto& ins = rows.As<TQDBSQLInsert>();
  EXPECT_EQ(ins.FieldNames, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(ins.FieldValues.size(), 2u);
  // The value is kept as an expression and not computed, unlike a column default, where 2 * 3 is
  // stored as 6. The string keeps its quotes, since this is SQL text and not the value.
  EXPECT_EQ(ins.FieldValues[1][0].Text, "2 + 3");
  EXPECT_EQ(ins.FieldValues[1][1].Text, "'y'");
  // Exactly one source is filled: rows leave the internal select null, and the select form further
  // down leaves FieldValues empty.
  EXPECT_EQ(ins.InternalSelecter, nullptr);

  // The parenthesis after (a) opens a select and not another list of names, so the parser has to
  // look past it before deciding. The parentheses themselves are not part of the condition's text.
  ParsedStatement select("insert into db.t (a) (select b from u where c = 1)");
  auto& is = select.As<TQDBSQLInsert>();
  EXPECT_EQ(is.DatabaseFileName, "db");
  ASSERT_NE(is.InternalSelecter, nullptr);
  EXPECT_TRUE(is.FieldValues.empty());
  EXPECT_EQ(is.InternalSelecter->SearchCondition.Text, "c = 1");
}

TEST(SQLParserTrees, UpdateMovesItsConditionIntoAPrivateSelect) {
  // Held by pointer so that the test can destroy the processor, with the lexer in it, while it
  // still holds a parameter value.
  auto p = std::make_unique<TQDBSQLProcessor>();
  TQDBSQLParam& v = p->SQLParams().AddCreated();
  v.Name = "v";
  v.SetAsAnsiString("new");
  TQDBSQLParam& k = p->SQLParams().AddCreated();
  k.Name = "k";
  k.SetAsInteger(42);
  p->PrepareStatement(u"update memory db.t x password 'pw' set x.a = :v, b = 1 where c = :k");
  p->StartParsing();
  ASSERT_TRUE(p->ParseNextStatement());
  auto* u = dynamic_cast<TQDBSQLUpdate*>(p->CurrentCommand());
  ASSERT_NE(u, nullptr);
  // The qualifier in x.a is dropped and the bare column name is stored. It must name the target
  // table: the error table has "update t set u.a = 1" refused with 30217.
  EXPECT_EQ(u->FieldNames, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(u->TableName, "t");
  EXPECT_EQ(u->DatabaseFileName, "db");
  EXPECT_EQ(u->FTablePseudonym, "x");
  EXPECT_EQ(u->Password, "pw");
  const TQDBSQLSelect& sel = *u->InternalSelecter;
  // The private select reads all fields of the target table under the statement's WHERE. To find
  // the same table it needs the same memory flag, database, alias and password, so each of them is
  // compared below.
  EXPECT_TRUE(sel.AllFields);
  const TQDBTableReference& from = *sel.FromTables.at(0);
  EXPECT_TRUE(from.InMemory);
  EXPECT_EQ(from.DatabaseName, "db");
  EXPECT_EQ(from.TableName, "t");
  EXPECT_EQ(from.Pseudonym, "x");
  EXPECT_EQ(from.Password, "pw");
  EXPECT_EQ(sel.SearchCondition.Text, "c = :k");
  // The parameter token in the private list carries the caller's value;
  // the value outlives the statement's own lexer.
  const TSQLCommand& tokens = u->FSelectLexer->GetCommands().at(0);
  // The statement ends in :k, so the last token of the private list is the parameter.
  const TToken& param = tokens.Tokens.back();
  ASSERT_EQ(param.TokenType, tktParameter);
  // Takes a share in the value before the processor goes away; a reference to param alone would
  // not keep it alive.
  std::shared_ptr<const TQDBVariant> value = param.ParamValue;
  ASSERT_NE(value, nullptr);
  // From here on u, sel, from, tokens, param and the two parameter references must not be touched,
  // since they all come from the processor. Only value may still be read, and it must still give
  // 42.
  p.reset();
  EXPECT_EQ(value->AsInteger(), 42);
}

// Shows the stored form of each kind of default. A literal is kept in double quotes with the inner
// ones doubled, so say "hi" becomes "say ""hi""". A keyword is stored in capitals. Computed
// expressions are stored as their result: 6, and xy without quotes.
TEST(SQLParserTrees, DefaultsAreStoredAsText) {
  ParsedStatement s(
      "create table t (a string(9) default 'say \"hi\"', b date default now, c integer default 2 * 3, "
      "d string(3) default 'x' || 'y', e integer default null, f integer default -1)");
  const auto& f = s.As<TQDBDDLCreateTable>().SQLFieldDefs;
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].DefaultValue.AsAnsiString(), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(f[1].DefaultValue.AsAnsiString(), "NOW");
  EXPECT_EQ(f[2].DefaultValue.AsAnsiString(), "6");
  EXPECT_EQ(f[3].DefaultValue.AsAnsiString(), "xy");
  // DEFAULT NULL is not the same as no default: the flag says that the clause was written and the
  // value is null. Testing the value alone could not tell the two apart.
  EXPECT_TRUE(f[4].newDefaultValue);
  EXPECT_TRUE(f[4].DefaultValue.IsNull());
  EXPECT_EQ(f[5].DefaultValue.AsAnsiString(), "-1");
}

TEST(SQLParserTrees, ColumnOptionsAndAlterForms) {
  ParsedStatement s("create table t (a autoinc (word, increment -2, initialvalue 5, minvalue -10, nocycled) not null)");
  const TSQLFieldDef& a = s.As<TQDBDDLCreateTable>().SQLFieldDefs.at(0);
  // The word inside the parentheses of autoinc picks the type, giving aftAutoIncWord. The options
  // that follow may be negative, as the increment of -2 and the minimum of -10 show.
  EXPECT_EQ(a.FieldType, aftAutoIncWord);
  EXPECT_EQ(a.AutoincIncrement, -2);
  // INITIALVALUE is stored in AutoincLastValue; there is no separate comparison for a starting
  // value.
  EXPECT_EQ(a.AutoincLastValue, 5);
  EXPECT_EQ(a.AutoincMinValue, -10);
  // NOCYCLED sets the flag for a written clause and leaves the value false, so an explicit no
  // differs from silence. MAXVALUE was not written, and its flag stays false.
  EXPECT_TRUE(a.newAutoincCycled);
  EXPECT_FALSE(a.AutoincCycled);
  EXPECT_FALSE(a.newAutoincMaxValue);
  EXPECT_TRUE(a.Required);

  ParsedStatement drop("ALTER TABLE t DROP COLUMN a, b");
  auto& d = drop.As<TQDBDDLAlterTable>();
  EXPECT_EQ(d.AlterType, atDrop);
  EXPECT_EQ(d.DropColumnNamesList, (std::vector<std::string>{"a", "b"}));

  ParsedStatement modify("alter table t modify (a not null)");
  const TSQLFieldDef& m = modify.As<TQDBDDLAlterTable>().SQLFieldDefs.at(0);
  // MODIFY may name a column without giving its type. The flags then tell which parts are to
  // change: here only the NOT NULL setting, not the type or the default.
  EXPECT_FALSE(m.newFieldType);
  EXPECT_TRUE(m.newRequired);
  EXPECT_FALSE(m.newDefaultValue);

  ParsedStatement rename("rename table t to u");
  auto& r = rename.As<TQDBDDLRenameTable>();
  EXPECT_EQ(r.AlterType, atRenameTable);
  EXPECT_EQ(r.NewTableName, "u");

  ParsedStatement index("drop index db.t.ix");
  // Three name parts are read as database, table and index. The table part is required: "DROP
  // INDEX idx" is refused in the error table.
  auto& di = index.As<TQDBDDLDropIndex>();
  EXPECT_EQ(di.DatabaseFileName, "db");
  EXPECT_EQ(di.TableName, "t");
  EXPECT_EQ(di.IndexName, "ix");

  ParsedStatement commit("COMMIT WORK FLUSH");
  EXPECT_TRUE(commit.As<TQDBSQLCommit>().FFlush);
}

// Checks that a bare name in ON, WHERE and HAVING is replaced in the expression tree by the
// select-list entry with that alias, while the stored text keeps the name as written. Code working
// on the tree therefore sees the real expression, and the description still parses back to itself.
TEST(SQLParserTrees, ConditionsReadSelectListAliases) {
  ParsedStatement s(
      "select a + 1 as x, b y, count(*) n from t join u on y = u.k where x > 1 and t.x = 2 and "
      "exists (select 1 from v where x = 3) group by b having n > 2");
  const TQDBSQLSelect& block = *s.As<TQDBSQLUnion>().RootNode()->SelectCommand;
  // WHERE: the AND terms are the root's children.
  TQDBExprNode* where = block.SearchCondition.Expr->Root();
  // The three terms hang directly under one AND node rather than in nested pairs: x > 1, t.x = 2
  // and the EXISTS.
  ASSERT_EQ(where->Children.size(), 3u);
  // The left operand of x > 1 is the alias x, so the node found there is the arithmetic of a + 1
  // and not a field.
  EXPECT_NE(dynamic_cast<TQDBExprNodeArithmetic*>(where->Children[0]->Children.at(0).get()), nullptr);
  // A reference with a table part names a column, not an alias.
  auto* qualified = dynamic_cast<TQDBExprNodeField*>(where->Children[1]->Children.at(0).get());
  ASSERT_NE(qualified, nullptr);
  EXPECT_EQ(qualified->FFieldName, "x");
  // HAVING: the alias of an aggregate.
  TQDBExprNode* having = block.HavingCondition.Expr->Root();
  // The root is the comparison n > 2, and its first child must be the COUNT(*) node that n stands
  // for.
  EXPECT_NE(dynamic_cast<TQDBExprNodeAggregated*>(having->Children.at(0).get()), nullptr);
  // ON: the alias of a plain column becomes that column.
  TQDBExprNode* on = block.FromTables.at(0)->SearchCondition.Expr->Root();
  auto* column = dynamic_cast<TQDBExprNodeField*>(on->Children.at(0).get());
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->FFieldName, "b");
  // The description keeps the text as written.
  EXPECT_EQ(block.SearchCondition.Text, "x > 1 AND t.x = 2 AND EXISTS (SELECT 1 FROM v WHERE x = 3)");

  // With a lone * there is no alias to read.
  ParsedStatement star("select * from t where x > 1");
  // The name x has nothing to be replaced with here, so it must remain a field node.
  TQDBExprNode* plain = star.As<TQDBSQLUnion>().RootNode()->SelectCommand->SearchCondition.Expr->Root();
  EXPECT_NE(dynamic_cast<TQDBExprNodeField*>(plain->Children.at(0).get()), nullptr);
}

// Parsing, describing and freeing these trees can recurse once per level, so a long enough
// statement could exhaust the stack, which C++ cannot catch. The parser has to refuse such text
// with an ordinary exception, and this test checks both sides of the limit.
TEST(SQLParserErrors, StatementsTooDeepForTheStackAreRefused) {
  auto repeat = [](const std::string& aPart, int aCount) {
    std::string out;
    for (int i = 0; i < aCount; ++i) out += aPart;
    return out;
  };
  const int limit = TQDBSQLCommand::kMaxStructure;
  // At the limit the tree is built, described and freed.
  std::string unions = "select a from t" + repeat(" union select a from t", limit);
  EXPECT_EQ(Describe(unions).size(), 1u);
  std::string joins = "select * from t" + repeat(" join t on 1 = 1", limit);
  EXPECT_EQ(Describe(joins).size(), 1u);
  // One more, or any deeper nesting, is refused.
  const std::string tooDeep[] = {
      unions + " union select a from t",
      joins + " join t",
      "select * from " + repeat("(", 5000) + "t" + repeat(")", 5000),
      "select * from " + repeat("(select * from ", 5000) + "t" + repeat(")", 5000),
      repeat("(", 5000) + "select a from t" + repeat(")", 5000),
  };
  for (const std::string& sql : tooDeep) {
    try {
      Describe(sql);
      // These texts run to thousands of characters, so just the first 60 are printed.
      ADD_FAILURE() << sql.substr(0, 60) << ": no error";
    } catch (const EQDBException& e) {
      EXPECT_EQ(e.NativeError(), 30064) << sql.substr(0, 60);
    }
  }
}
