// Runs the rvf program on files on disk, as a user would.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "RVFile.h"

namespace {

namespace fs = std::filesystem;

// Exit stays -1 when the program was ended by a signal, which the tests can tell from its own exit
// codes.
struct TRun {
  int Exit = -1;
  std::string Out, Err;
};

// Gives a test a folder of its own, in which input files, exported files and the captured output
// of the tool live. A test writes its input with Write, starts the tool through Run and examines
// the results with Read.
class RVFTool : public ::testing::Test {
protected:
  void SetUp() override {
    // The test's name in the path keeps tests apart. The folder is removed first because a run
    // that was broken off never reached TearDown.
    FDir = fs::temp_directory_path() / ("rvf-tool-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }

  fs::path Write(const std::string& aName, const std::string& aBytes) {
    const fs::path p = FDir / aName;
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the tool is started.
    std::ofstream(p, std::ios::binary) << aBytes;
    return p;
  }

  // A missing file reads as an empty string, so comparing it with expected contents fails the test
  // without an exception.
  static std::string Read(const fs::path& aPath) {
    std::ifstream f(aPath, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // Goes through the shell, so aArgs is split there and paths in it must be wrapped with Q. The
  // next run overwrites stdout and stderr, which is why both are read into the result at once.
  TRun Run(const std::string& aArgs) {
    const fs::path out = FDir / "stdout", err = FDir / "stderr";
    const std::string cmd = std::string("'") + RVF_TOOL + "' " + aArgs + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(cmd.c_str());
    TRun r;
    r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.Out = Read(out);
    r.Err = Read(err);
    return r;
  }

  // Single quotes keep spaces and shell characters in the path intact; the path must not hold a
  // single quote itself.
  std::string Q(const fs::path& aPath) { return "'" + aPath.string() + "'"; }

  fs::path FDir;
};

// Builds a note with plain text, a link and a picture, and returns it as RVF bytes. The link style
// is appended and used below as style 1, so a new document must already hold a style 0.
std::string Note() {
  TRVDocument doc;
  TFontInfo link;
  link.StyleName = u"Link";
  link.Jump = true;
  doc.Style.TextStyles.push_back(link);
  doc.Items.push_back(TRVItem::MakeText(u"Hello <world>", 0, 0, true));
  TRVItem a = TRVItem::MakeText(u"site", 1, 0, true);
  a.Tag = u"http://example.org/";
  doc.Items.push_back(std::move(a));
  TRVItem pic;
  pic.StyleNo = rvsPicture;
  pic.PictureClass = "TGIFImage";
  pic.PictureData = "GIF89a...";
  doc.Items.push_back(std::move(pic));
  return RVFSave(doc);
}

}  // namespace

TEST_F(RVFTool, TextDumpAndRoundtripOfAValidDocument) {
  const fs::path in = Write("note.rvf", Note());
  TRun r = Run("text " + Q(in));
  EXPECT_EQ(r.Exit, 0) << r.Err;
  // The last line feed is the one the text command adds; the one before it belongs to the
  // document's text.
  EXPECT_EQ(r.Out, "Hello <world>\nsite\n\n");
  r = Run("dump " + Q(in));
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("version: 1.3, binary mode"), std::string::npos);
  // The header has eight characters, and the size of ten also counts two bytes after them.
  EXPECT_NE(r.Out.find("  @0 10 bytes: \"-8 1 3 1\"\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find(" bytes: \"-9 2 0 0 2 0 1\"\n"), std::string::npos);
  EXPECT_NE(r.Out.find("StyleName = \"Link\""), std::string::npos);
  EXPECT_NE(r.Out.find("tag \"http://example.org/\""), std::string::npos);
  EXPECT_NE(r.Out.find("class TGIFImage, 9 bytes"), std::string::npos);
  r = Run("roundtrip " + Q(in) + " " + Q(FDir / "back.rvf"));
  EXPECT_EQ(r.Exit, 0) << r.Err;
  // Equal byte for byte only if loading loses nothing and the roundtrip command takes over the
  // save options of the input.
  EXPECT_EQ(Read(FDir / "back.rvf"), Read(in));
}

TEST_F(RVFTool, HtmlWritesThePageAndItsPicturesIntoOutdir) {
  const fs::path in = Write("note.rvf", Note());
  const TRun r = Run("html " + Q(in) + " " + Q(FDir / "site"));
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_TRUE(fs::exists(FDir / "site" / "note.html"));
  EXPECT_EQ(Read(FDir / "site" / "img1.gif"), "GIF89a...");
  const std::string html = Read(FDir / "site" / "note.html");
  EXPECT_NE(html.find("Hello &lt;world&gt;"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"http://example.org/\">"), std::string::npos);
  EXPECT_NE(html.find("<style"), std::string::npos);
  ASSERT_EQ(Run("--no-css html " + Q(in) + " " + Q(FDir / "plain")).Exit, 0);
  EXPECT_EQ(Read(FDir / "plain" / "note.html").find("<style"), std::string::npos);
}

TEST_F(RVFTool, RichTextAndTextFilesOfANote) {
  const fs::path in = Write("note.rvf", Note());
  TRun r = Run("rtf " + Q(in) + " " + Q(FDir / "note.rtf"));
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const std::string rtf = Read(FDir / "note.rtf");
  // rfind with position 0 can match at the start alone, so this checks how the file begins.
  EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
  EXPECT_NE(rtf.find("Hello <world>"), std::string::npos);
  EXPECT_NE(rtf.find("HYPERLINK \"http://example.org/\""), std::string::npos);
  ASSERT_EQ(Run("ansi " + Q(in) + " " + Q(FDir / "a.txt")).Exit, 0);
  // Unlike the text command, the export adds no line feed of its own; the line ends here are all
  // CR LF.
  EXPECT_EQ(Read(FDir / "a.txt"), "Hello <world>\r\nsite\r\n\r\n");
  ASSERT_EQ(Run("unicode " + Q(in) + " " + Q(FDir / "u.txt")).Exit, 0);
  // The length is given because the literal contains zero bytes, which would otherwise end it
  // early. The six bytes are the UTF-16LE byte order mark, then "H" and "e".
  EXPECT_EQ(Read(FDir / "u.txt").substr(0, 6), std::string("\xFF\xFEH\0e\0", 6));
  r = Run("rtf " + Q(in));
  EXPECT_NE(r.Exit, 0);
  EXPECT_NE(r.Err.find("wrong number of arguments"), std::string::npos);
}

TEST_F(RVFTool, NonRVFInputFailsWithOneLineUnlessFallbackIsAsked) {
  // Byte 0x80 is the euro sign in Windows-1252. It must come out as the UTF-8 bytes E2 82 AC,
  // which shows that the fallback converts the text and does not copy it.
  const fs::path plain = Write("plain.txt", "just text\r\nsecond line \x80");
  const fs::path rtf = Write("note.rtf", "{\\rtf1\\ansi Bold \\b move\\b0\\par next}");
  const fs::path cut = Write("cut.rvf", Note().substr(0, 200));
  for (const fs::path& p : {plain, rtf, cut}) {
    const TRun r = Run("text " + Q(p));
    EXPECT_NE(r.Exit, 0) << p;
    EXPECT_TRUE(r.Out.empty()) << p;
    EXPECT_EQ(r.Err.rfind("rvf: " + p.string() + ": Invalid RVF format (", 0), 0u) << r.Err;
    // The first line feed must be the last character, so there is exactly one line. Empty output
    // would pass here, since size() - 1 wraps round to npos, but the check above rules that out.
    EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
  }
  TRun r = Run("--fallback text " + Q(plain));
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "just text\nsecond line \xE2\x82\xAC\n");
  // The option stands after the command here and before it above, as both orders are accepted.
  r = Run("text --fallback " + Q(rtf));
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "Bold move\nnext\n");
  r = Run("--fallback dump " + Q(rtf));
  EXPECT_NE(r.Out.find("source: RTF (text only)"), std::string::npos);
  // A fallback document written back is RVF.
  ASSERT_EQ(Run("--fallback roundtrip " + Q(plain) + " " + Q(FDir / "plain.rvf")).Exit, 0);
  // Read without --fallback, so it succeeds only if the file written is real RVF.
  EXPECT_EQ(Run("text " + Q(FDir / "plain.rvf")).Out, "just text\nsecond line \xE2\x82\xAC\n");
}

// Covers errors found while parsing the arguments and one found when opening the file. They take
// different handlers in main, yet both must give a non-zero exit and a single line.
TEST_F(RVFTool, UsageErrorsAndMissingFiles) {
  struct Case { std::string Args; const char* Text; };
  const Case cases[] = {{"", "no command"},
                        {"frob x", "unknown command frob"},
                        {"text", "wrong number of arguments"},
                        {"--bogus text x", "unknown option --bogus"},
                        {"text " + Q(FDir / "missing.rvf"), "cannot open file"}};
  for (const Case& c : cases) {
    const TRun r = Run(c.Args);
    EXPECT_NE(r.Exit, 0) << c.Args;
    EXPECT_NE(r.Err.find(c.Text), std::string::npos) << c.Args << ": " << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
  }
}
