// The database data object: creating a file, connecting sessions, the
// table list with commit and rollback, object ids, truncation.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "CatalogueTestUtil.h"
#include "QDBDatabaseData.h"

class CatalogueTest : public TCatalogueDirTest {
protected:
  void SetUp() override {
    TCatalogueDirTest::SetUp();
    FFile = Path("notes.qbk");
  }
  // Each call gives a separate data object on the same file, so two of them behave like two
  // independent openers. Nothing is opened yet; that happens in CreateDatabase or ConnectSession.
  std::unique_ptr<TQDBDiskDatabaseData> NewData() {
    auto d = std::make_unique<TQDBDiskDatabaseData>(FFile);
    d->SessionsFileRetry() = {3, 1};
    d->SetRetry(3, 1);
    return d;
  }
  // The creating object is destroyed on return, so a test has to open the file from disk with a
  // new one.
  void Create(int32_t aMaxSessions = TQDBDiskDatabaseData::kDefaultMaxSessionCount) {
    auto d = NewData();
    d->SetMaxSessionCount(aMaxSessions);
    d->CreateDatabase();
  }
  std::vector<uint8_t> FileBytes() {
    std::ifstream in(FFile, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  std::string FFile;
};

TEST_F(CatalogueTest, NewDatabaseHoldsSixPagesWithTheDirectoryOnPage2) {
  Create();
  const std::vector<uint8_t> b = FileBytes();
  // 380 bytes come before page 0, then six pages of 4096: 380 + 24576 = 24956.
  ASSERT_EQ(b.size(), 24956u);
  // A page starts with a 40-byte header, which has the page type at offset 8; the page's data
  // follows from offset 40.
  auto page = [&](int n) { return b.data() + 380 + size_t(n) * 4096; };
  auto type = [&](int n) { return QDBGetU16(page(n) + 8); };
  EXPECT_EQ(type(0), ptPFS);
  EXPECT_EQ(type(1), ptEAM);
  EXPECT_EQ(type(2), ptFileSystemDirectory);
  EXPECT_EQ(type(3), ptActiveSessionList);
  EXPECT_EQ(type(4), ptTableList);
  EXPECT_EQ(page(0)[40], 0x1F);  // pages 0..4 used, page 5 free

  // Ten header bytes come first: a 10, then the data length as a little-endian integer, here 10 as
  // well. Two five-byte entries follow, each a kind byte and a page number: kind 2 on page 3 is
  // the sessions file, kind 1 on page 4 the table list.
  const uint8_t directory[20] = {10, 10, 0, 0, 0, 10, 0, 0, 0, 0, 2, 3, 0, 0, 0, 1, 4, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(page(2) + 40, page(2) + 60), std::vector<uint8_t>(directory, directory + 20));
  EXPECT_EQ(QDBGetI32(page(2) + 10), -1);
  // The sessions file: 500 zero bytes in one page; the table list is empty.
  EXPECT_EQ(QDBGetI32(page(3) + 41), 500);
  // The same ten-byte header precedes this file's data, so the 500 presence bytes run from offset
  // 50 up to 550.
  EXPECT_TRUE(std::all_of(page(3) + 50, page(3) + 550, [](uint8_t c) { return c == 0; }));
  const uint8_t empty[10] = {10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // An empty list still has its header, with a length of zero.
  EXPECT_EQ(std::memcmp(page(4) + 40, empty, 10), 0);
}

TEST_F(CatalogueTest, CatalogueChangesLastOnlyWhenCommitted) {
  Create();
  auto d = NewData();
  TQDBDatabaseSession s;
  d->ConnectSession(&s);
  EXPECT_EQ(s.SessionID, 0);
  EXPECT_FALSE(s.EffectiveMultiUser);
  EXPECT_TRUE(d->SingleUserConnected());
  EXPECT_FALSE(d->ReadOnly());
  EXPECT_EQ(d->MaxSessionCount(), 500);

  d->AddTableEntry(d->GetNewObjectId(), "InfoTree", 10, 11, 12);
  d->AddTableEntry(d->GetNewObjectId(), "Category", 20, 21, 22);
  // Catalogue changes are committed and rolled back under session number -2, not under the number
  // of the connected session, which is 0 here.
  d->Commit(-2, true);
  // This uses up the third object id. The rollback below drops the entry but does not give the id
  // back, which is why the reopened file hands out 4 next.
  d->AddTableEntry(d->GetNewObjectId(), "Scratch", 30, 31, 32);
  // The lookup ignores case: "infotree" finds InfoTree, and "CATEGORY" below finds Category.
  d->RenameTableEntry("infotree", "Notes");
  d->RemoveTableEntry("CATEGORY");
  EXPECT_FALSE(d->TableEntryExists("InfoTree"));
  // One rollback has to undo three kinds of change: the added entry, the new name and the removal.
  // The list then also has its committed order again.
  d->Rollback(-2);
  std::vector<std::string> names;
  d->GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"InfoTree", "Category"}));
  EXPECT_FALSE(d->TableEntryExists("Scratch"));

