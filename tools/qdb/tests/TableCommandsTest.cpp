// qdb tables, schema, dump and check on real database files with tables,
// records and BLOBs: output, exit codes, and that nothing is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <random>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "QDBBlobs.h"
#include "QDBCipherPageEncryption.h"
#include "QDBDatabaseData.h"
#include "QDBDiskTable.h"
#include "QDBPlatform.h"
#include "ToolProcess.h"

namespace {

// Int, Wide and Dbl wrap plain values in typed variants. Build passes them as field values, as a
// column default and as the bounds of the CHECK constraint.
TQDBVariant Int(int64_t v) {
  TQDBVariant x;
  x.SetAsInt64(v);
  return x;
}
TQDBVariant Wide(const std::u16string& s) {
  TQDBVariant x;
  x.SetAsWideString(s);
  return x;
}
TQDBVariant Dbl(double d) {
  TQDBVariant x;
  x.SetAsDouble(d);
  return x;
}

// Where the damage tests poke.
struct TLayout {
  // File offset where page 0 starts; PageOffset adds whole pages to it.
  uint64_t FirstPageOffset = 0;
  uint32_t PageSize = 0;
  // Page numbers start at -1 and become valid once Build has filled them in.
  int32_t NotesByNameRoot = -1;
  // Size of a whole leaf entry of ByName: the key followed by a 6-byte record reference.
  uint32_t NotesByNameEntrySize = 0;
  int32_t TagsMetadataPage = -1;
  int32_t SmallBlobPage = -1;
};

class TableCommandsTest : public ::testing::Test {
protected:
  // mkdtemp replaces the X's inside the string it is given, so it needs a writable buffer, and the
  // result is the name of a fresh directory. The database file itself does not exist until Build
  // runs.
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qdbtables_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl;
    FFile = FDir + "/n.qdb";
  }
  // One test takes write permission away from the file, so access is given back before the
  // directory is removed. The error_code overloads keep a missing file from throwing here.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(FFile, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(FDir, ec);
  }

  // Returns the tool's exit code. Pass null for aErr when stderr does not matter.
  int Run(std::vector<std::string> aArgs, std::string& aOut, std::string* aErr = nullptr) {
    return RunQdb(std::move(aArgs), aOut, aErr);
  }
  std::string FileBytes() {
    std::ifstream f(FFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  // Overwrites bytes in place. Opening for both in and out is what keeps the rest of the file,
  // since out alone would truncate it.
  void Poke(uint64_t aOffset, const std::string& aBytes) {
    std::fstream f(FFile, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(aOffset));
    f.write(aBytes.data(), std::streamsize(aBytes.size()));
  }
  // The result always has aSize bytes; if the file ends early, the tail stays zero.
  std::string Peek(uint64_t aOffset, size_t aSize) {
    std::ifstream f(FFile, std::ios::binary);
    f.seekg(std::streamoff(aOffset));
    std::string s(aSize, '\0');
    f.read(s.data(), std::streamsize(aSize));
    return s;
  }

  // Two tables: Notes (every kind of column the dump shows, a BLOB small
  // and one spread over pages, two indexes, three constraints) and Tags
  // (empty).
  TLayout Build(const std::string& aPasswordFile = {}) {
    // Creates the database, fills both tables through the library itself and returns the places
    // that the damage tests overwrite. With a password file name the database is encrypted.
    TLayout layout;
    TQDBDiskDatabaseData data(FFile);
    std::shared_ptr<TQDBPassword> password;
    if (!aPasswordFile.empty()) {
      std::ifstream in(aPasswordFile);
      std::string text;
      // Only the first line counts and its newline is dropped, so a file holding "s3cret\n" gives
      // the password "s3cret".
      std::getline(in, text);
      password = std::make_shared<TQDBPassword>(QDBPasswordFromUtf8(text, craRijndael_128));
      // The hook is set before CreateDatabase so that the file is encrypted from the start. The
      // lambda holds its own shared_ptr, which keeps the password alive for as long as the hook
      // exists.
      data.SetEncryption([password] { return QDBPageEncryptionFor(*password); });
    }
    data.CreateDatabase();
    TQDBDatabaseSession session;
    data.ConnectSession(&session);
    TQDBTableCursorState cursor;
    cursor.SessionID = session.SessionID;
    {
      TQDBFieldDefs f;
      f.Add("ID", aftInteger);
      f.Add("Name", aftWideString, 40);
      f.Add("Score", aftDouble).SetDefaultValue(Dbl(1.5));
      f.Add("Pic", aftBlob);
      // The quote inside the default is there to be escaped: schema must print it doubled, as
      // 'it''s'.
      f.Add("Kind", aftString, 8).SetDefaultValue([] {
        TQDBVariant v;
        v.SetAsAnsiString("it's");
        return v;
      }());
      TQDBIndexDefs idx;
      TQDBIndexDef& pk = idx.AddCreated();
      pk.SetName("PK_ID");
      pk.Primary = pk.Unique = true;
      pk.AddColumn("ID");
      TQDBIndexDef& byName = idx.AddCreated();
      byName.SetName("ByName");
      // The two flags come out in the schema as DESC and NOCASE.
      byName.AddColumn("Name", true, true);
      TQDBConstraintDefs cons;
      cons.AddPK("PK_ID", "PK_ID", {"ID"});
      cons.AddNotNull("NN_Name", "Name");
      cons.AddCheck("CK_Score", "Score", Dbl(0), Dbl(100));
      TQDBDiskTableData notes(&data, "Notes");
      notes.CreateTable(cursor, f, &idx, &cons);
      notes.OpenTable(cursor);
      TQDBDiskBlobManager blobs(data.PageManager(), notes.RecordManager(), notes.FieldManager());
      uint8_t root[4];
      // LoadMetadata takes the root page number of the BLOB index in its stored four-byte form, so
      // it is encoded first.
      QDBPutI32(root, notes.BlobPageIndex()->RootPageNo());
      blobs.LoadMetadata(root);
      const std::string large(9000, 'x');
      struct TRow {
        int64_t ID;
        std::u16string Name;
        double Score;
        const std::string* Pic;
      };
      // The length is given because the last byte is zero; without it the string would end after
      // two bytes. A hex dump must show 01ab00.
      const std::string small("\x01\xAB\x00", 3);
      // Insertion order is beta, Alpha, gamma, while ByName yields gamma, beta, Alpha, so a dump
      // that ignored the index would show.
      const TRow rows[] = {{1, u"beta", 2.25, &small}, {2, u"Alpha", 0.5, nullptr}, {3, u"gamma \"g\"", 99, &large}};
      for (const TRow& r : rows) {
        std::vector<uint8_t> rec(notes.FieldDefs().GetMemoryRecordBufferSize(), 0);
        // Every field starts as null. Kind is never set afterwards, so dumps show it as null and
        // not as its default, and Pic stays null in row 2.
        for (int32_t i = 0; i < notes.FieldDefs().Count(); ++i) SetNull(true, uint32_t(i), rec.data());
        notes.FieldManager()->SetFieldValue(rec.data(), 0, Int(r.ID));
        notes.FieldManager()->SetFieldValue(rec.data(), 1, Wide(r.Name));
        notes.FieldManager()->SetFieldValue(rec.data(), 2, Dbl(r.Score));
        if (r.Pic) {
          // The BLOB is written before the record is inserted, because the record buffer has to
          // carry the BLOB's location by then. The location is read back from that same buffer for
          // the layout.
          auto s = blobs.CreateBlobStream(session.SessionID, rec.data(), 3, bomWrite);
          s->Write(r.Pic->data(), int64_t(r.Pic->size()));
          blobs.WriteBLOBFieldToRecordBuffer(rec.data(), *s);
          blobs.WriteBlobs(session.SessionID, rec.data());
          // Compares addresses, not contents, to pick out the row with the small BLOB.
          if (r.Pic == &small)
            layout.SmallBlobPage = QDBGetBlobLocation(rec.data() + notes.FieldDefs()[3].MemoryOffset).PageNo;
        }
        notes.InsertRecord(cursor, rec.data());
      }
      layout.FirstPageOffset = data.PageManager()->OffsetToFirstPage();
      layout.PageSize = data.PageManager()->PageSize();
      // The root page and entry size are taken while the table is still open and after all three
      // rows are in.
      TQDBIndexDef* def = notes.IndexManager()->IndexDefs().GetIndexDefByName("ByName");
      layout.NotesByNameRoot = def->RootPageNo;
      layout.NotesByNameEntrySize = notes.IndexManager()->OpenIndex(def->ObjectID).Tree().LeafEntrySize();
      notes.CloseTable(cursor);
    }
    {
      TQDBFieldDefs f;
      f.Add("Tag", aftString, 20);
      TQDBFieldDef& no = f.Add("No", aftAutoIncInteger);
      no.AutoincIncrement = 5;
      no.AutoincCycled = true;
      TQDBDiskTableData tags(&data, "Tags");
      tags.CreateTable(cursor, f, nullptr, nullptr);
      int32_t id, locks, mostUpdated, metadata;
      // Of the four values filled in here, the layout keeps just the metadata page.
      data.OpenTableEntry("Tags", id, locks, mostUpdated, metadata);
      layout.TagsMetadataPage = metadata;
    }
    // The session ends before the tool is started, so a test that wants the file held open must
    // connect again itself.
    data.DisconnectSession(&session);
    return layout;
  }
  // The page number is widened before multiplying, so large files do not overflow 32 bits. Page 5
  // starts at FirstPageOffset + 5 * PageSize; a page number still at -1 would wrap.
  uint64_t PageOffset(const TLayout& aLayout, int32_t aPageNo) {
    return aLayout.FirstPageOffset + uint64_t(aPageNo) * aLayout.PageSize;
  }

  std::string FDir, FFile;
};

TEST_F(TableCommandsTest, TablesSchemaAndDumpShowWhatWasStored) {
  Build();
  std::string out, err;
  ASSERT_EQ(Run({"tables", FFile}, out, &err), 0) << err;
  EXPECT_EQ(out,
            "table    records\n"
            "Notes          3\n"
            "Tags           0\n");

  // The lower-case name must find the table Notes.
  ASSERT_EQ(Run({"schema", FFile, "notes"}, out, &err), 0) << err;
  EXPECT_EQ(out,
            "table Notes\n"
            "  field ID INTEGER\n"
            "  field Name WIDESTRING(40)\n"
            "  field Score FLOAT DEFAULT 1.5\n"
            "  field Pic BLOB\n"
            "  field Kind STRING(8) DEFAULT 'it''s'\n"
            "  index PK_ID PRIMARY UNIQUE (ID)\n"
            "  index ByName (Name DESC NOCASE)\n"
            "  constraint PK_ID PRIMARY KEY (ID) INDEX PK_ID\n"
            "  constraint NN_Name NOT NULL (Name)\n"
            "  constraint CK_Score CHECK (Score) BETWEEN 0 AND 100\n");
  // Without a table name, every table is printed, with a blank line between them.
  ASSERT_EQ(Run({"schema", FFile}, out, &err), 0) << err;
  EXPECT_NE(out.find("\n\ntable Tags\n  field Tag STRING(20)\n  field No AUTOINCINTEGER INCREMENT 5 CYCLED\n"),
            std::string::npos)
      << out;

  // Physical order, BLOBs as sizes.
  ASSERT_EQ(Run({"dump", FFile, "Notes"}, out, &err), 0) << err;
  // In CSV a null is an empty field, and a value containing quotes is quoted with its inner quotes
  // doubled.
  EXPECT_EQ(out,
            "ID,Name,Score,Pic,Kind\n"
            "1,beta,2.25,3,\n"
            "2,Alpha,0.5,,\n"
            "3,\"gamma \"\"g\"\"\",99,9000,\n");
  // Descending, case-insensitive index order; BLOBs in hexadecimal.
  ASSERT_EQ(Run({"dump", FFile, "Notes", "--index", "ByName", "--format", "json", "--blobs", "hex"}, out, &err), 0)
      << err;
  // The letter x is byte 0x78, so the 9000-byte BLOB becomes 18000 hex digits.
  std::string expectedLarge;
  for (int i = 0; i < 9000; ++i) expectedLarge += "78";
  EXPECT_EQ(out,
            "[\n"
            "{\"ID\":3,\"Name\":\"gamma \\\"g\\\"\",\"Score\":99,\"Pic\":\"" + expectedLarge + "\",\"Kind\":null},\n"
            "{\"ID\":1,\"Name\":\"beta\",\"Score\":2.25,\"Pic\":\"01ab00\",\"Kind\":null},\n"
            "{\"ID\":2,\"Name\":\"Alpha\",\"Score\":0.5,\"Pic\":null,\"Kind\":null}\n"
            "]\n");
  // TSV writes null as \N, which keeps it apart from an empty string, and leaves quotes as they
  // are.
  ASSERT_EQ(Run({"dump", FFile, "Notes", "--index", "PK_ID", "--format", "tsv"}, out, &err), 0) << err;
  EXPECT_EQ(out,
            "ID\tName\tScore\tPic\tKind\n"
            "1\tbeta\t2.25\t3\t\\N\n"
            "2\tAlpha\t0.5\t\\N\t\\N\n"
            "3\tgamma \"g\"\t99\t9000\t\\N\n");
  // A table without records still prints its header line.
  ASSERT_EQ(Run({"dump", FFile, "Tags"}, out, &err), 0) << err;
  EXPECT_EQ(out, "Tag,No\n");
}

// Each bad call must give a nonzero exit code, an empty stdout and exactly one newline on stderr.
TEST_F(TableCommandsTest, BadRequestsFailWithOneLineOnStderr) {
  Build();
  const std::vector<std::vector<std::string>> cases = {
      {"dump", FFile, "Missing"},
      {"dump", FFile, "Notes", "--index", "NoSuchIndex"},
      {"dump", FFile, "Notes", "--format", "xml"},
      {"dump", FFile, "Notes", "--blobs", "base64"},
      {"dump", FFile, "Notes", "--bogus"},
      {"dump", FFile},
      {"schema", FFile, "Missing"},
      {"tables", FDir + "/missing.qdb"},
      {"tables"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    std::string out, err;
    EXPECT_NE(Run(args, out, &err), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  std::string out, err;
  Run({"dump", FFile, "Notes", "--index", "NoSuchIndex"}, out, &err);
  EXPECT_NE(err.find("no index 'NoSuchIndex'"), std::string::npos) << err;
}

TEST_F(TableCommandsTest, ReadingCommandsLeaveAReadOnlyFileUntouched) {
  Build();
  const std::string before = FileBytes();
  // Without write permission, opening the file for writing is refused unless the tests run as
  // root; the byte comparison at the end holds in either case.
  std::filesystem::permissions(FFile, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  std::string out, err;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"tables", FFile}, {"schema", FFile}, {"dump", FFile, "Notes", "--blobs", "hex"}, {"check", FFile}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(Run(args, out, &err), 0) << out << err;
  }
  EXPECT_EQ(FileBytes(), before);
}

// The notes program keeps its file open (single-user) while qdb looks at
// it: qdb reads what is committed and changes nothing.
TEST_F(TableCommandsTest, AFileAnotherConnectionHoldsIsReadAsCommitted) {
  Build();
  TQDBDiskDatabaseData data(FFile);
  TQDBDatabaseSession holder;
  data.ConnectSession(&holder);
  // Makes sure the file really is held in single-user mode; otherwise the runs below would prove
  // nothing.
  ASSERT_TRUE(data.SingleUserConnected());
  std::string out, err;
  EXPECT_EQ(Run({"tables", FFile}, out, &err), 0) << err;
  EXPECT_NE(out.find("Notes          3\n"), std::string::npos) << out;
  EXPECT_EQ(Run({"check", FFile}, out, &err), 0) << out << err;
  data.DisconnectSession(&holder);
}

TEST_F(TableCommandsTest, EncryptedTablesNeedThePasswordFile) {
  const std::string pw = FDir + "/pw.txt";
  // The temporary stream is destroyed at the end of the statement, so the password is on disk
  // before Build reads it.
  std::ofstream(pw) << "s3cret\n";
  Build(pw);
  std::string out, err;
  EXPECT_EQ(Run({"tables", FFile}, out, &err), 1);
  EXPECT_NE(err.find("is encrypted; give its password with --password-file"), std::string::npos) << err;
  ASSERT_EQ(Run({"tables", FFile, "--password-file", pw}, out, &err), 0) << err;
  EXPECT_NE(out.find("Notes          3\n"), std::string::npos) << out;
  ASSERT_EQ(Run({"dump", FFile, "Notes", "--password-file", pw}, out, &err), 0) << err;
  EXPECT_NE(out.find("2,Alpha,0.5,,\n"), std::string::npos) << out;
  EXPECT_EQ(Run({"check", FFile, "--password-file", pw}, out, &err), 0) << out << err;
}

TEST_F(TableCommandsTest, CheckWalksEveryTable) {
  const TLayout layout = Build();
  std::string out, err;
  // Every page of the tables is accounted for: nothing leaks.
  ASSERT_EQ(Run({"check", FFile}, out, &err), 0) << out << err;
  EXPECT_EQ(out, FFile + ": 0 errors, 0 leaked pages, 2 tables\n");

  // The first two keys of the ByName index change places (their record
  // references stay): the tree is out of order, and the walk along it
  // fails. The Tags table's metadata becomes noise: it cannot be opened. The
  // check reports both and still gets to the end.
  const uint64_t entries = PageOffset(layout, layout.NotesByNameRoot) + 40 + 18;
  // The last 6 bytes of an entry are the record reference, which stays in place.
  const size_t keySize = layout.NotesByNameEntrySize - 6;
  const std::string first = Peek(entries, keySize), second = Peek(entries + layout.NotesByNameEntrySize, keySize);
  // Swapping equal keys would change nothing and leave the index in order. Both keys are read
  // before either is overwritten.
  ASSERT_NE(first, second);
  Poke(entries, second);
  Poke(entries + layout.NotesByNameEntrySize, first);
  Poke(PageOffset(layout, layout.TagsMetadataPage) + 40, std::string(64, '\x5A'));

  EXPECT_EQ(Run({"check", FFile}, out, &err), 1) << err;
  // Once by the tree check, once by the walk along the index.
  size_t byName = 0;
  for (size_t at = out.find("error: table 'Notes': index ByName: "); at != std::string::npos;
       at = out.find("error: table 'Notes': index ByName: ", at + 1))
    ++byName;
  EXPECT_EQ(byName, 2u) << out;
  EXPECT_NE(out.find("error: table 'Tags': cannot be opened: "), std::string::npos) << out;
  // Swapped keys harm the index alone, so reading the records in physical order must not be
  // reported.
  EXPECT_EQ(out.find("table 'Notes': records"), std::string::npos) << "physical order is intact\n" << out;
  // Tags still counts as a table although it could not be opened.
  EXPECT_NE(out.find(", 2 tables\n"), std::string::npos) << out;
}

// A small BLOB page whose item count is out of bounds: the record check
// reports it, and a dump that needs the value stops with one line.
TEST_F(TableCommandsTest, CheckAndDumpReportADamagedBlobPage) {
  const TLayout layout = Build();
  // A value of -1 would mean Build never recorded the page, and the write below would land in the
  // wrong place.
  ASSERT_GT(layout.SmallBlobPage, 0);
  Poke(PageOffset(layout, layout.SmallBlobPage) + 40, std::string("\xFF\x7F", 2));
  std::string out, err;
  EXPECT_EQ(Run({"check", FFile}, out, &err), 1) << err;
  // This message puts the table name in double quotes, unlike the index and open errors, which use
  // single ones.
  EXPECT_NE(out.find("error: table \"Notes\": "), std::string::npos) << out;
  // Hex output makes the dump read the BLOB's contents and so run into the damaged page.
  EXPECT_NE(Run({"dump", FFile, "Notes", "--blobs", "hex"}, out, &err), 0);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("Cannot read BLOB field value"), std::string::npos) << err;
}

// Damage anywhere in the tables' pages is reported, never a crash or a
// hang: every check ends with exit code 0 or 1 and its summary line, and a
// dump either succeeds or fails with one line on stderr.
TEST_F(TableCommandsTest, CheckSurvivesDamageAnywhereInTheTables) {
  const TLayout layout = Build();
  const std::string pristine = FileBytes();
  // Damage starts at page 5; the pages before it stay intact.
  const uint64_t tableArea = PageOffset(layout, 5);
  // Guarantees a positive range for the random offset below: at least 65 bytes follow tableArea,
  // so the modulus is at least 57.
  ASSERT_GT(pristine.size(), tableArea + 64);
  // The fixed seed gives the same damage on each run, so the round number in a failure message is
  // enough to reproduce it.
  std::mt19937 random(20261231);
  for (int round = 0; round < 40; ++round) {
    // Each round starts from the undamaged bytes, so damage does not add up between rounds.
    std::string damaged = pristine;
    const int spots = 1 + int(random() % 4);
    for (int k = 0; k < spots; ++k) {
      // The highest possible offset is size - 9, so the eight bytes written from there end at size
      // - 2, inside the file.
      const uint64_t at = tableArea + random() % (pristine.size() - tableArea - 8);
      for (int b = 0; b < 8; ++b) damaged[at + b] = char(random());
    }
    {
      // The inner block closes the stream, which puts the damaged file on disk before the tool
      // opens it.
      std::ofstream f(FFile, std::ios::binary | std::ios::trunc);
      f.write(damaged.data(), std::streamsize(damaged.size()));
    }
    std::string out, err;
    const int dumped = Run({"dump", FFile, "Notes", "--blobs", "hex"}, out, &err);
    EXPECT_TRUE(dumped == 0 || (dumped == 1 && std::count(err.begin(), err.end(), '\n') == 1))
        << "round " << round << " exit " << dumped << "\n" << err;
    const int code = Run({"check", FFile}, out, &err);
    EXPECT_TRUE(code == 0 || code == 1) << "round " << round << " exit " << code << "\n" << out << err;
    EXPECT_NE(out.find(FFile + ": "), std::string::npos) << "round " << round << "\n" << out << err;
  }
}

}  // namespace
