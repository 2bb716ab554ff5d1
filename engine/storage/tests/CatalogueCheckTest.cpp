// The read-only catalogue check on sound and on damaged files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CatalogueTestUtil.h"
#include "QDBCatalogueCheck.h"
#include "QDBDatabaseData.h"

// Builds a small database with two tables, damages chosen bytes of it on disk and compares what
// the catalogue checker reports with the expected problem texts. SetUp writes the sound file and
// keeps the first pages of the tables' files, from which the tests work out where to poke. Check
// opens the file read-only and leaves it open in FPM. Poke drops that reader before it writes, so
// a test calls Check again to see the damage. The last test also runs the engine over randomly
// damaged files and lets it fail with EQDBException only.
class CatalogueCheckTest : public TCatalogueDirTest {
protected:
  struct Table {
    int32_t Metadata, MostUpdated, Locks;
  };

  void SetUp() override {
    TCatalogueDirTest::SetUp();
    FFile = Path("check.qdb");
    // d is a local, so it is destroyed when SetUp returns, before a test opens the same file
    // again.
    TQDBDiskDatabaseData d(FFile);
    d.CreateDatabase();
    TQDBDatabaseSession s;
    d.ConnectSession(&s);
    // The order matters: FTables[0] is InfoTree and FTables[1] is Category, and the tests also
    // rely on it when they address the second entry of the table list by its byte offset.
    for (const char* name : {"InfoTree", "Category"}) {
      TQDBInternalDBTransactedAccessFile meta(d.PageManager(), ptTableMetaData);
      meta.CreateFile(-2);
      std::string defs(6000, 'm');  // two pages
      meta.WriteFile(-2, defs.data(), 0, acaNone, int32_t(defs.size()));
      TQDBInternalDBTransactedAccessFile most(d.PageManager(), ptTableMostUpdated);
      most.CreateFile(-2);
      TQDBTableLocksFile locks(d.PageManager());
      const int32_t l = locks.CreateFile(d.MaxSessionCount());  // 6000 bytes: two pages
      // Comes last because the entry stores the first page of each of the three files, known only
      // once they have been created.
      d.AddTableEntry(d.GetNewObjectId(), name, l, most.StartPageNo(), meta.StartPageNo());
      FTables.push_back({meta.StartPageNo(), most.StartPageNo(), l});
    }
    d.Commit(-2, true);
    d.DisconnectSession(&s);
  }

