// qbk run as a program on real files: every command, its errors, and its
// JSON read back with a real parser.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QBNoteTree.h"
#include "QBNotesFile.h"
#include "QBNotesTestSupport.h"
#include "QDBPlatform.h"
#include "RVFile.h"

namespace {

// Runs the built qbk program in a child process, once per command, and compares exit status,
// stdout and stderr with what is expected. Each test gets a temporary folder of its own from
// SetUp, creates a notes file in it with "new", and mostly changes it through further calls, so
// state passes from step to step only through the files. Status stays -1 when the program could
// not be started or did not exit normally. JSON output goes through Qt's parser; the exported HTML
// and RTF are also read by Python and pandoc where those are installed.
struct TResult {
  int Status = -1;
  std::string Out, Err;
};

// Reads until end of file, which comes only when no process holds the write end any more; the
// caller has to close its own copy first. Takes over aFd and closes it.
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
    // mkdtemp replaces the six X in the string itself, so FDir can be set only after the call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl;
    // The base name matters: the tree test expects the root item of the new file to be called "n".
    FFile = Path("n.qbk");
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed clean-up does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  std::string Path(const std::string& aName) const { return FDir + "/" + aName; }
  // Runs qbk without a shell; stderr is read after stdout, which is fine
  // for the small outputs here.
  TResult Run(std::vector<std::string> aArgs) {
    int out[2], err[2];
    TResult r;
    // Without pipes the result keeps Status -1, which no expectation of success accepts.
    if (pipe(out) != 0 || pipe(err) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      // The child works in the test's folder, so that a save-attachment without --output writes
      // there.
      if (chdir(FDir.c_str()) != 0) _exit(126);
      std::vector<char*> argv{const_cast<char*>(QBK_PROGRAM)};
      // The pointers refer to the strings of aArgs, which is taken by value and so stays alive and
      // writable until execv.
      for (auto& a : aArgs) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(QBK_PROGRAM, argv.data());
      // Reached only when execv failed. _exit leaves without flushing the buffers or running the
      // exit handlers copied from the test process.
      _exit(127);
    }
    // While the parent keeps these write ends open, ReadPipe would never see the end of the
    // output.
    close(out[1]);
    close(err[1]);
    r.Out = ReadPipe(out[0]);
    r.Err = ReadPipe(err[0]);
    int status = 0;
    // Waiting comes after reading: a child that fills a pipe blocks until someone reads, so
    // waiting first could hang.
    waitpid(pid, &status, 0);
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }
  void Write(const std::string& aName, const std::string& aBytes) {
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the next program run.
    std::ofstream(Path(aName), std::ios::binary | std::ios::trunc) << aBytes;
  }
  std::string Read(const std::string& aName) {
    // A file that cannot be opened gives an empty string, so a comparison with expected content
    // fails instead of throwing.
    std::ifstream in(Path(aName), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  QJsonDocument Json(const std::string& aText) {
    QJsonParseError e;
    QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(aText), &e);
    // EXPECT is used since ASSERT needs a function returning void. After a parse error the caller
    // goes on with a null document, and its own checks fail too.
    EXPECT_EQ(e.error, QJsonParseError::NoError) << aText;
    return d;
  }
  // Adds an item through the program and returns the ID read from its JSON, or -1 when there is
  // none. aMore is appended to the command line, for instance a --body-file. The caption and
  // parent are checked on the way, so each call also tests the JSON of "add".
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
  // The caption holds a quote, a backslash, a tab and a non-ASCII letter, which take different
  // paths through JsonString.
  int64_t a = Add(root, "Ärger \"quoted\" \\ tab\t");
  int64_t b = Add(a, "b");
  int64_t c = Add(root, "c");
  EXPECT_EQ(Run({"rename", FFile, std::to_string(c), "--caption", "c renamed"}).Status, 0);
  // From here the root holds a and c, and b is the child of c. The refusals below build on this: c
  // cannot go under b, its own descendant.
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
  // Comparing the complete JSON text with the one from before shows that none of the refused
  // commands changed the tree.
  EXPECT_EQ(Run({"tree", FFile, "--json"}).Out, t.Out);

  EXPECT_EQ(Run({"rm", FFile, std::to_string(c)}).Status, 0);
  TResult after = Run({"tree", FFile});
  EXPECT_EQ(after.Out.find("c renamed"), std::string::npos);
  // The tab and the line feed around the name match a whole name column, so a "b" inside another
  // name would not count.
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
  // The load throws for bytes that are not RVF, so this shows that the plain text was converted
  // when it was added.
  ASSERT_NO_THROW(RVFLoad(rvf, doc));
  int64_t copy = Add(1, "copy", {"--body-file", Path("body.rvf")});
  // Equal bytes show that a body that already is RVF is not wrapped or converted again.
  EXPECT_EQ(Run({"cat", FFile, std::to_string(copy), "--format", "rvf"}).Out, rvf);
  EXPECT_EQ(Run({"cat", FFile, std::to_string(copy)}).Out, cat.Out);
}

TEST_F(QBKTool, AttachmentsRoundTrip) {
  ASSERT_EQ(Run({"new", FFile}).Status, 0);
  std::string bytes;
  // As 251 is prime, the values run through all of 0 to 250 before repeating, zero bytes and line
  // ends included. A text conversion or a stop at a zero byte would show up.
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
  // Different content under the same name tells a kept file from a replaced one.
  Write("data.bin", "mine");
  EXPECT_NE(Run({"save-attachment", FFile, std::to_string(id)}).Status, 0);
  EXPECT_EQ(Read("data.bin"), "mine");
  EXPECT_EQ(Run({"save-attachment", FFile, std::to_string(id), "--force"}).Status, 0);
  EXPECT_EQ(Read("data.bin"), bytes);
  EXPECT_EQ(Run({"save-attachment", FFile, std::to_string(id), "--output", Path("other.bin")}).Status, 0);
  EXPECT_EQ(Read("other.bin"), bytes);
  EXPECT_NE(Run({"attach", FFile, std::to_string(id), Path("no such file")}).Status, 0);
  // The detach succeeds only if an attachment is still there, so the failed attach before it did
  // not remove the old one.
  EXPECT_EQ(Run({"detach", FFile, std::to_string(id)}).Status, 0);
  EXPECT_NE(Run({"save-attachment", FFile, std::to_string(id)}).Status, 0);
}

TEST_F(QBKTool, EncryptCompactAndDecrypt) {
  ASSERT_EQ(Run({"new", FFile}).Status, 0);
  // The root has ID 1, so "item 0" gets ID 2 and "item 39" gets ID 41.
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
  // IDs 2 to 29 are "item 0" to "item 27"; "item 28" to "item 39" stay for the checks further
  // down.
  for (int i = 2; i < 30; ++i) ASSERT_EQ(Run({"rm", FFile, std::to_string(i), "--password-file", Path("pw")}).Status, 0);
  TResult c = Run({"compact", FFile, "--password-file", Path("pw")});
  ASSERT_EQ(c.Status, 0) << c.Err;
  // rfind with position 0 matches only at the start of the text; the size after it is not checked.
  EXPECT_EQ(c.Out.rfind("Database size descreased by", 0), 0u) << c.Out;
  EXPECT_NE(Run({"encrypt", FFile, "--password-file", Path("pw")}).Status, 0) << "needs a new password or none";
  // The old password is needed to open the file, and the option then removes it. The next call has
  // to work without a password file.
  ASSERT_EQ(Run({"encrypt", FFile, "--no-password", "--password-file", Path("pw")}).Status, 0);
  TResult plain = Run({"tree", FFile});
  ASSERT_EQ(plain.Status, 0) << plain.Err;
  EXPECT_NE(plain.Out.find("item 39"), std::string::npos);
  // The line feed is part of the search, as "item 28" and "item 29" still exist and would match
  // without it.
  EXPECT_EQ(plain.Out.find("item 2\n"), std::string::npos);
}

TEST_F(QBKTool, TagsAndSearch) {
  ASSERT_EQ(Run({"new", FFile}).Status, 0);
  Write("body.txt", "Meeting notes about the Launch plan\nsecond line\n");
  int64_t a = Add(1, "a & <b>", {"--body-file", Path("body.txt")});
  int64_t b = Add(1, "O'Brien");
  // The item b gets both tags and a only one, so the listing below must show two items under the
  // shared tag.
  for (auto [id, tag] : {std::pair{a, "work & play"}, {b, "work & play"}, {b, "home"}})
    ASSERT_EQ(Run({"tag", FFile, std::to_string(id), tag}).Status, 0);
  EXPECT_EQ(Run({"tag", FFile, std::to_string(b), "home"}).Status, 0);  // already there: said, not an error

  TResult t = Run({"tags", FFile, "--json"});
  ASSERT_EQ(t.Status, 0) << t.Err;
  QJsonArray tags = Json(t.Out).array();
  ASSERT_EQ(tags.size(), 2);
  // "home" comes first although it was given last, so the list does not follow the order of
  // tagging.
  EXPECT_EQ(tags[0].toObject()["Name"].toString(), "home");
  QJsonArray work = tags[1].toObject()["Items"].toArray();
  ASSERT_EQ(work.size(), 2);
  // Here too the order is not that of creation or tagging, in both of which a came first.
  EXPECT_EQ(work[0].toObject()["Name"].toString(), "O'Brien");
  EXPECT_EQ(work[1].toObject()["Name"].toString(), "a & <b>");

  ASSERT_EQ(Run({"untag", FFile, std::to_string(b), "work & play"}).Status, 0);
  struct {
    std::vector<std::string> Args;
    // Status 1 stands for a refusal by the notes file or its content, 2 for a wrongly built
    // command line.
    int Status;
    const char* Says;
  } refused[] = {
      {{"untag", FFile, std::to_string(b), "work & play"}, 1, "no tag"},
      {{"tag", FFile, std::to_string(a), "   "}, 1, "needs a name"},
      {{"tag", FFile, "999", "x"}, 1, "no item with ID 999"},
      {{"tag", FFile, "1"}, 2, "wrong number"},
      {{"search", FFile, "x", "--exact"}, 2, "--captions"},
  };
  for (const auto& r : refused) {
    TResult res = Run(r.Args);
    EXPECT_EQ(res.Status, r.Status) << r.Args[0];
    EXPECT_NE(res.Err.find(r.Says), std::string::npos) << res.Err;
  }

  // Other case and a cut-off last word: the search finds "Launch pl" inside the body.
  TResult s = Run({"search", FFile, "LAUNCH PL", "--json"});
  ASSERT_EQ(s.Status, 0) << s.Err;
  QJsonArray hits = Json(s.Out).array();
  ASSERT_EQ(hits.size(), 1);
  EXPECT_EQ(hits[0].toObject()["ID"].toInteger(), a);
  // The quote character and the match in the middle of the caption are the point here; the case
  // differs again.
  s = Run({"search", FFile, "'b", "--captions"});
  EXPECT_EQ(s.Out, std::to_string(b) + "\tO'Brien\n");
  // With --exact the full caption is given, and its case still does not matter.
  EXPECT_EQ(Run({"search", FFile, "o'brien", "--captions", "--exact"}).Out, std::to_string(b) + "\tO'Brien\n");
  EXPECT_EQ(Run({"search", FFile, "nothing here"}).Out, "");
}

namespace {

// A 2 by 2 PNG picture.
const std::string kPNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02\x00"
    "\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xc0\x00\xc2\x20\xe2\x3f\x00"
    "\x1a\xf3\x03\xfd\x42\x27\x4b\xb0\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    74);

// Styles: 0 the editor's normal text, then bold and a link.
TRVDocument FormattedNote() {
  TRVDocument doc;
  TFontInfo bold;
  bold.Style.Include(fsBold);
  // Text style 0 exists already, so this one gets number 1 and the link below number 2. The items
  // refer to styles by these numbers, so the order of the calls matters.
  doc.Style.TextStyles.push_back(bold);
  TFontInfo link;
  link.Jump = true;
  link.Style.Include(fsUnderline);
  doc.Style.TextStyles.push_back(link);
  doc.Items.push_back(TRVItem::MakeText(u"Caf\u00e9 <menu> & ", 0, 0, true));
  // The last argument is false, so the run continues the paragraph of the item before it. The text
  // export gives "Café <menu> & bold" as one line.
  doc.Items.push_back(TRVItem::MakeText(u"bold", 1, 0, false));
  TRVItem a = TRVItem::MakeText(u"the site", 2, 0, true);
  // The link target contains an ampersand, which HTML has to escape and a reader has to turn back.
  a.Tag = u"https://example.org/?a=1&b=2";
  doc.Items.push_back(std::move(a));
  TRVItem pic;
  pic.StyleNo = rvsPicture;
  pic.PictureClass = "TdxPNGImage";
  pic.PictureData = kPNG;
  doc.Items.push_back(std::move(pic));
  doc.Items.push_back(TRVItem::MakeText(u"\u0416\u20ac last", 0, 0, true));
  return doc;
}

// Runs a command line, giving its standard output; empty when it failed.
std::string Capture(const std::string& aCommand) {
  FILE* p = ::popen(aCommand.c_str(), "r");
  if (!p) return "";
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // Output of a command that ended with an error is dropped, so a partial result cannot satisfy a
  // check.
  return ::pclose(p) == 0 ? out : "";
}

}  // namespace

TEST_F(QBKTool, CatInTheExportFormats) {
  ASSERT_EQ(Run({"new", FFile}).Status, 0);
  const std::string rvf = RVFSave(FormattedNote());
  Write("note.rvf", rvf);
  const std::string id = std::to_string(Add(1, "Menu & more", {"--body-file", Path("note.rvf")}));

  // rvf: the stored body, byte for byte, to stdout and to a file.
  EXPECT_EQ(Run({"cat", FFile, id, "--format", "rvf"}).Out, rvf);
  ASSERT_EQ(Run({"cat", FFile, id, "--format", "rvf", "--output", Path("out.rvf")}).Status, 0);
  EXPECT_EQ(Read("out.rvf"), rvf);

  // text: UTF-8, one line per paragraph; the picture's paragraph has no
  // text.
  const std::string text = "Caf\xc3\xa9 <menu> & bold\nthe site\n\n\xd0\x96\xe2\x82\xac last\n";
  EXPECT_EQ(Run({"cat", FFile, id}).Out, text);
  EXPECT_EQ(Run({"cat", FFile, id, "--format", "text"}).Out, text);
  ASSERT_EQ(Run({"cat", FFile, id, "--format", "text", "--output", Path("out.txt")}).Status, 0);
  EXPECT_EQ(Read("out.txt"), text);

  // html to a file: the page with its picture beside it, as Python's own
  // HTML parser reads it.
  std::filesystem::create_directory(Path("page"));
  TResult html = Run({"cat", FFile, id, "--format", "html", "--output", Path("page/note.html")});
  ASSERT_EQ(html.Status, 0) << html.Err;
  EXPECT_EQ(Read("page/img1.png"), kPNG);
  // The outline check is skipped where Python is missing; the checks on the page text below run
  // regardless.
  if (std::system("python3 -c 'import html.parser' >/dev/null 2>&1") == 0) {
    const std::string outline = Capture("python3 '" QB_HTML_OUTLINE "' '" + Path("page/note.html") + "'");
    EXPECT_NE(outline.find("p: Caf\xc3\xa9 <menu> & bold\n"), std::string::npos) << outline;
    EXPECT_NE(outline.find("a https://example.org/?a=1&b=2: the site\n"), std::string::npos) << outline;
    EXPECT_NE(outline.find("img img1.png"), std::string::npos) << outline;
    EXPECT_NE(outline.find("\xd0\x96\xe2\x82\xac last"), std::string::npos) << outline;
  }
  // The page's style sheet makes the bold run bold.
  const std::string written = Read("page/note.html");
  // The match starts at the quote that closes the class attribute of the bold run.
  const size_t boldRun = written.find("\">bold</span>");
  ASSERT_NE(boldRun, std::string::npos) << written;
  // Takes the text between the quote before boldRun and boldRun itself: for class="x">bold</span>
  // that is x. The search starts at boldRun - 1 so that it does not find the closing quote again.
  const std::string boldClass = written.substr(written.rfind('"', boldRun - 1) + 1, boldRun - written.rfind('"', boldRun - 1) - 1);
  const size_t rule = written.find("span." + boldClass + " {");
  ASSERT_NE(rule, std::string::npos) << written;
  // The search is limited to the text before the rule's closing brace, so a bold setting in a
  // later rule does not count.
  EXPECT_NE(written.substr(rule, written.find('}', rule) - rule).find("font-weight: bold"), std::string::npos) << written;
  // To stdout the same page; its picture is only mentioned.
  TResult page = Run({"cat", FFile, id, "--format", "html"});
  ASSERT_EQ(page.Status, 0);
  EXPECT_EQ(page.Out, Read("page/note.html"));
  EXPECT_NE(page.Err.find("1 picture(s) not written"), std::string::npos) << page.Err;
  EXPECT_NE(page.Out.find("<title>Menu &amp; more</title>"), std::string::npos);

  // rtf: the same bytes either way, read back by pandoc.
  ASSERT_EQ(Run({"cat", FFile, id, "--format", "rtf", "--output", Path("note.rtf")}).Status, 0);
  EXPECT_EQ(Run({"cat", FFile, id, "--format", "rtf"}).Out, Read("note.rtf"));
  if (std::system("pandoc --version >/dev/null 2>&1") == 0) {
    const std::string native =
        Capture("pandoc -f rtf -t native --extract-media='" + Path("media") + "' '" + Path("note.rtf") + "'");
    ASSERT_FALSE(native.empty());
    // Pandoc's native output writes non-ASCII characters as decimal escapes: 233 is é, and 1046
    // and 8364 below are Ж and €.
    EXPECT_NE(native.find("Str \"Caf\\233\""), std::string::npos) << native;
    EXPECT_NE(native.find("Strong [ Str \"bold\" ]"), std::string::npos) << native;
    EXPECT_NE(native.find("\"https://example.org/?a=1&b=2\""), std::string::npos) << native;
    EXPECT_NE(native.find("Image"), std::string::npos) << native;
    EXPECT_NE(native.find("Str \"\\1046\\8364\""), std::string::npos) << native;
  }

  // Refusals change nothing.
  EXPECT_EQ(Run({"cat", FFile, id, "--format", "pdf"}).Status, 2);
  TResult bad = Run({"cat", FFile, id, "--format", "html", "--output", Path("no/such/dir/x.html")});
  EXPECT_EQ(bad.Status, 1);
  EXPECT_NE(bad.Err.find("cannot write"), std::string::npos) << bad.Err;
}

TEST_F(QBKTool, CatOfABodyThatIsNotRVF) {
  ASSERT_EQ(Run({"new", FFile}).Status, 0);
  const int64_t id = Add(1, "broken");
  const std::string stored = "not a note body \x01\x02";
  {
    // The raw bytes go in through the library, in a block of its own, so that the file is closed
    // and the objects are gone before the program opens it.
    TQBNotesFile file;
    file.Open(FFile);
    TQBNoteTree tree(file);
    tree.Load();
    QBTest::StoreRawBody(file, tree, id, stored);
    file.Close();
  }
  EXPECT_EQ(Run({"cat", FFile, std::to_string(id), "--format", "rvf"}).Out, stored);
  // The other formats give what the program shows, and say why it is
  // read-only.
  for (const char* format : {"text", "html", "rtf"}) {
    TResult r = Run({"cat", FFile, std::to_string(id), "--format", format});
    EXPECT_EQ(r.Status, 0) << format;
    EXPECT_NE(r.Out.find("not a note body"), std::string::npos) << format << ": " << r.Out;
    // Status 0 together with text on stderr: the notice accompanies the output and is not an
    // error.
    EXPECT_FALSE(r.Err.empty()) << format;
  }
}
