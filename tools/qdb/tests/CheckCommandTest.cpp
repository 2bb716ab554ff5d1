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
#include <string>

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