  // A name that differs just in case counts as a duplicate.
  EXPECT_EQ(CodeOf([&] { d->AddTableEntry(9, "INFOTREE", 1, 2, 3); }), 30395);
  EXPECT_EQ(CodeOf([&] { d->RemoveTableEntry("Missing"); }), 30405);
  d->RenameTableEntry("category", "Tags");
  d->Commit(-2, false);
  // The last session to leave closes the file and gets its number reset to -1.
  d->DisconnectSession(&s);
  EXPECT_FALSE(d->IsConnected());
  EXPECT_EQ(s.SessionID, -1);

  auto e = NewData();
  TQDBDatabaseSession t;
  e->ConnectSession(&t);
  e->GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"InfoTree", "Tags"}));
  int32_t id = 0, locks = 0, mostUpdated = 0, metadata = 0;
  e->OpenTableEntry("TAGS", id, locks, mostUpdated, metadata);
  // Category was the second table added, so id 2 shows that renaming it to Tags kept the entry's
  // id and its page numbers.
  EXPECT_EQ(id, 2);
  // Entries are added as (id, name, locks, most-updated, metadata).
  EXPECT_EQ(locks, 20);
  EXPECT_EQ(mostUpdated, 21);
  EXPECT_EQ(metadata, 22);
  // Object ids continue from the file's counter (three were handed out).
  EXPECT_EQ(e->GetNewObjectId(), 4);
  e->DisconnectSession(&t);
}

TEST_F(CatalogueTest, SecondProcessOpeningSingleUserGetsReadOnly) {
  Create();
  auto d = NewData();
  TQDBDatabaseSession s;
  d->ConnectSession(&s);
  ASSERT_FALSE(d->ReadOnly());

  // The checks are folded into the exit code because a failed expectation inside the child would
  // not be reported by this process.
  const int held = RunInChild([&] {
    auto other = NewData();
    TQDBDatabaseSession t;
    other->ConnectSession(&t);
    const bool ok = other->ReadOnly() && t.ReadOnly && !other->SingleUserConnected() && t.SessionID == 0 &&
                    other->GetDBFileConnectionsCount() == 500;
    other->DisconnectSession(&t);
    return ok ? 0 : 1;
  });
  EXPECT_EQ(held, 0);
  // A single-user connection counts as every one of the 500 places, not as one; the read-only
  // opener above sees the same number.
  EXPECT_EQ(d->GetDBFileConnectionsCount(), 500);
  d->DisconnectSession(&s);

  // Once the first holder has left, the same steps give the newcomer write access.
  const int released = RunInChild([&] {
    auto other = NewData();
    TQDBDatabaseSession t;
    other->ConnectSession(&t);
    const bool ok = !other->ReadOnly() && other->SingleUserConnected();
    other->DisconnectSession(&t);
    return ok ? 0 : 1;
  });
  EXPECT_EQ(released, 0);
}