  // The page manager is kept in a member, not a local, so that it outlives the returned checker
  // built on it and can be handed to QDBDescribeCatalogue after the call.
  TQDBCatalogueChecker Check() {
    FPM = std::make_unique<TQDBDiskPageManager>();
    bool readOnly = true, repair = false, multi = false;
    FPM->OpenDatabase(FFile, nullptr, readOnly, repair, false, multi);
    TQDBCatalogueChecker c(FPM.get());
    c.Run();
    return c;
  }
  static std::string Joined(const TQDBCatalogueChecker& c) {
    std::string s;
    for (const auto& p : c.Problems()) s += (p.Severity == csError ? "error: " : "leak: ") + p.Text + "\n";
    return s;
  }
  void Poke(int32_t aPageNo, int aOffset, const std::vector<uint8_t>& aBytes) {
    FPM.reset();
    // Pages of 4096 bytes start 380 bytes into the file, so byte 8 of page 3 is at 380 + 12288 + 8
    // = 12676. Opening for both input and output keeps the rest of the file, which output alone
    // would truncate.
    std::fstream f(FFile, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(380 + int64_t(aPageNo) * 4096 + aOffset);
    f.write(reinterpret_cast<const char*>(aBytes.data()), std::streamsize(aBytes.size()));
  }
  // Low byte first, as the file stores its integers: 70000 is 0x00011170 and gives 70 11 01 00.
  static std::vector<uint8_t> I32(int32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  }
  // Follows a chain by one page: the link is the four-byte number at offset 10 of the page header,
  // and -1 ends the chain.
  int32_t Next(int32_t aPageNo) {
    std::ifstream f(FFile, std::ios::binary);
    f.seekg(380 + int64_t(aPageNo) * 4096 + 10);
    uint8_t b[4];
    f.read(reinterpret_cast<char*>(b), 4);
    return QDBGetI32(b);
  }

  std::string FFile;
  std::vector<Table> FTables;
  std::unique_ptr<TQDBDiskPageManager> FPM;
  int32_t FLeaked = -1;
};

TEST_F(CatalogueCheckTest, SoundFileHasNoProblems) {
  auto c = Check();
  EXPECT_EQ(Joined(c), "");
  ASSERT_EQ(c.Tables().size(), 2u);
  EXPECT_EQ(c.Tables()[1].TableName, "Category");
  EXPECT_EQ(c.Directory().size(), 2u);
}

// Offset 8 of a page holds its type and offset 10 its link to the next page, so most cases bend
// one of these. The metadata chain has two pages because 6000 bytes and a 10-byte file header
// exceed the 4056 data bytes of one page. In the directory, 40 + 16 skips the page header, the
// file header, the first five-byte entry and the type byte of the second, reaching the page number
// of the table list.
TEST_F(CatalogueCheckTest, DamagedChainsAreErrorsNamingTheStructure) {
  const int32_t meta = FTables[0].Metadata;
  const int32_t second = Next(meta);
  ASSERT_GT(second, 0);
  struct Case {
    const char* Name;
    int32_t Page;
    int Offset;
    std::vector<uint8_t> Bytes;
    const char* Expected;
  } cases[] = {
      {"cycle", second, 10, I32(meta), "again: the chain has a cycle"},
      {"beyond the end", second, 10, I32(70000), "outside the file"},
      {"map page", second, 10, I32(1), "a free-space map page"},
      {"wrong type", second, 8, {uint8_t(ptTableRecord), 0}, "has type 10 (TableRecord Page), expected 8 (TableMetaData Page)"},
      {"short chain", meta, 10, I32(-1), "chain of 1 pages, but its size 6000 needs 2"},
      {"directory entry outside", 2, 40 + 16, I32(99999), "table list: first page 99999, outside the file"},
      {"sessions file type", 3, 8, {uint8_t(ptTableList), 0}, "active-sessions file: page 3 has type 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from the sound file.
    const std::string saved = FFile + ".sound";
    std::filesystem::copy_file(FFile, saved, std::filesystem::copy_options::overwrite_existing);
    Poke(c.Page, c.Offset, c.Bytes);
    auto r = Check();
    // A lower bound, since one damaged link may break more than one rule; the text search below
    // pins the problem that is meant.
    EXPECT_GE(r.ErrorCount(), 1);
    EXPECT_NE(Joined(r).find(c.Expected), std::string::npos) << Joined(r);
    // Drops the reader before the sound copy is put back over the file it has open.
    FPM.reset();
    std::filesystem::copy_file(saved, FFile, std::filesystem::copy_options::overwrite_existing);
  }
}

TEST_F(CatalogueCheckTest, FreeSpaceMapIsComparedWithReachablePages) {
  // A committed page nothing refers to is a leak, not an error.
  {
    TQDBDiskDatabaseData d(FFile);
    TQDBDatabaseSession s;
    d.ConnectSession(&s);
    // Allocated and committed, but its number is stored in no chain or entry, so the map alone
    // knows of it.
    TQDBPage* p = d.PageManager()->AddPage(-2, ptTableRecord);
    FLeaked = p->PageNo();
    d.PageManager()->PutPage(p);
    d.Commit(-2, false);
    d.DisconnectSession(&s);
  }
  auto c = Check();
  EXPECT_EQ(c.ErrorCount(), 0);
  EXPECT_EQ(Joined(c), "leak: page " + std::to_string(FLeaked) +
                           ", type 10 (TableRecord Page) is marked used but nothing reaches it (leaked)\n");

  // A referenced page the map calls free is an error.
  FPM.reset();
  // The map in page 0 has one bit per page after the 40-byte page header, lowest bit first. Page
  // 13, for example, would be bit 5 of byte 41. Clearing the bit marks the page free while the
  // table entry still refers to it.
  const int32_t locks = FTables[1].Locks;
  std::ifstream in(FFile, std::ios::binary);
  in.seekg(380 + 40 + locks / 8);
  char byte = 0;
  in.read(&byte, 1);
  in.close();
  Poke(0, 40 + locks / 8, {uint8_t(byte & ~(1 << (locks % 8)))});
  auto d = Check();
  // The extent the page lies in was full; its entry now disagrees too.
  EXPECT_EQ(d.ErrorCount(), 2);
  EXPECT_NE(Joined(d).find("page " + std::to_string(locks) + " is used by table 'Category' table-locks file but marked free"),
            std::string::npos)
      << Joined(d);
  EXPECT_NE(
      Joined(d).find("free-space map: extent " + std::to_string(locks / 8) + " marked full but 1 of 8 pages are free"),
      std::string::npos)
      << Joined(d);
}

TEST_F(CatalogueCheckTest, PagesSharedByTwoStructuresAndDuplicateNames) {
  // The second table's entry is made to name the first one's metadata file
  // and a name that differs only in case.
  FPM.reset();
  // Skips the page header (40), the file header (10) and the first table's 272-byte entry, which
  // leads to the entry of Category.
  const int entry = 40 + 10 + 272;
  // The first byte is the name's length. Both names have 8 letters, so nothing of the old name is
  // left behind.
  Poke(4, entry, {8, 'i', 'n', 'f', 'o', 't', 'r', 'e', 'e'});
  // The metadata page number follows the 256 name bytes and the 4-byte table id. Redirecting it
  // cuts off the two metadata pages of Category, which are the two leaks expected at the end.
  Poke(4, entry + 260, I32(FTables[0].Metadata));
  auto c = Check();
  const std::string all = Joined(c);
  EXPECT_NE(all.find("tables 'InfoTree' and 'infotree' have the same name"), std::string::npos) << all;
  EXPECT_NE(all.find("belongs to both table 'InfoTree' metadata file and table 'infotree' metadata file"),
            std::string::npos)
      << all;
  // The old metadata chain of the second table is now unreachable.
  EXPECT_EQ(c.LeakCount(), 2);
}

TEST_F(CatalogueCheckTest, DescriptionListsDirectoryEntriesAndTables) {
  // Called only to open FPM for the description; the result is not needed.
  Check();
  const std::vector<std::string> lines = QDBDescribeCatalogue(FPM.get());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "directory: active-sessions file (type 2) at page 3");
  EXPECT_EQ(lines[1], "directory: table list (type 1) at page 4");
  EXPECT_EQ(lines[2], "sessions: 500 allowed");
  EXPECT_EQ(lines[3], "tables: 2");
  EXPECT_EQ(lines[4], "table 'InfoTree': id 1, metadata page " + std::to_string(FTables[0].Metadata) +
                          ", most-updated page " + std::to_string(FTables[0].MostUpdated) + ", table-locks page " +
                          std::to_string(FTables[0].Locks));
  EXPECT_EQ(lines[5].substr(0, 20), "table 'Category': id");

  // Gives the directory's own page a wrong type. Poke has dropped FPM, so Check must open the file
  // anew, and the description shrinks to the single line that says why.
  Poke(2, 8, {uint8_t(ptTableList), 0});
  Check();
  const std::vector<std::string> broken = QDBDescribeCatalogue(FPM.get());
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0].substr(0, 27), "catalogue cannot be read: I");
}

