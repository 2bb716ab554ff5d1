// qdb compact, repair and passwd on notes files made through the engine's
// datasets: the rows survive, the result passes `qdb check`, the sizes are
// reported, and refused or failing runs leave the file as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "ApiTestUtil.h"
#include "NotesSchema.h"
#include "QDBTable.h"
#include "ToolProcess.h"

namespace {

// Fixture shared by both tests. MakeNotes() builds the database through the engine, Run() starts
// the tool on it, and Items() and Files() read back the rows and the directory. The engine objects
// in the two helpers are locals, gone before a command runs; an open database would make the
// command refuse with "is in use".
class MaintenanceCommandsTest : public TApiDirTest {
protected:
  void SetUp() override {
    TApiDirTest::SetUp();
    FFile = Path("notes.qbk");
    // This password ends in a line break and the one in new.pw does not, while the tests open
    // databases with plain "old". The tool therefore has to drop the line break when it reads the
    // file. The second password has a non-ASCII letter, written as two UTF-8 bytes.
    std::ofstream(Path("old.pw")) << "old\n";
    std::ofstream(Path("new.pw")) << "n\xC3\xA9w";
  }

  // The notes tables with a few items (one body large), half of them
  // deleted again.
  void MakeNotes(const std::string& aPassword = {}) {
    CreateFile(FFile, aPassword);
    TQDBDatabase db;
    db.SetDatabaseName("fill");
    db.SetDatabaseFileName(FFile);
    db.SetPassword(aPassword);
    db.Open();
    for (auto define : {&DefineInfoTree, &DefineCategory}) {
      // A new table object per round, so the fields defined for one table are not carried into the
      // other.
      TQDBTable t;
      t.SetDatabaseName("fill");
      t.SetTableName(define == &DefineInfoTree ? "InfoTree" : "Category");
      define(t);
      t.CreateTable();
    }
    TQDBTable t;
    t.SetDatabaseName("fill");
    t.SetTableName("InfoTree");
    t.Open();
    for (int i = 0; i < 10; ++i) {
      t.Append();
      t.FieldByName("Name").SetAsString("item " + std::to_string(i));
      auto s = t.CreateBlobStream(t.FieldByName("Info"), bmWrite);
      // Item 0 gets 10 bytes of 'a', item 9 gets 19 bytes of 'j', and item 3 gets 200000 bytes of
      // 'd'.
      const std::string body(i == 3 ? 200000 : 10 + i, char('a' + i));
      s->Write(body.data(), int64_t(body.size()));
      // The stream has to be gone before Post() stores the row it writes into.
      s.reset();
      t.Post();
    }
    // Delete() leaves the cursor on the following row, so Next() is called only for rows that are
    // kept. Calling it after a deletion too would skip a row unchecked.
    for (t.First(); !t.Eof();)
      if (t.FieldByName("ID").AsLargeInt() % 2 == 0)
        t.Delete();
      else
        t.Next();
  }

  // "ID:Name:body size" of every item, in physical order.
  std::vector<std::string> Items(const std::string& aPassword = {}) {
    TQDBDatabase db;
    db.SetDatabaseName("look");
    db.SetDatabaseFileName(FFile);
    db.SetPassword(aPassword);
    db.SilentMode = true;
    db.Open();
    TQDBTable t;
    t.SetDatabaseName("look");
    t.SetTableName("InfoTree");
    t.Open();
    std::vector<std::string> out;
    // A row with ID 5, name "item 4" and a body of 14 bytes becomes "5:item 4:14". Comparing two
    // such lists also compares the order of the rows.
    for (t.First(); !t.Eof(); t.Next())
      out.push_back(t.FieldByName("ID").AsString() + ":" + t.FieldByName("Name").AsString() + ":" +
                    std::to_string(t.FieldByName("Info").AsString().size()));
    return out;
  }

  static int Run(std::vector<std::string> aArgs, std::string& aOut, std::string& aErr) {
    return RunQdb(std::move(aArgs), aOut, &aErr, 60);
  }
  // Bare names in a sorted set, so two listings compare equal whatever order the directory is read
  // in.
  std::set<std::string> Files() {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(FDir)) out.insert(e.path().filename().string());
    return out;
  }

  std::string FFile;
};