TEST_F(CatalogueTest, MultiUserSessionsGetTheirOwnPresenceBytes) {
  // Three presence bytes allow three sessions in total, counted over all processes that have the
  // file open.
  Create(3);
  auto d = NewData();
  TQDBDatabaseSession a, b, c, single, extra;
  a.MultiUser = b.MultiUser = c.MultiUser = extra.MultiUser = true;
  d->ConnectSession(&a);
  d->ConnectSession(&b);
  EXPECT_TRUE(a.EffectiveMultiUser);
  EXPECT_EQ(a.SessionID, 0);
  EXPECT_EQ(b.SessionID, 1);
  EXPECT_EQ(d->GetDBFileConnectionsCount(), 2);
  // A single-user session cannot join an object that has multi-user sessions, and the refused
  // attempt must not change the session count.
  EXPECT_EQ(CodeOf([&] { d->ConnectSession(&single); }), 20235);
  EXPECT_EQ(d->SessionCount(), 2);

  // Another process takes the next free byte.
  const int child = RunInChild([&] {
    auto other = NewData();
    TQDBDatabaseSession t;
    t.MultiUser = true;
    other->ConnectSession(&t);
    // Bytes 0 and 1 are held by the parent, so the child gets 2, and its count of 3 includes the
    // parent's two sessions.
    const bool ok = t.SessionID == 2 && other->GetDBFileConnectionsCount() == 3;
    other->DisconnectSession(&t);
    return ok ? 0 : 1;
  });
  EXPECT_EQ(child, 0);

  // The child gave byte 2 back when it disconnected, so c can take it. That fills all three places
  // and extra is refused.
  d->ConnectSession(&c);
  EXPECT_EQ(c.SessionID, 2);
  EXPECT_EQ(CodeOf([&] { d->ConnectSession(&extra); }), 20094);
  d->DisconnectSession(&a);
  EXPECT_EQ(d->GetDBFileConnectionsCount(), 2);
  // With a gone, byte 0 is the free one, so a session number is reused and says nothing about the
  // order of arrival.
  d->ConnectSession(&extra);
  EXPECT_EQ(extra.SessionID, 0);
  for (auto* s : {&b, &c, &extra}) d->DisconnectSession(s);
  EXPECT_FALSE(d->IsConnected());
}

TEST_F(CatalogueTest, LeavingInATransactionDropsTheSessionsPages) {
  Create();
  auto d = NewData();
  TQDBDatabaseSession a, b;
  a.MultiUser = b.MultiUser = true;
  d->ConnectSession(&a);
  // The second session keeps the file open after the first leaves, so that the page manager can
  // still be examined.
  d->ConnectSession(&b);
  TQDBPage* p = d->PageManager()->AddPage(a.SessionID, ptTableRecord);
  const int32_t pageNo = p->PageNo();
  d->PageManager()->PutPage(p);
  // The page is marked used in the free-space map as soon as it is added, before any commit.
  EXPECT_TRUE(d->PageManager()->FreeSpaceManager()->GetPageUsageFromPFS(pageNo));
  a.InTransaction = true;
  d->DisconnectSession(&a);
  EXPECT_FALSE(a.InTransaction);
  // The 0 is the number the first session had; its SessionID no longer holds it after the
  // disconnect.
  EXPECT_FALSE(d->PageManager()->HasChanges(0));
  EXPECT_FALSE(d->PageManager()->FreeSpaceManager()->GetPageUsageFromPFS(pageNo));
  d->DisconnectSession(&b);
}

TEST_F(CatalogueTest, TruncateCutsTheFileAfterTheLastUsedPage) {
  Create();
  auto d = NewData();
  TQDBDatabaseSession s;
  d->ConnectSession(&s);
  d->TruncateDatabase();
  d->DisconnectSession(&s);
  // Page 5 of the new file is unused and gets cut off, leaving pages 0 to 4: 380 + 20480 = 20860
  // bytes.
  EXPECT_EQ(FileBytes().size(), 380u + 5 * 4096);
}

TEST_F(CatalogueTest, TablesLockIsExclusiveBetweenHandles) {
  Create();
  auto d = NewData();
  TQDBDatabaseSession s;
  s.MultiUser = true;
  d->ConnectSession(&s);
  d->LockTables();
  const int child = RunInChild([&] {
    auto other = NewData();
    TQDBDatabaseSession t;
    t.MultiUser = true;
    other->ConnectSession(&t);
    // Connecting is still possible while the tables lock is held elsewhere; it is taking the lock
    // that fails, with 20210.
    const int32_t code = CodeOf([&] { other->LockTables(); });
    other->DisconnectSession(&t);
    return code == 20210 ? 0 : 1;
  });
  EXPECT_EQ(child, 0);
  d->UnlockTables();
  // Each unlock needs a lock of its own, so a second one raises 20211.
  EXPECT_EQ(CodeOf([&] { d->UnlockTables(); }), 20211);
  d->DisconnectSession(&s);
}

TEST_F(CatalogueTest, OneSharedObjectPerFile) {
  Create();
  auto& list = TQDBDatabaseDataList::Instance();
  const int32_t before = list.Count();
  auto a = list.FindOrCreate(FFile);
  // The path is spelled differently but names the same file, and must lead to the same object.
  auto b = list.FindOrCreate(FDir + "/./notes.qbk");
  EXPECT_EQ(a, b);
  TQDBDatabaseSession s;
  a->ConnectSession(&s);
  // This has no effect while a session is connected, as the next lookup shows.
  list.FreeIfNoSessionsConnected(a);
  EXPECT_EQ(list.FindOrCreate(FFile), a);
  a->DisconnectSession(&s);
  list.FreeIfNoSessionsConnected(a);
  EXPECT_EQ(list.Count(), before);
  EXPECT_NE(list.FindOrCreate(FFile), a);
  // The check above put a new object into the process-wide list, so it is taken out again for
  // later tests.
  list.FreeIfNoSessionsConnected(list.FindOrCreate(FFile));
}

