// qdb create, info and check as a user runs them: output lines and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <iterator>
#include <string>

#include "QDBDatabaseData.h"
#include "QDBDatabaseFile.h"

class CheckCommandTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qdbcmd_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl;
    FFile = FDir + "/n.qdb";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  // Runs qdb with the arguments (no shell involved); stdout and stderr
  // together; aInput, when given, is its standard input.
  int Run(std::vector<std::string> aArgs, std::string& aOutput, const std::string* aInput = nullptr) {
    int fds[2], in[2] = {-1, -1};
    if (pipe(fds) != 0) return -1;
    if (aInput && pipe(in) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      if (aInput) {
        dup2(in[0], 0);
        close(in[1]);
      }
      std::vector<char*> argv{const_cast<char*>(QDB_PROGRAM)};
      for (auto& a : aArgs) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(QDB_PROGRAM, argv.data());
      _exit(127);
    }
    close(fds[1]);
    if (aInput) {
      close(in[0]);
      // A password is far below the pipe's capacity, so this cannot block.
      if (write(in[1], aInput->data(), aInput->size()) != ssize_t(aInput->size())) return -1;
      close(in[1]);
    }
    aOutput.clear();
    std::array<char, 4096> buf;
    ssize_t n;
    while ((n = read(fds[0], buf.data(), buf.size())) > 0) aOutput.append(buf.data(), size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Bytes() {
    std::ifstream f(FFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  void WriteBytes(const std::string& aBytes) {
    std::ofstream f(FFile, std::ios::binary | std::ios::trunc);
    f.write(aBytes.data(), std::streamsize(aBytes.size()));
  }
  void Poke(int64_t aOffset, const std::string& aBytes) {
    std::fstream f(FFile, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(aOffset);
    f.write(aBytes.data(), std::streamsize(aBytes.size()));
  }

  std::string FDir, FFile;
};

TEST_F(CheckCommandTest, NewFileIsCompleteAndClean) {
  std::string out;
  ASSERT_EQ(Run({"create", FFile}, out), 0) << out;
  EXPECT_EQ(std::filesystem::file_size(FFile), 24956u);
  ASSERT_EQ(Run({"info", FFile}, out), 0) << out;
  EXPECT_NE(out.find("Catalogue:            directory: active-sessions file (type 2) at page 3\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Catalogue:            tables: 0\n"), std::string::npos) << out;
  ASSERT_EQ(Run({"check", FFile}, out), 0) << out;
  EXPECT_EQ(out, FFile + ": 0 errors, 0 leaked pages, 0 tables\n");
}

TEST_F(CheckCommandTest, DamageGivesOneLinePerProblemAndAFailingExit) {
  std::string out;
  ASSERT_EQ(Run({"create", FFile}, out), 0) << out;
  // The table list's page gets another type: the chain is refused, and the
  // page it no longer accounts for shows as leaked.
  Poke(380 + 4 * 4096 + 8, std::string("\x0A\x00", 2));
  EXPECT_EQ(Run({"check", FFile}, out), 1);
  EXPECT_EQ(out,
            "error: table list: page 4 has type 10 (TableRecord Page), expected 6 (TableList Page)\n"
            "leak: page 4, type 10 (TableRecord Page) is marked used but nothing reaches it (leaked)\n" +
                FFile + ": 1 error, 1 leaked page, 0 tables\n");
  EXPECT_EQ(Run({"check", FDir + "/missing.qdb"}, out), 1);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(Run({"check"}, out), 2);
}

// Each kind of damage to the free-space map and the headers is reported,
// never a clean file, and the check writes nothing. A new file has pages 0
// to 5 (PFS page 0, EAM page 1, directory 2, sessions 3, table list 4, one
// free page), so extent 0 holds pages 0..7 and extent 1 lies beyond the end.
TEST_F(CheckCommandTest, EveryKindOfMapAndHeaderDamageIsReported) {
  std::string out;
  ASSERT_EQ(Run({"create", FFile}, out), 0) << out;
  const std::string clean = Bytes();
  const int64_t pfs = 380 + 40, eam = 380 + 4096 + 40;
  const struct {
    const char* What;
    int64_t Offset;
    std::string Bytes;
    int Exit;
    const char* Expected;
  } cases[] = {
      {"map bit past the end", pfs, std::string(1, '\x9f'), 1,
       "error: free-space map: 1 page at or beyond the end of the file (6 pages) marked used, the first 7\n"},
      {"extent past the end marked full", eam, std::string(1, '\x0d'), 1,
       "error: free-space map: 1 extent at or beyond the end of the file marked full, the first 1\n"},
      {"extent marked full with free pages", eam, std::string(1, '\x03'), 1,
       "error: free-space map: extent 0 marked full but 3 of 8 pages are free\n"},
      {"extent entry 2", eam, std::string(1, '\x02'), 1,
       "error: free-space map: extent 0 has the entry 2, which is never written\n"},
      {"used page marked free", pfs, std::string(1, '\x1b'), 1,
       "error: page 2 is used by system directory but marked free\n"},
      {"leaked page", pfs, std::string(1, '\x3f'), 0,
       "leak: page 5, type 0 (Unknown Page) is marked used but nothing reaches it (leaked)\n"},
      {"last used page too low", 34, std::string("\x03\x00\x00\x00", 4), 1,
       "error: header: the last used page is 3, but page 4 above it is used by table list\n"},
      {"reserved header byte", 60, std::string(1, '\x01'), 1,
       "error: header: 1 of its 32 reserved bytes are not zero\n"},
      {"crypto header bytes in a plain file", 76 + 100, std::string("\x5a\xa5", 2), 1,
       "error: crypto header: the file is not encrypted, but 2 of its bytes are not zero\n"},
      {"map page of another type", 380 + 4096 + 8, std::string("\x0a\x00", 2), 1,
       "error: free-space map: page 1 has type 10 (TableRecord Page), expected 2 (EAM Page)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    WriteBytes(clean);
    Poke(c.Offset, c.Bytes);
    const std::string damaged = Bytes();
    EXPECT_EQ(Run({"check", FFile}, out), c.Exit) << out;
    EXPECT_NE(out.find(c.Expected), std::string::npos) << out;
    EXPECT_EQ(out.find(": 0 errors, 0 leaked pages"), std::string::npos) << out;
    EXPECT_EQ(Bytes(), damaged) << "the check changed the file";
  }
}

// --reclaim frees leaked pages only from a file without errors that no
// other connection has open, gives them the free page header, and leaves
// the file checking clean.
TEST_F(CheckCommandTest, ReclaimFreesLeakedPagesOfAnUndamagedFileNobodyElseHasOpen) {
  std::string out;
  ASSERT_EQ(Run({"create", FFile}, out), 0) << out;
  const int64_t pfs = 380 + 40, page5 = 380 + 5 * 4096;
  // Page 5 marked used, holding what looks like a record page of a table.
  Poke(pfs, std::string(1, '\x3f'));
  Poke(page5, std::string("QDBP\x05\x00\x00\x00\x0a\x00", 10));
  const std::string leaky = Bytes();

  {
    // Another connection: nothing is reclaimed.
    TQDBDatabaseFile other;
    other.OpenFile(FFile, amReadOnly, smShareDenyNone);
    EXPECT_EQ(Run({"check", "--reclaim", FFile}, out), 1) << out;
    EXPECT_NE(out.find("not reclaiming"), std::string::npos) << out;
    EXPECT_EQ(Bytes(), leaky);
  }
  {
    // An error besides the leak: nothing is reclaimed either.
    Poke(60, std::string(1, '\x01'));
    const std::string damaged = Bytes();
    EXPECT_EQ(Run({"check", "--reclaim", FFile}, out), 1) << out;
    EXPECT_NE(out.find("not reclaiming: the file has errors"), std::string::npos) << out;
    EXPECT_EQ(Bytes(), damaged);
    WriteBytes(leaky);
  }

  EXPECT_EQ(Run({"check", "--reclaim", FFile}, out), 0) << out;
  EXPECT_NE(out.find("leak: page 5, type 10 (TableRecord Page)"), std::string::npos) << out;
  EXPECT_NE(out.find(FFile + ": reclaimed 1 leaked page\n"), std::string::npos) << out;
  EXPECT_EQ(Run({"check", FFile}, out), 0) << out;
  EXPECT_EQ(out, FFile + ": 0 errors, 0 leaked pages, 0 tables\n");
  const std::string after = Bytes();
  EXPECT_EQ(after.substr(size_t(page5), 4), "QDB1");
  EXPECT_EQ(after.substr(size_t(page5) + 8, 2), std::string("\x01\x00", 2)) << "the free page type";
  EXPECT_EQ(uint8_t(after[size_t(pfs)]), 0x1F);
  // Nothing left to reclaim.
  EXPECT_EQ(Run({"check", "--reclaim", FFile}, out), 0) << out;
  EXPECT_EQ(Bytes(), after);

  // Extent entries that disagree with their bits are recomputed (one too
  // full, one beyond the end marked full).
  Poke(380 + 4096 + 40, std::string(1, '\x0f'));
  EXPECT_EQ(Run({"check", "--reclaim", FFile}, out), 1) << out;
  EXPECT_NE(out.find(FFile + ": reclaimed 0 leaked pages, recomputed the extent entries\n"), std::string::npos) << out;
  EXPECT_EQ(Run({"check", FFile}, out), 0) << out;
  EXPECT_EQ(out, FFile + ": 0 errors, 0 leaked pages, 0 tables\n");
}

// A healthy file whose last PFS page lies above its last used page (the
// growth step reached past a PFS position) checks clean: every map bit is
// read from the map pages, not assumed from the counters.
TEST_F(CheckCommandTest, AMapPageAboveTheLastUsedPageIsReadNotAssumed) {
  TQDBDiskDatabaseData d(FFile);
  d.SetPageSize(256);
  d.CreateDatabase();
  TQDBDatabaseSession s;
  d.ConnectSession(&s);
  TQDBDiskPageManager* pm = d.PageManager();
  const int64_t P = pm->FreeSpaceManager()->PFSPage_PagesAddressed();
  while (pm->DBHeader().TotalPageCount <= P) {
    // A page at a time when the next growth is near and would pass the PFS
    // position, so that it comes while the last used page is still below.
    const TQDBDBHeader& h = pm->DBHeader();
    const bool near = h.TotalPageCount > P - 200 && h.LastUsedPageNo + 25 >= h.TotalPageCount;
    for (int i = near ? 1 : 20; i > 0; --i) pm->PutPage(pm->AddPage(-2, ptTableRecord));
    d.Commit(-2, false);
  }
  ASSERT_LT(pm->DBHeader().LastUsedPageNo, P) << "the growth step went past the PFS page";
  d.DisconnectSession(&s);
  std::string out;
  // The pages belong to no structure: they are leaks, nothing else.
  EXPECT_EQ(Run({"check", FFile}, out), 0) << out;
  EXPECT_EQ(out.find("error:"), std::string::npos) << out;
}

// Files that are no database, or not a whole one, get one line that says
// why, in words, with no byte of the file echoed to the terminal.
TEST_F(CheckCommandTest, FilesThatAreNoDatabaseAreNamedForWhatTheyAre) {
  std::string out;
  ASSERT_EQ(Run({"create", FFile}, out), 0) << out;
  const std::string good = Bytes();
  std::string noise(30000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 251);
  const struct {
    const char* What;
    std::string Bytes;
    std::string Expected;
  } cases[] = {
      {"empty", "", "is not a QDB database: 0 bytes, too short"},
      {"short", std::string(20, 'x'), "is not a QDB database: 20 bytes, too short"},
      {"random bytes", noise, "is not a QDB database: it does not hold the signature \"QDBDATABASEFILE1\""},
      {"truncated", good.substr(0, 20000), "is truncated: the header counts 6 pages, the file holds 4"},
      {"last used page beyond the end", good.substr(0, 34) + std::string("\x09\x00\x00\x00", 4) + good.substr(38),
       "has a damaged header (Invalid database format - Native error: 20237)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    WriteBytes(c.Bytes);
    for (const char* command : {"check", "info", "tables"}) {
      EXPECT_EQ(Run({command, FFile}, out), 1) << out;
      EXPECT_EQ(out, std::string("qdb ") + command + ": '" + FFile + "' " + c.Expected + "\n");
    }
  }
  EXPECT_EQ(Run({"check", FDir}, out), 1);
  EXPECT_EQ(out, "qdb check: '" + FDir + "' is a directory\n");

  // A password file for a file without a password: a notice, then the check.
  WriteBytes(good);
  const std::string pw = FDir + "/pw.txt";
  std::ofstream(pw) << "secret\n";
  EXPECT_EQ(Run({"check", FFile, "--password-file", pw}, out), 0) << out;
  EXPECT_NE(out.find("notice: '" + FFile + "' is not encrypted; the password file is not used\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(": 0 errors, 0 leaked pages, 0 tables\n"), std::string::npos) << out;
}

// A password reaches qdb only through a file (or standard input), never as
// an argument; the file remembers its cipher.
TEST_F(CheckCommandTest, EncryptedFilesAreCreatedAndOpenedWithAPasswordFile) {
  const std::string pw = FDir + "/pw.txt", bad = FDir + "/bad.txt";
  std::ofstream(pw) << "correct horse\n";
  std::ofstream(bad) << "wrong horse\n";
  std::string out;
  ASSERT_EQ(Run({"create", FFile, "--cipher", "TWOFISH_128", "--password-file", pw}, out), 0) << out;
  EXPECT_NE(out.find("encrypted with craTwofish_128"), std::string::npos) << out;

  ASSERT_EQ(Run({"info", FFile}, out), 0) << out;
  EXPECT_NE(out.find("CryptoAlgorithm:      5 (craTwofish_128)"), std::string::npos) << out;
  EXPECT_NE(out.find("Catalogue:            encrypted, not shown"), std::string::npos) << out;
  ASSERT_EQ(Run({"info", FFile, "--password-file", pw}, out), 0) << out;
  EXPECT_NE(out.find("directory: table list"), std::string::npos) << out;

  EXPECT_EQ(Run({"check", FFile, "--password-file", pw}, out), 0) << out;
  EXPECT_NE(Run({"check", FFile, "--password-file", bad}, out), 0);
  EXPECT_NE(out.find("Native error: 30445"), std::string::npos) << out;
  EXPECT_NE(Run({"check", FFile}, out), 0) << "an encrypted catalogue cannot be checked without its password";

  const std::string other = FDir + "/o.qdb";
  EXPECT_NE(Run({"create", other, "--cipher", "rot13", "--password-file", pw}, out), 0);
  EXPECT_NE(out.find("unknown cipher 'rot13'"), std::string::npos) << out;
  EXPECT_NE(Run({"create", other, "--cipher", "blowfish"}, out), 0) << "a cipher without a password is refused";
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(CheckCommandTest, PasswordsComeFromStandardInputToo) {
  const std::string pw = "correct horse\n", bad = "wrong horse\n";
  std::string out;
  ASSERT_EQ(Run({"create", FFile, "--password-file", "-"}, out, &pw), 0) << out;
  // pages lists decrypted pages with the right password and refuses a wrong one.
  ASSERT_EQ(Run({"pages", FFile, "--password-file", "-"}, out, &pw), 0) << out;
  EXPECT_NE(out.find("TableList"), std::string::npos) << out;
  EXPECT_NE(Run({"pages", FFile, "--password-file", "-"}, out, &bad), 0);
  EXPECT_NE(out.find("Native error: 30445"), std::string::npos) << out;
  EXPECT_EQ(Run({"check", FFile, "--password-file", "-"}, out, &pw), 0) << out;
  const std::string empty;
  EXPECT_NE(Run({"check", FFile, "--password-file", "-"}, out, &empty), 0) << "an empty password is refused";
}

// The help names every command; no command at all is a usage error, as is
// an unknown one.
TEST_F(CheckCommandTest, HelpVersionAndUnknownCommands) {
  std::string out;
  EXPECT_EQ(Run({"--help"}, out), 0);
  for (const char* command : {"create", "info", "pages", "check", "tables", "schema", "dump"})
    EXPECT_NE(out.find("\n  " + std::string(command) + " "), std::string::npos) << command << "\n" << out;
  std::string bare;
  EXPECT_EQ(Run({}, bare), 2);
  EXPECT_EQ(bare, out);
  EXPECT_EQ(Run({"--version"}, out), 0);
  EXPECT_TRUE(std::regex_match(out, std::regex("qdb [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << out;
  EXPECT_EQ(Run({"frobnicate", FFile}, out), 2);
  EXPECT_EQ(out, "qdb: unknown command 'frobnicate' (see qdb --help)\n");
}