// The seed is fixed, so each run damages the same bytes and a failing round can be repeated by its
// number.
TEST_F(CatalogueCheckTest, RandomDamageNeverCrashesOrHangs) {
  FPM.reset();
  const std::string sound = FFile + ".sound";
  std::filesystem::copy_file(FFile, sound);
  const auto size = int64_t(std::filesystem::file_size(FFile));
  uint32_t seed = 12345;
  auto next = [&] {
    // The low bits of such a generator repeat after a short period, so they are dropped.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 120; ++round) {
    std::filesystem::copy_file(sound, FFile, std::filesystem::copy_options::overwrite_existing);
    // A few bytes of the catalogue pages (page headers, file headers and the
    // first entries), anywhere after the free-space map pages.
    for (int i = 0, n = 1 + int(next() % 4); i < n; ++i) {
      // Pages 0 and 1 are spared. In a file of 12 pages the remainder is 0 to 9, giving pages 2 to
      // 11.
      const int64_t page = 2 + int64_t(next() % uint32_t((size - 380) / 4096 - 2));
      const int offset = int(next() % 700);
      Poke(int32_t(page), offset, {uint8_t(next())});
    }
    SCOPED_TRACE("round " + std::to_string(round));
    try {
      TQDBDiskDatabaseData d(FFile);
      // Few tries and a short delay, so that damage which looks like a held lock does not stall
      // the 120 rounds.
      d.SessionsFileRetry() = {2, 1};
      TQDBDatabaseSession s;
      d.ConnectSession(&s);
      std::vector<std::string> names;
      d.GetTablesList(names);
      for (const auto& n : names) {
        int32_t id, locks, most, meta;
        d.OpenTableEntry(n, id, locks, most, meta);
        TQDBInternalDBTransactedAccessFile m(d.PageManager(), ptTableMetaData);
        m.OpenFile(meta);
        m.ReadAll(-2);
        TQDBTableLocksFile l(d.PageManager());
        l.OpenFile(locks);
      }
      d.DisconnectSession(&s);
    } catch (const EQDBException&) {
    }
    try {
      auto c = Check();
      (void)c.ErrorCount();
    } catch (const EQDBException&) {
      // Only a file whose headers cannot be opened at all may refuse the check.
    }
    FPM.reset();
  }
}