TEST_F(MaintenanceCommandsTest, CommandsKeepTheItemsAndLeaveACheckedFile) {
  struct Case {
    const char* What;
    // Empty means a file without encryption, here and in NewPassword.
    std::string OldPassword;
    // The first element is the command and goes before the file name; the rest follow it.
    std::vector<std::string> Args;  // after the file name
    std::string NewPassword;
    // Null skips the check. Otherwise this is only the start of a line, which lets the repair case
    // leave out the path that follows.
    const char* LastLine;           // of stdout
    // Name of an extra file the command must leave behind, or null if there must be none.
    const char* Backup;
  };
  const Case cases[] = {
      {"compact", "", {"compact"}, "", nullptr, nullptr},
      {"compact encrypted", "old", {"compact", "--password-file", "old.pw"}, "old", nullptr, nullptr},
      {"repair", "", {"repair"}, "", "the original is kept as ", "notes.qbk.bak"},
      {"new password and cipher",
       "",
       {"passwd", "--new-password-file", "new.pw", "--cipher", "blowfish"},
       "n\xC3\xA9w",
       "encrypted with craBlowfish",
       nullptr},
      {"password changed", "old", {"passwd", "--password-file", "old.pw", "--new-password-file", "new.pw"},
       "n\xC3\xA9w", "encrypted with craRijndael_128", nullptr},
      {"password removed", "old", {"passwd", "--password-file", "old.pw", "--no-password"}, "",
       "no longer encrypted", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove(FFile);
    // The backup made by the repair case would otherwise turn up in the directory listing of the
    // next case.
    std::filesystem::remove(FFile + ".bak");
    MakeNotes(c.OldPassword);
    const std::vector<std::string> before = Items(c.OldPassword);
    // Guards the comparison further down: two empty lists would be equal as well.
    ASSERT_EQ(before.size(), 5u);
    // For example {"passwd", "--password-file", "old.pw", "--no-password"} becomes passwd, the
    // database, --password-file, the full path of old.pw, --no-password.
    std::vector<std::string> args{c.Args[0], FFile};
    for (size_t i = 1; i < c.Args.size(); ++i)
      args.push_back(c.Args[i].ends_with(".pw") ? Path(c.Args[i]) : c.Args[i]);
    std::string out, err;
    ASSERT_EQ(Run(args, out, err), 0) << out << err;
    // Not a terminal: no progress bar.
    EXPECT_EQ(err, "");
    // The match points into the text of out, so out must not change before the last use of m. The
    // check run below overwrites it only after that.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("^" + FFile + ": ([0-9]+) bytes before, ([0-9]+) bytes after\n")))
        << out;
    // Deleted rows leave space that compact has to give back; the other commands promise no
    // smaller file.
    if (c.Args[0] == "compact") {
      EXPECT_LT(std::stoull(m[2]), std::stoull(m[1]));
    }
    EXPECT_EQ(std::stoull(m[2]), std::filesystem::file_size(FFile));
    if (c.LastLine) {
      EXPECT_NE(out.find(std::string("\n") + c.LastLine), std::string::npos) << out;
    }

    // Opening with the new password also shows that the change of password took effect.
    EXPECT_EQ(Items(c.NewPassword), before);
    std::vector<std::string> check{"check", FFile};
    if (!c.NewPassword.empty())
      check.insert(check.end(), {"--password-file", Path(c.NewPassword == "old" ? "old.pw" : "new.pw")});
    EXPECT_EQ(Run(check, out, err), 0) << out << err;
    // The whole directory is compared, so a forgotten temporary file fails the case too.
    std::set<std::string> expected{"notes.qbk", "old.pw", "new.pw"};
    if (c.Backup) expected.insert(c.Backup);
    EXPECT_EQ(Files(), expected);
  }
}

TEST_F(MaintenanceCommandsTest, RefusedOrFailedRunsLeaveTheFileAsItWas) {
  // Built once for all the cases, since none of them may change it.
  MakeNotes("old");
  const std::vector<uint8_t> original = FileBytes(FFile);
  const std::set<std::string> files = Files();
  struct Case {
    const char* What;
    // The complete command line here, with command and file name, unlike in the test above.
    std::vector<std::string> Args;
    const char* Error;
  };
  const Case cases[] = {
      {"no password for an encrypted file", {"compact", FFile}, "is encrypted; give its password with --password-file"},
      {"wrong password", {"compact", FFile, "--password-file", Path("new.pw")}, "incorrect password"},
      {"neither a new password nor none", {"passwd", FFile, "--password-file", Path("old.pw")}, "usage: qdb passwd"},
      {"both", {"passwd", FFile, "--new-password-file", Path("new.pw"), "--no-password"}, "usage: qdb passwd"},
      {"unknown cipher",
       {"passwd", FFile, "--password-file", Path("old.pw"), "--new-password-file", Path("new.pw"), "--cipher", "rot13"},
       "unknown cipher 'rot13'"},
      {"not a database file", {"repair", Path("old.pw")}, "old.pw"},
      {"missing file", {"compact", Path("none.qbk")}, "none.qbk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::string out, err;
    EXPECT_NE(Run(c.Args, out, err), 0) << out;
    EXPECT_NE(err.find(c.Error), std::string::npos) << err;
    // Compared byte by byte after each case, so a case that damages the file is the one reported.
    EXPECT_EQ(FileBytes(FFile), original);
    EXPECT_EQ(Files(), files);
  }

  // Held open by a program: refused, never replaced underneath it.
  TQDBDatabase db;
  db.SetDatabaseName("holder");
  db.SetDatabaseFileName(FFile);
  db.SetPassword("old");
  db.Open();
  std::string out, err;
  // The password is the right one, which leaves the open database as the reason for the refusal.
  EXPECT_NE(Run({"compact", FFile, "--password-file", Path("old.pw")}, out, err), 0);
  EXPECT_NE(err.find("is in use"), std::string::npos) << err;
  db.Close();
  EXPECT_EQ(FileBytes(FFile), original);
  EXPECT_EQ(Files(), files);
}

}  // namespace
