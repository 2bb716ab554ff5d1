// qbk run as a program on real files: every command, its errors, and its
// JSON read back with a real parser.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QBNoteTree.h"
#include "QBNotesFile.h"
#include "QDBPlatform.h"
#include "RVFile.h"

namespace {

struct TResult {
  int Status = -1;
  std::string Out, Err;
};

std::string ReadPipe(int aFd) {
  std::string s;
  std::array<char, 4096> buf;
  ssize_t n;
  while ((n = read(aFd, buf.data(), buf.size())) > 0) s.append(buf.data(), size_t(n));
  close(aFd);
  return s;
}

class QBKTool : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qbktool_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl;
    FFile = Path("n.qbk");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  std::string Path(const std::string& aName) const { return FDir + "/" + aName; }
  // Runs qbk without a shell; stderr is read after stdout, which is fine
  // for the small outputs here.
  TResult Run(std::vector<std::string> aArgs) {
    int out[2], err[2];
    TResult r;
    if (pipe(out) != 0 || pipe(err) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      if (chdir(FDir.c_str()) != 0) _exit(126);
      std::vector<char*> argv{const_cast<char*>(QBK_PROGRAM)};
      for (auto& a : aArgs) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(QBK_PROGRAM, argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    r.Out = ReadPipe(out[0]);
    r.Err = ReadPipe(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }
  void Write(const std::string& aName, const std::string& aBytes) {
    std::ofstream(Path(aName), std::ios::binary | std::ios::trunc) << aBytes;
  }
  std::string Read(const std::string& aName) {
    std::ifstream in(Path(aName), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  QJsonDocument Json(const std::string& aText) {
    QJsonParseError e;
    QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(aText), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << aText;
    return d;
  }
  int64_t Add(int64_t aParent, const std::string& aCaption, std::vector<std::string> aMore = {}) {
    std::vector<std::string> args{"add", FFile, "--parent", std::to_string(aParent), "--caption", aCaption, "--json"};
    args.insert(args.end(), aMore.begin(), aMore.end());
    TResult r = Run(args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    QJsonObject o = Json(r.Out).object();
    EXPECT_EQ(o["Name"].toString().toStdString(), aCaption);
    EXPECT_EQ(o["ParentID"].toInteger(), aParent);
    return o["ID"].toInteger(-1);
  }
  std::string FDir, FFile;
};

}  // namespace

TEST_F(QBKTool, TreeCommandsEndToEnd) {
  ASSERT_EQ(Run({"new", FFile}).Status, 0);
  int64_t root = 1;
  int64_t a = Add(root, "Ärger \"quoted\" \\ tab\t");
  int64_t b = Add(a, "b");
  int64_t c = Add(root, "c");
  EXPECT_EQ(Run({"rename", FFile, std::to_string(c), "--caption", "c renamed"}).Status, 0);
  EXPECT_EQ(Run({"move", FFile, std::to_string(b), "--parent", std::to_string(c)}).Status, 0);

  TResult t = Run({"tree", FFile, "--json"});
  ASSERT_EQ(t.Status, 0) << t.Err;
  QJsonArray top = Json(t.Out).array();
  ASSERT_EQ(top.size(), 1);
  QJsonObject r = top[0].toObject();
  EXPECT_EQ(r["Name"].toString(), "n");
  QJsonArray kids = r["Children"].toArray();
  ASSERT_EQ(kids.size(), 2);
  EXPECT_EQ(kids[0].toObject()["ID"].toInteger(), a);
  EXPECT_EQ(kids[0].toObject()["Name"].toString(), QString::fromUtf8("Ärger \"quoted\" \\ tab\t"));
  EXPECT_TRUE(kids[0].toObject()["Children"].toArray().isEmpty());
  EXPECT_EQ(kids[1].toObject()["Name"].toString(), "c renamed");
  EXPECT_EQ(kids[1].toObject()["Children"].toArray()[0].toObject()["ID"].toInteger(), b);

  // Refusals: one line on stderr, non-zero status, nothing changed.
  struct {
    std::vector<std::string> Args;
    const char* Says;
  } refused[] = {
      {{"move", FFile, std::to_string(c), "--parent", std::to_string(b)}, "descendants"},
      {{"rm", FFile, "1"}, "Can not delete root element"},
      {{"rm", FFile, "999"}, "no item with ID 999"},
      {{"new", FFile}, "exists"},
      {{"cat", FFile, "x1"}, "not an item ID"},
      {{"tree", Path("missing.qbk")}, "File not found"},
      {{"detach", FFile, std::to_string(a)}, "no attached file"},
  };
  for (auto& x : refused) {
    TResult e = Run(x.Args);
    EXPECT_NE(e.Status, 0) << x.Args[0];
    EXPECT_NE(e.Err.find(x.Says), std::string::npos) << e.Err;
  }
  EXPECT_EQ(Run({"tree", FFile, "--json"}).Out, t.Out);

  EXPECT_EQ(Run({"rm", FFile, std::to_string(c)}).Status, 0);
  TResult after = Run({"tree", FFile});
  EXPECT_EQ(after.Out.find("c renamed"), std::string::npos);
  EXPECT_EQ(after.Out.find("\tb\n"), std::string::npos) << "the subtree went with it";
}

TEST_F(QBKTool, BodiesFromTextAndRVF) {
  ASSERT_EQ(Run({"new", FFile}).Status, 0);
  Write("body.txt", "first line\nzweite Zeile äö\n");
  int64_t text = Add(1, "text", {"--body-file", Path("body.txt")});
  TResult cat = Run({"cat", FFile, std::to_string(text)});
  EXPECT_EQ(cat.Out, "first line\nzweite Zeile äö\n");
  // The stored body is RVF; given back as RVF it is stored unchanged.
  ASSERT_EQ(Run({"cat", FFile, std::to_string(text), "--format", "rvf", "--output", Path("body.rvf")}).Status, 0);
  std::string rvf = Read("body.rvf");
  TRVDocument doc;
  ASSERT_NO_THROW(RVFLoad(rvf, doc));
  int64_t copy = Add(1, "copy", {"--body-file", Path("body.rvf")});
  EXPECT_EQ(Run({"cat", FFile, std::to_string(copy), "--format", "rvf"}).Out, rvf);
  EXPECT_EQ(Run({"cat", FFile, std::to_string(copy)}).Out, cat.Out);
  EXPECT_EQ(Run({"cat", FFile, std::to_string(copy), "--format", "html"}).Status, 2);
}

TEST_F(QBKTool, AttachmentsRoundTrip) {
  ASSERT_EQ(Run({"new", FFile}).Status, 0);
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += char((i * 31) % 251);
  Write("data.bin", bytes);
  int64_t id = Add(1, "with file");
  ASSERT_EQ(Run({"attach", FFile, std::to_string(id), Path("data.bin")}).Status, 0);
  EXPECT_EQ(Json(Run({"tree", FFile, "--json"}).Out).array()[0].toObject()["Children"].toArray()[0]
                .toObject()["AttachName"].toString(),
            "data.bin");
  // Saved under the stored base name in the current folder; an existing
  // file is kept unless --force.
  std::filesystem::remove(Path("data.bin"));
  TResult s = Run({"save-attachment", FFile, std::to_string(id)});
  ASSERT_EQ(s.Status, 0) << s.Err;
  EXPECT_EQ(Read("data.bin"), bytes);
  Write("data.bin", "mine");
  EXPECT_NE(Run({"save-attachment", FFile, std::to_string(id)}).Status, 0);
  EXPECT_EQ(Read("data.bin"), "mine");
  EXPECT_EQ(Run({"save-attachment", FFile, std::to_string(id), "--force"}).Status, 0);
  EXPECT_EQ(Read("data.bin"), bytes);
  EXPECT_EQ(Run({"save-attachment", FFile, std::to_string(id), "--output", Path("other.bin")}).Status, 0);
  EXPECT_EQ(Read("other.bin"), bytes);
  EXPECT_NE(Run({"attach", FFile, std::to_string(id), Path("no such file")}).Status, 0);
  EXPECT_EQ(Run({"detach", FFile, std::to_string(id)}).Status, 0);
  EXPECT_NE(Run({"save-attachment", FFile, std::to_string(id)}).Status, 0);
}

TEST_F(QBKTool, EncryptCompactAndDecrypt) {
  ASSERT_EQ(Run({"new", FFile}).Status, 0);
  for (int i = 0; i < 40; ++i) Add(1, "item " + std::to_string(i));
  Write("pw", "pass word\n");
  Write("wrong", "nope\n");
  TResult e = Run({"encrypt", FFile, "--new-password-file", Path("pw"), "--cipher", "twofish_256"});
  ASSERT_EQ(e.Status, 0) << e.Err;
  EXPECT_NE(Run({"tree", FFile}).Err.find("30445"), std::string::npos);
  EXPECT_NE(Run({"tree", FFile, "--password-file", Path("wrong")}).Status, 0);
  TResult t = Run({"tree", FFile, "--password-file", Path("pw")});
  ASSERT_EQ(t.Status, 0) << t.Err;
  EXPECT_NE(t.Out.find("item 39"), std::string::npos);
  for (int i = 2; i < 30; ++i) ASSERT_EQ(Run({"rm", FFile, std::to_string(i), "--password-file", Path("pw")}).Status, 0);
  TResult c = Run({"compact", FFile, "--password-file", Path("pw")});
  ASSERT_EQ(c.Status, 0) << c.Err;
  EXPECT_EQ(c.Out.rfind("Database size descreased by", 0), 0u) << c.Out;
  EXPECT_NE(Run({"encrypt", FFile, "--password-file", Path("pw")}).Status, 0) << "needs a new password or none";
  ASSERT_EQ(Run({"encrypt", FFile, "--no-password", "--password-file", Path("pw")}).Status, 0);
  TResult plain = Run({"tree", FFile});
  ASSERT_EQ(plain.Status, 0) << plain.Err;
  EXPECT_NE(plain.Out.find("item 39"), std::string::npos);
  EXPECT_EQ(plain.Out.find("item 2\n"), std::string::npos);
}