TEST_F(CatalogueTest, OpeningADamagedCatalogueBuildsNothing) {
  Create();
  // The directory loses its sessions-file entry.
  {
    std::fstream f(FFile, std::ios::binary | std::ios::in | std::ios::out);
    // This is byte 50 of page 2: past the 40-byte page header and the ten-byte file header, where
    // the first five-byte entry starts.
    f.seekp(380 + 2 * 4096 + 50);
    const char zero[5] = {};
    f.write(zero, 5);
  }
  auto d = NewData();
  TQDBDatabaseSession s;
  EXPECT_EQ(CodeOf([&] { d->ConnectSession(&s); }), 20237);
  // A connect that fails halfway must leave the object closed and without sessions.
  EXPECT_FALSE(d->IsConnected());
  EXPECT_EQ(d->SessionCount(), 0);
}

TEST_F(CatalogueTest, TablesAddedByAnotherProcessAreKept) {
  Create();
  auto d = NewData();
  TQDBDatabaseSession s;
  s.MultiUser = true;
  d->ConnectSession(&s);
  d->AddTableEntry(1, "Mine", 1, 2, 3);
  d->Commit(-2, false);
  const int child = RunInChild([&] {
    auto other = NewData();
    TQDBDatabaseSession t;
    t.MultiUser = true;
    other->ConnectSession(&t);
    other->AddTableEntry(2, "Theirs", 4, 5, 6);
    other->Commit(-2, false);
    other->DisconnectSession(&t);
    return 0;
  });
  ASSERT_EQ(child, 0);
  // This object last wrote the list before the child added its table. Writing from that older copy
  // would lose "Theirs", so the list on disk has to be taken into account first.
  d->AddTableEntry(3, "Later", 7, 8, 9);
  d->Commit(-2, false);
  std::vector<std::string> names;
  d->GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Mine", "Theirs", "Later"}));
  d->DisconnectSession(&s);
}

// A stand-in cipher: XOR of the data bytes, with a checksum.
class TXorPages : public TQDBPageEncryption {
public:
  uint8_t CryptoAlgorithm() const override { return 7; }
  void InitCryptoHeader(TQDBCryptoHeader& h) override {
    h.CryptoAlgorithm = 7;
    h.ControlBlock[0] = 0xA5;
  }
  bool CheckCryptoHeader(const TQDBCryptoHeader& h) override { return h.ControlBlock[0] == 0xA5; }
  // A rolling sum that wraps at 32 bits and depends on byte order: the bytes 1, 2 give 1 * 31 + 2
  // = 33, while 2, 1 give 63.
  static uint32_t Sum(const uint8_t* d, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; ++i) s = s * 31 + d[i];
    return s;
  }
  void EncryptPage(uint8_t* aPage, size_t aSize, int32_t) override {
    aPage[kPHCipherype] = 7;
    // The sum is taken over the plain bytes, so it must come before the XOR. DecryptPage works in
    // the opposite order: it restores the bytes, then compares.
    QDBPutU32(aPage + kPHCRC32, Sum(aPage + 40, aSize - 40));
    for (size_t i = 40; i < aSize; ++i) aPage[i] ^= 0x5C;
  }
  // The page is changed in place even when the sum does not match; the result tells the caller
  // whether to use it.
  bool DecryptPage(uint8_t* aPage, size_t aSize, int32_t) override {
    for (size_t i = 40; i < aSize; ++i) aPage[i] ^= 0x5C;
    return QDBGetU32(aPage + kPHCRC32) == Sum(aPage + 40, aSize - 40);
  }
};

