// Files with a password, end to end through the disk page manager and the
// engine's ciphers: what reaches the disk, and how damage and wrong
// passwords are refused.
#include <cstring>

#include "QDBCipherPageEncryption.h"
#include "QDBDiskPageManager.h"
#include "StorageTestUtil.h"

namespace {

// Checks that a database created with a password stores its data pages enciphered, gives them back
// deciphered, and refuses wrong passwords and altered bytes with an error code. The fixture
// commits a page holding a known byte pattern; the tests then compare the raw bytes of the file
// with what a newly opened page manager returns. Raw offsets are this file's first-page offset
// plus page number times page size, and a page's data begins 40 bytes into the page. The whole
// suite runs once for each listed cipher.
constexpr uint16_t kPageSize = 512;
constexpr uint64_t kFirstPage = 380;

class TEncryptedFile : public TStorageTest, public ::testing::WithParamInterface<TQDBCryptoAlgorithm> {
protected:
  // A file with one data page whose data bytes are 0x00, 0x01, ... (mod 251).
  int32_t MakeFile(const std::string& aFile, const TQDBPassword& aPassword) {
    TQDBDiskPageManager m;
    m.CreateAndOpenDatabase(aFile, QDBPageEncryptionFor(aPassword), kPageSize, 8);
    TQDBPage* p = m.AddPage(1, ptTableRecord);
    int32_t no = p->PageNo();
    // A page has 512 - 40 = 472 data bytes, so the values run 0 to 250 and then 0 to 220. A period
    // of 251 does not line up with cipher blocks of 8 or 16 bytes.
    for (size_t i = 0; i < p->DataSize(); ++i) p->Data()[i] = uint8_t(i % 251);
    m.PutPage(p);
    m.ApplyChanges(1);
    m.CloseDatabase();
    return no;
  }
  // A refused open throws out of OpenDatabase, and unwinding destroys the manager, so the caller
  // gets either an open database or an exception.
  std::unique_ptr<TQDBDiskPageManager> Open(const std::string& aFile, const TQDBPassword& aPassword) {
    auto m = std::make_unique<TQDBDiskPageManager>();
    bool ro = false, repair = false, multi = false;
    m->OpenDatabase(aFile, QDBPageEncryptionFor(aPassword), ro, repair, false, multi);
    return m;
  }
  static bool PageHoldsPattern(TQDBDiskPageManager& m, int32_t aPageNo) {
    TQDBPage* p = m.GetPage(1, aPageNo, ptTableRecord);
    bool ok = true;
    // Runs to the end even after a mismatch, so that the page is put back on both outcomes.
    for (size_t i = 0; i < p->DataSize(); ++i) ok = ok && p->Data()[i] == uint8_t(i % 251);
    m.PutPage(p);
    return ok;
  }
};

TEST_P(TEncryptedFile, DataPagesAreStoredEncryptedAndReadBackWithThePassword) {
  const TQDBPassword pw("s3cret \xE9t\xE9", GetParam());
  const std::string f = Path("enc.qdb");
  const int32_t no = MakeFile(f, pw);

  std::vector<uint8_t> file = ReadAll(f);
  EXPECT_EQ(file[43], 0xFF) << "Encrypted byte of the database header";
  EXPECT_EQ(file[76 + 2], uint8_t(GetParam())) << "algorithm in the crypto header";
  // For page 2 this is 380 + 2 * 512 = 1404.
  const uint64_t at = kFirstPage + uint64_t(no) * kPageSize;
  EXPECT_EQ(file[at + 20], uint8_t(GetParam())) << "Cipherype of the page";
  int plainBytes = 0;
  // Some ciphertext bytes equal the pattern by chance: about 472 / 256, or two, are expected. A
  // page left in the clear would count 472, so a limit of 16 separates the cases.
  for (int i = 0; i < kPageSize - 40; ++i) plainBytes += file[at + 40 + i] == uint8_t(i % 251);
  EXPECT_LT(plainBytes, 16) << "data bytes must not be stored in the clear";
  // The lowest three bits stand for pages 0, 1 and 2, all in use; they can be read here without
  // the password.
  EXPECT_EQ(file[kFirstPage + 40] & 0x07, 0x07) << "the map page stays plain";

  auto m = Open(f, pw);
  EXPECT_TRUE(PageHoldsPattern(*m, no));
}

TEST_P(TEncryptedFile, WrongOrMissingPasswordsAndDamageAreRefused) {
  const TQDBPassword pw("right", GetParam());
  const std::string f = Path("enc.qdb");
  const int32_t no = MakeFile(f, pw);
  const std::vector<uint8_t> good = ReadAll(f);

  // A wrong password, none at all and a damaged control block (below) share one code, so a caller
  // cannot tell them apart.
  EXPECT_EQ(CodeOf([&] { Open(f, TQDBPassword("wrong", GetParam())); }), 30445);
  EXPECT_EQ(CodeOf([&] { Open(f, TQDBPassword()); }), 30445);
  // The algorithm comes from the file, whatever the caller asked for.
  const TQDBCryptoAlgorithm other = GetParam() == craRijndael_128 ? craBlowfish : craRijndael_128;
  EXPECT_NO_THROW(Open(f, TQDBPassword("right", other)));

  std::vector<uint8_t> damaged = good;
  damaged[76 + 4 + 17] ^= 0x40;  // a control-block byte
  WriteAll(f, damaged);
  EXPECT_EQ(CodeOf([&] { Open(f, pw); }), 30445);

  const uint64_t at = kFirstPage + uint64_t(no) * kPageSize;
  // One bit or more is flipped in the data, in the page's last byte and at two places in the
  // 40-byte page header, so the check has to cover the whole page and not just its data.
  struct Damage {
    uint64_t Offset;
    uint8_t Xor;
  } const damages[] = {{at + 40 + 100, 0x01}, {at + kPageSize - 1, 0x80}, {at + 14, 0x01}, {at + 20, 0x70}};
  for (const Damage& d : damages) {
    // Starts again from the good image, so each round has exactly one fault.
    damaged = good;
    damaged[d.Offset] ^= d.Xor;
    WriteAll(f, damaged);
    // The open has to succeed here: damage inside a data page shows only when that page is read.
    auto m = Open(f, pw);
    EXPECT_EQ(CodeOf([&] { m->GetPage(1, no, ptTableRecord); }), 30446) << "offset " << d.Offset - at;
    // Were it cached, a later GetPage could hand out the bad bytes from memory without an error.
    EXPECT_EQ(m->SharedPages().IndexOf(no), -1) << "a page that failed to read is not cached";
  }
  WriteAll(f, good);
  auto m = Open(f, pw);
  EXPECT_TRUE(PageHoldsPattern(*m, no));
  m->CloseDatabase();
  // Compared after the close, so that a write made while closing would show as well.
  EXPECT_EQ(ReadAll(f), good) << "refused opens and reads wrote nothing";
}

TEST_P(TEncryptedFile, RunOfAdjacentPagesIsStoredEncryptedAndTheCacheStaysPlain) {
  const TQDBPassword pw("run", GetParam());
  const std::string f = Path("run.qdb");
  std::vector<int32_t> pages;
  TQDBDiskPageManager m;
  m.CreateAndOpenDatabase(f, QDBPageEncryptionFor(pw), kPageSize, 8);
  for (int k = 0; k < 12; ++k) {
    TQDBPage* p = m.AddPage(1, ptTableRecord);
    pages.push_back(p->PageNo());
    for (size_t i = 0; i < p->DataSize(); ++i) p->Data()[i] = uint8_t(i % 251);
    m.PutPage(p);
  }
  m.ApplyChanges(1);
  // The pages still cached after the commit are the plaintext ones.
  for (int32_t no : pages) EXPECT_TRUE(PageHoldsPattern(m, no)) << no;
  // Read while the manager is still open: the commit alone must have put ciphertext on disk,
  // although the same pages were just seen plain in memory.
  const std::vector<uint8_t> file = ReadAll(f);
  for (int32_t no : pages) {
    const uint64_t at = kFirstPage + uint64_t(no) * kPageSize;
    int plainBytes = 0;
    for (int i = 0; i < kPageSize - 40; ++i) plainBytes += file[at + 40 + i] == uint8_t(i % 251);
    EXPECT_LT(plainBytes, 16) << "page " << no << " stored in the clear";
  }
  m.CloseDatabase();
  auto r = Open(f, pw);
  for (int32_t no : pages) EXPECT_TRUE(PageHoldsPattern(*r, no)) << no;
}

// Reading ahead caches, from one read, exactly the pages of the asked type
// and owner that a GetPage of each would have cached, deciphered; it leaves
// a session's own changes, damaged pages and multi-user files alone.
TEST_P(TEncryptedFile, ReadingAheadCachesOnlyTheWantedPagesAsGetPageWould) {
  // The same steps run with and without a password, as the choice of pages must not depend on
  // encryption.
  for (const TQDBPassword& pw : {TQDBPassword("ahead", GetParam()), TQDBPassword()}) {
    SCOPED_TRACE(pw.IsEmpty() ? "plain" : "encrypted");
    const std::string f = Path("ahead.qdb");
    std::vector<int32_t> pages;
    // Each page starts 7 higher than the one before (page 0 at 0, page 11 at 77), so pages mixed
    // up within the one read would be noticed.
    auto pattern = [](size_t k, size_t i) { return uint8_t((k * 7 + i) % 251); };
    // Of the indexes 0 to 11 this leaves 0, 1, 4, 6, 9 and 10; the others are blob pages, belong
    // to owner 8, or both.
    auto wanted = [](size_t k) { return k % 3 != 2 && k % 4 != 3; };  // record pages of owner 7
    {
      TQDBDiskPageManager m;
      m.CreateAndOpenDatabase(f, QDBPageEncryptionFor(pw), kPageSize, 8);
      for (size_t k = 0; k < 12; ++k) {
        TQDBPage* p = m.AddPage(1, k % 3 == 2 ? ptTableBlob : ptTableRecord);
        p->SetObjectID(k % 4 == 3 ? 8 : 7);
        pages.push_back(p->PageNo());
        for (size_t i = 0; i < p->DataSize(); ++i) p->Data()[i] = pattern(k, i);
        m.PutPage(p);
      }
      m.ApplyChanges(1);
    }
    // The rest of the test relies on the pages being neighbours in the file, hence ASSERT.
    for (size_t k = 1; k < pages.size(); ++k) ASSERT_EQ(pages[k], pages[0] + int32_t(k));
    const size_t damaged = 4, changed = 5;
    if (!pw.IsEmpty()) {
      std::vector<uint8_t> file = ReadAll(f);
      // Offset 100 is data byte 60. Index 4 is a wanted page, so only its damage can keep it out
      // of the cache.
      file[kFirstPage + uint64_t(pages[damaged]) * kPageSize + 100] ^= 0x01;
      WriteAll(f, file);
    }
    auto m = Open(f, pw);
    // An uncommitted change of session 1. It must stay out of the shared pages and still be what
    // this session reads later.
    TQDBPage* own = m->GetPage(1, pages[changed]);
    std::memset(own->Data(), 0xEE, own->DataSize());
    m->MarkDirty(own);
    m->PutPage(own);
    m->ReadAhead(1, pages[0], ptTableRecord, 7);
    for (size_t k = 0; k < pages.size(); ++k) {
      const bool expect = wanted(k) && k != changed && !(k == damaged && !pw.IsEmpty());
      EXPECT_EQ(m->SharedPages().IndexOf(pages[k]) >= 0, expect) << "page " << k;
    }
    for (size_t k = 0; k < pages.size(); ++k) {
      if (k == damaged && !pw.IsEmpty()) {
        // Reading ahead skipped the page silently; the error comes up when the page is really
        // asked for.
        EXPECT_EQ(CodeOf([&] { m->GetPage(1, pages[k]); }), 30446);
        continue;
      }
      TQDBPage* p = m->GetPage(1, pages[k]);
      bool same = true;
      for (size_t i = 0; i < p->DataSize(); ++i) same = same && p->Data()[i] == (k == changed ? 0xEE : pattern(k, i));
      m->PutPage(p);
      EXPECT_TRUE(same) << "page " << k;
    }
    // Drops the 0xEE page, so no change is pending when the cache is emptied.
    m->CancelChanges(1);
    // A small cache reads an eighth of itself ahead at most.
    m->FreeAllPages();
    m->SetCacheCapacity(16);
    // 16 / 8 = 2 pages, though eight of the twelve are record pages. No page has owner -1, yet
    // pages are cached, so -1 does not filter by owner.
    m->ReadAhead(1, pages[0], ptTableRecord, -1);
    EXPECT_EQ(m->SharedPages().ItemCount(), 2);
    m.reset();
    // In multi-user mode another process may change pages at any time.
    auto shared = std::make_unique<TQDBDiskPageManager>();
    bool ro = false, repair = false, multi = true;
    shared->OpenDatabase(f, QDBPageEncryptionFor(pw), ro, repair, false, multi);
    // The flag is passed as a variable and checked afterwards, to be sure that the file really was
    // opened for several users.
    ASSERT_TRUE(multi);
    shared->ReadAhead(1, pages[0], ptTableRecord, 7);
    // Index 1 was cached by the same call in single-user mode above.
    EXPECT_EQ(shared->SharedPages().IndexOf(pages[1]), -1);
  }
}

// The algorithm's name becomes part of the test name, so names must be unique and hold only
// characters that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(EveryAlgorithm, TEncryptedFile,
                         ::testing::Values(craRijndael_128, craRijndael_256, craDES_Single, craDES_Triple,
                                           craBlowfish, craTwofish_128, craTwofish_256, craSquare),
                         [](const auto& info) { return std::string(QDBCryptoAlgorithmInfo(info.param).Name); });

}  // namespace