TEST_F(CatalogueTest, EncryptedFileKeepsItsLockAreasPlain) {
  {
    auto d = NewData();
    // A function is passed rather than a cipher, and each call of it makes a new one.
    d->SetEncryption([] { return std::make_unique<TXorPages>(); });
    d->CreateDatabase();
    TQDBDatabaseSession s;
    d->ConnectSession(&s);
    EXPECT_TRUE(d->Encrypted());
    d->AddTableEntry(1, "Secret", 7, -1, -1);
    d->Commit(-2, false);
    d->DisconnectSession(&s);
  }
  const std::vector<uint8_t> b = FileBytes();
  auto page = [&](int n) { return b.data() + 380 + size_t(n) * 4096; };
  // The directory and the table list are encrypted; the sessions file,
  // whose bytes are lock targets read straight from disk, is not.
  EXPECT_NE(page(2)[40], 10);
  // In a plain file this byte is 10; the XOR with 0x5C turns it into 86.
  EXPECT_NE(page(4)[40], 10);
  EXPECT_EQ(page(3)[40], 10);
  EXPECT_EQ(QDBGetI32(page(3) + 41), 500);

  auto d = NewData();
  d->SetEncryption([] { return std::make_unique<TXorPages>(); });
  TQDBDatabaseSession s;
  d->ConnectSession(&s);
  EXPECT_TRUE(d->SingleUserConnected());
  std::vector<std::string> names;
  d->GetTablesList(names);
  EXPECT_EQ(names, std::vector<std::string>{"Secret"});
  d->DisconnectSession(&s);
  auto plain = NewData();
  TQDBDatabaseSession t;
  // Without a cipher the encrypted file is refused with 30445 and is not left open.
  EXPECT_EQ(CodeOf([&] { plain->ConnectSession(&t); }), 30445);
  EXPECT_FALSE(plain->IsConnected());
}

TEST_F(CatalogueTest, SessionsOnSeveralThreadsShareOneObject) {
  Create();
  auto d = NewData();
  TQDBDatabaseSession a, b;
  a.MultiUser = b.MultiUser = true;
  d->ConnectSession(&a);
  d->ConnectSession(&b);
  auto work = [&](const std::string& aPrefix) {
    for (int i = 0; i < 20; ++i) {
      // The prefixes keep the two threads' names apart, since a duplicate would raise an error.
      // Taking an id and adding the entry are two calls, so the threads may interleave between
      // them.
      d->AddTableEntry(d->GetNewObjectId(), aPrefix + std::to_string(i), -1, -1, -1);
      d->Commit(-2, false);
    }
  };
  std::thread t1(work, "A"), t2(work, "B");
  t1.join();
  t2.join();
  std::vector<std::string> names;
  d->GetTablesList(names);
  EXPECT_EQ(names.size(), 40u);
  // Forty ids were used, 1 to 40. A lower number here would mean that two threads had been given
  // the same id.
  EXPECT_EQ(d->GetNewObjectId(), 41);
  d->DisconnectSession(&a);
  d->DisconnectSession(&b);
}

TEST_F(CatalogueTest, CatalogueFilesRefuseMisuse) {
  TQDBDiskPageManager pm;
  pm.CreateAndOpenDatabase(FFile, nullptr, 4096, 8);
  // The directory has to be on page 2. With that page taken, CreateDirectory gets page 3 and must
  // raise an error.
  TQDBPage* first = pm.AddPage(-2, ptTableRecord);  // takes page 2
  pm.PutPage(first);
  TQDBSystemDirectory dir(&pm);
  try {
    dir.CreateDirectory();
    FAIL();
  } catch (const EQDBException& e) {
    EXPECT_STREQ(e.what(), "Error Creating SystemDirectory. SystemDirectoryPageNo=2. Real PageNo=3. - Native error: 30392");
  }
  TQDBTableListFile list(&pm);
  const int32_t page = list.CreateFile();
  // CreateFile leaves the list open, so opening it again is an error until CloseFile is called.
  EXPECT_EQ(CodeOf([&] { list.OpenFile(page); }), 30393);
  list.CloseFile();
  list.OpenFile(page);
  TQDBTableLocksFile locks(&pm);
  // Both calls need a locks file that has been created or opened, and fail before that with
  // different codes.
  EXPECT_EQ(CodeOf([&] { locks.LockTable(0, ltS); }), 10489);
  EXPECT_EQ(CodeOf([&] { locks.LockFile(); }), 10483);
  locks.CreateFile(2);
  // With room for two tables the valid indexes are 0 and 1, so 2 is out of range.
  EXPECT_EQ(CodeOf([&] { locks.LockTable(2, ltS); }), 20200);
  EXPECT_TRUE(locks.LockTable(1, ltS));
  EXPECT_TRUE(locks.UnlockTable(1, ltS));
  // Nothing was committed, so the pages made under -2 are dropped here.
  pm.CancelChanges(-2);
}
