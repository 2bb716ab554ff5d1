// qbk: notes files from the command line, through the same core as the
// desktop program.
//
//   qbk new FILE [--force]
//   qbk tree FILE [--json]
//   qbk add FILE --parent ID --caption TEXT [--body-file F] [--json]
//   qbk cat FILE ID [--format text|html|rtf|rvf] [--output F]
//   qbk rename FILE ID --caption TEXT
//   qbk move FILE ID --parent ID
//   qbk rm FILE ID
//   qbk attach FILE ID PATH
//   qbk detach FILE ID
//   qbk save-attachment FILE ID [--output PATH] [--force]
//   qbk encrypt FILE (--new-password-file F [--cipher NAME] | --no-password)
//   qbk compact FILE
//   qbk tags, tag, untag, search: see QBKTagCommands.h
//
// An encrypted file is opened with --password-file F (a file holding the
// password as UTF-8; one trailing line end is dropped; "-" reads standard
// input). Passwords are never taken from the command line, where other
// users of the machine can read them. Errors go to stderr as one line and
// the exit status is 1 (2 for a usage error).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QBAttachments.h"
#include "QBFileUtils.h"
#include "QBKTagCommands.h"
#include "QBLangTexts.h"
#include "QBNoteBody.h"
#include "QBNoteTree.h"
#include "QBNotesFile.h"
#include "QDBPlatform.h"
#include "QDBSecurity.h"
#include "RVExport.h"
#include "RVFile.h"
#include "RVRTF.h"

namespace {

// Turns a command line into one operation on a notes file. main hands the words to Parse, and Run
// picks the branch for the command; new and compact work from the file name alone, while the
// others open the file and load a TQBNoteTree first. UsePasswordFile has to run before the file is
// opened or compacted, because it installs the callback that supplies the password. Results go to
// stdout or to --output. Failures travel up as exceptions: EUsage ends in main with the usage text
// and status 2, other standard exceptions with one line and status 1.
class EUsage : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// UsageText looks for the word "options:" in this text to place the tag command lines before it,
// so that word has to stay, and must not occur earlier.
const char* const kUsage =
    "usage: qbk COMMAND FILE ...\n"
    "  new FILE [--force]                       create a notes file\n"
    "  tree FILE [--json]                       print the note tree\n"
    "  add FILE --parent ID --caption TEXT [--body-file F] [--json]\n"
    "  cat FILE ID [--format text|html|rtf|rvf] [--output F]\n"
    "                                           (html: pictures as img files beside F)\n"
    "  rename FILE ID --caption TEXT\n"
    "  move FILE ID --parent ID                 (-1: top level)\n"
    "  rm FILE ID                               delete an item and its subtree\n"
    "  attach FILE ID PATH\n"
    "  detach FILE ID\n"
    "  save-attachment FILE ID [--output PATH] [--force]\n"
    "  encrypt FILE --new-password-file F [--cipher NAME] | --no-password\n"
    "  compact FILE\n"
    "options: --password-file F opens an encrypted file\n";

// The split command line. Positional[0] is the command and Positional[1] the file, so a command's
// own arguments start at index 2. An option given twice keeps its last value.
struct TArgs {
  std::vector<std::string> Positional;
  std::map<std::string, std::string> Values;
  std::set<std::string> Flags;
  bool Has(const std::string& aName) const { return Values.count(aName) || Flags.count(aName); }
  // Serves as the check for required options too: a missing one becomes a usage error here, so
  // callers with an optional one test Values.count first.
  const std::string& Value(const std::string& aName) const {
    auto it = Values.find(aName);
    if (it == Values.end()) throw EUsage("missing " + aName);
    return it->second;
  }
};

// Membership here makes Parse take the following word as the value. A new option has to be entered
// in this set or in kFlagOptions, or Parse refuses it, and that includes the options of the tag
// commands.
const std::set<std::string> kValueOptions = {"--parent",  "--caption",           "--body-file",     "--format",
                                             "--output",  "--password-file",     "--new-password-file",
                                             "--cipher"};
const std::set<std::string> kFlagOptions = {"--json", "--force", "--no-password", "--captions", "--exact"};

TArgs Parse(int argc, char** argv) {
  TArgs a;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    // The size test leaves a bare "--" as a positional word. Words with a single dash, such as
    // "-1", are positional as well.
    if (s.size() > 2 && s.compare(0, 2, "--") == 0) {
      if (kValueOptions.count(s)) {
        if (i + 1 >= argc) throw EUsage(s + " needs a value");
        // The next word is taken whatever it looks like, which is how "--parent -1" and
        // "--password-file -" work.
        a.Values[s] = argv[++i];
      } else if (kFlagOptions.count(s)) {
        a.Flags.insert(s);
      } else {
        throw EUsage("unknown option " + s);
      }
    } else {
      a.Positional.push_back(s);
    }
  }
  return a;
}

// Accepts a number only when it fills the whole word: for "12x" stoll stops after 2 of 3
// characters, so the word is refused. Empty and overflowing text makes stoll throw and ends in the
// same EUsage. Negative numbers pass, since -1 stands for the top level.
int64_t ParseID(const std::string& aText) {
  size_t used = 0;
  long long v = 0;
  try {
    v = std::stoll(aText, &used);
  } catch (...) {
    used = 0;
  }
  if (used == 0 || used != aText.size()) throw EUsage("'" + aText + "' is not an item ID");
  return v;
}

std::string ReadAll(const std::string& aPath) {
  if (aPath == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
  std::ifstream in(aPath, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read '" + aPath + "'");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ReadPasswordFile(const std::string& aPath) {
  std::string p = ReadAll(aPath);
  // The line feed goes first so that a carriage return before it becomes the last character:
  // "pw\r\n" gives "pw". With "pw\n\n" one line feed stays in the password.
  if (!p.empty() && p.back() == '\n') p.pop_back();
  if (!p.empty() && p.back() == '\r') p.pop_back();
  return p;
}

void WriteOut(const std::string& aBytes, const TArgs& aArgs) {
  if (aArgs.Values.count("--output")) {
    std::ofstream out(aArgs.Value("--output"), std::ios::binary | std::ios::trunc);
    out << aBytes;
    // The flush brings out write errors while the stream can still be tested. A failed open also
    // leaves the stream in a failed state, so the one check below covers opening, writing and
    // flushing.
    out.flush();
    if (!out) throw std::runtime_error("cannot write '" + aArgs.Value("--output") + "'");
  } else {
    std::cout << aBytes;
  }
}

std::string JsonString(const std::string& aUtf8) {
  std::string out = "\"";
  // The bytes are taken as unsigned so that those of multi-byte UTF-8 characters, 0x80 and up, do
  // not compare as below 0x20. They are copied unchanged.
  for (unsigned char c : aUtf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

// Builds the object by recursion through the whole subtree. Without aWithChildren the "Children"
// key is left out altogether, while a leaf printed with it has an empty array. A missing colour or
// attachment is null, not an empty string.
std::string ItemJson(const TQBNoteTree& aTree, int64_t aID, bool aWithChildren) {
  const TQBTreeItem& item = aTree.Item(aID);
  std::string out = "{\"ID\":" + std::to_string(item.ID) + ",\"ParentID\":" + std::to_string(item.ParentID) +
                    ",\"Name\":" + JsonString(QDBWideToUtf8(item.Name)) + ",\"FontColor\":" +
                    (item.FontColor ? JsonString(*item.FontColor) : "null") +
                    ",\"IconIndex\":" + std::to_string(item.IconIndex) + ",\"AttachName\":" +
                    (item.AttachName ? JsonString(QDBWideToUtf8(*item.AttachName)) : "null");
  if (aWithChildren) {
    out += ",\"Children\":[";
    bool first = true;
    for (int64_t c : aTree.Children(aID)) {
      out += (first ? "" : ",") + ItemJson(aTree, c, true);
      first = false;
    }
    out += "]";
  }
  return out + "}";
}

// Prints the item before its children, one line each: two spaces per level, the ID, a tab and the
// name, then a tab and the attachment name in brackets if there is one. An item at depth 2 starts
// after 4 spaces.
void PrintTree(const TQBNoteTree& aTree, int64_t aID, int aDepth) {
  const TQBTreeItem& item = aTree.Item(aID);
  std::cout << std::string(size_t(aDepth) * 2, ' ') << item.ID << '\t' << QDBWideToUtf8(item.Name);
  if (item.AttachName) std::cout << "\t[" << QDBWideToUtf8(*item.AttachName) << ']';
  std::cout << '\n';
  for (int64_t c : aTree.Children(aID)) PrintTree(aTree, c, aDepth + 1);
}

// "cat" in the formats of "Export Item...", through the same exporters:
// to F (HTML with its pictures beside it) or to standard output, where a
// page's pictures have no place and are only counted.
void CatExport(const TRVDocument& aDoc, const std::string& aFormat, const std::u16string& aTitle, const TArgs& aArgs) {
  const bool toFile = aArgs.Values.count("--output") > 0;
  if (aFormat == "text") {
    // UTF-8 with line feeds; an empty note is empty output.
    std::string text = RVMakeTextFile(aDoc, teUTF8);
    // A note without text comes out of the exporter as a single line feed.
    if (text == "\n") text.clear();
    WriteOut(text, aArgs);
  } else if (aFormat == "rtf") {
    if (toFile) RVExportItem(aDoc, aArgs.Value("--output"), efRichText, aTitle);
    else WriteOut(RVMakeRTF(aDoc), aArgs);
  } else if (toFile) {
    RVExportItem(aDoc, aArgs.Value("--output"), efHTMLStyleSheet, aTitle);
  } else {
    TRVHTMLOptions options;
    options.Title = aTitle;
    const TRVHTMLResult page = RVMakeHTML(aDoc, options);
    WriteOut(page.HTML, aArgs);
    // The hint goes to stderr so that stdout holds nothing but the page and can be redirected.
    if (!page.Files.empty())
      std::cerr << "qbk: " << page.Files.size() << " picture(s) not written; give --output to write them beside the page\n";
  }
}

// aCount includes the command and the file, so "cat FILE ID" needs 3. Positional must not be
// empty, as the message reads its first word; Run makes sure of that beforehand.
void NeedPositional(const TArgs& aArgs, size_t aCount) {
  if (aArgs.Positional.size() != aCount) throw EUsage("wrong number of arguments for " + aArgs.Positional[0]);
}

// Answers the file's password question once, with --password-file; a
// second question means the password was wrong.
void UsePasswordFile(TQBNotesFile& aFile, const TArgs& aArgs) {
  std::string password = aArgs.Values.count("--password-file") ? ReadPasswordFile(aArgs.Value("--password-file")) : "";
  // The lambda owns a copy of the password and its own asked flag, as it is called after this
  // function has returned. Without a password it declines the first question too.
  aFile.OnPassword = [password, asked = false](std::string& aPassword) mutable {
    if (asked || password.empty()) return false;
    asked = true;
    aPassword = password;
    return true;
  };
}

std::string UsageText() {
  std::string usage = kUsage;
  usage.insert(usage.find("options:"), kTagCommandsUsage);
  return usage;
}

bool RunTags(const TArgs& a, TQBNotesFile& aFile, TQBNoteTree& aTree) {
  try {
    // The values follow the field order of TQBKTagCommand. An EUsage thrown by ParseID is a
    // runtime_error, so it passes the handler below untouched.
    return RunTagCommand({a.Positional, a.Has("--json"), a.Has("--captions"), a.Has("--exact"), &JsonString, &ParseID}, aFile,
                         aTree);
  } catch (const std::invalid_argument& e) {
    throw EUsage(e.what());
  }
}

int Run(const TArgs& a) {
  if (a.Positional.size() < 2) throw EUsage("missing command or file");
  const std::string& cmd = a.Positional[0];
  const std::string& fileName = a.Positional[1];
  TQBNotesFile file;
  // Handled before any password or open step, since the file need not exist yet.
  if (cmd == "new") {
    NeedPositional(a, 2);
    if (FileExists(fileName) && !a.Has("--force"))
      throw std::runtime_error("'" + fileName + "' exists (give --force to replace its notes)");
    file.New(fileName);
    file.Close();
    return 0;
  }
  // Compact gets the file name and does the work on a file that Run has not opened, but it may
  // need the password, so the callback is set first.
  if (cmd == "compact") {
    NeedPositional(a, 2);
    UsePasswordFile(file, a);
    TQBNotesFile::TCompactResult r = file.Compact(fileName);
    std::cout << EnglishText("DatabaseSizeDescreased") << FormatFileSize(r.Decrease()) << '\n';
    return 0;
  }
  UsePasswordFile(file, a);
  file.Open(fileName);
  TQBNoteTree tree(file);
  tree.Load();
  // Turns a positional argument into the ID of an item that exists, so the branches below can use
  // the result without a check of their own. Call NeedPositional first: at() would otherwise throw
  // an out_of_range without a usable message.
  auto item = [&](size_t aIndex) {
    int64_t id = ParseID(a.Positional.at(aIndex));
    if (!tree.Contains(id)) throw std::runtime_error("no item with ID " + std::to_string(id));
    return id;
  };
  if (cmd == "tree") {
    NeedPositional(a, 2);
    if (a.Has("--json")) {
      std::cout << "[";
      bool first = true;
      for (int64_t id : tree.Children(-1)) {
        std::cout << (first ? "" : ",") << ItemJson(tree, id, true);
        first = false;
      }
      std::cout << "]\n";
    } else {
      for (int64_t id : tree.Children(-1)) PrintTree(tree, id, 0);
    }
  } else if (cmd == "add") {
    NeedPositional(a, 2);
    int64_t parent = ParseID(a.Value("--parent"));
    if (parent != -1 && !tree.Contains(parent)) throw std::runtime_error("no item with ID " + std::to_string(parent));
    std::string body;
    // The body is read before the item is added, so an unreadable body file leaves no empty note
    // behind.
    if (a.Values.count("--body-file")) body = QBBodyFromFileBytes(ReadAll(a.Value("--body-file")));
    int64_t id = tree.Add(parent, QDBUtf8ToWide(a.Value("--caption")));
    // Without a body, or with an empty one, the new record is left as Add made it.
    if (!body.empty()) {
      TQDBTable& t = file.InfoTreeTable();
      tree.Select(id);
      t.Edit();
      {
        // The inner block destroys the blob stream before Post is called.
        auto s = t.CreateBlobStream(t.FieldByName("Info"), bmWrite);
        s->Write(body.data(), int64_t(body.size()));
      }
      t.Post();
    }
    if (a.Has("--json")) std::cout << ItemJson(tree, id, false) << '\n';
    else std::cout << id << '\n';
  } else if (cmd == "cat") {
    NeedPositional(a, 3);
    int64_t id = item(2);
    std::string format = a.Values.count("--format") ? a.Value("--format") : "text";
    TQBNoteBody body(file);
    body.Load(id);
    if (format == "rvf") {
      // The stored bytes as they are, also when they do not read as RVF.
      TQDBTable& t = file.InfoTreeTable();
      // Nothing is selected here: the field is read from the record that body.Load(id) left
      // current, so the load has to come first for this format too.
      TQDBField& f = t.FieldByName("Info");
      std::string bytes;
      if (!f.IsNull()) {
        auto s = t.CreateBlobStream(f, bmRead);
        bytes.resize(size_t(s->GetSize()));
        if (!bytes.empty()) s->Read(bytes.data(), int64_t(bytes.size()));
      }
      WriteOut(bytes, a);
    } else if (format == "text" || format == "html" || format == "rtf") {
      // A body that is not RVF is given as the program shows it, with the
      // program's notice.
      if (!body.Notice().empty()) std::cerr << "qbk: " << body.Notice() << '\n';
      CatExport(body.Document(), format, tree.Item(id).Name, a);
    } else {
      throw EUsage("unknown format '" + format + "' (text, html, rtf or rvf)");
    }
  } else if (cmd == "rename") {
    NeedPositional(a, 3);
    std::u16string caption = QDBUtf8ToWide(a.Value("--caption"));
    if (caption.empty()) throw std::runtime_error("an item needs a caption");
    tree.Rename(item(2), caption);
  } else if (cmd == "move") {
    NeedPositional(a, 3);
    tree.Move(item(2), ParseID(a.Value("--parent")));
  } else if (cmd == "rm") {
    NeedPositional(a, 3);
    tree.Delete(item(2));
  } else if (cmd == "attach") {
    NeedPositional(a, 4);
    AttachFile(tree, item(2), a.Positional[3]);
  } else if (cmd == "detach") {
    NeedPositional(a, 3);
    int64_t id = item(2);
    if (!tree.Item(id).AttachName) throw std::runtime_error("item " + std::to_string(id) + " has no attached file");
    DetachFile(tree, id);
  } else if (cmd == "save-attachment") {
    NeedPositional(a, 3);
    int64_t id = item(2);
    const TQBTreeItem& it = tree.Item(id);
    if (!it.AttachName) throw std::runtime_error("item " + std::to_string(id) + " has no attached file");
    // Without --output the file is saved under the base name of the stored attachment name,
    // relative to the current folder.
    std::string target = a.Values.count("--output") ? a.Value("--output")
                                                     : AttachmentBaseName(QDBWideToUtf8(*it.AttachName));
    if (target.empty()) throw std::runtime_error("the stored attachment name is no file name; give --output");
    // The callback gives the answer on replacing a file, here simply whether --force was given. A
    // false result is reported as an existing target.
    if (!SaveAttachment(tree, id, target, [&] { return a.Has("--force"); }))
      throw std::runtime_error("'" + target + "' exists (give --force to replace it)");
    std::cout << target << '\n';
  } else if (cmd == "encrypt") {
    NeedPositional(a, 2);
    bool none = a.Has("--no-password");
    // Equal values mean both options (true and true) or neither (false and false), and both cases
    // are refused.
    if (none == (a.Values.count("--new-password-file") > 0))
      throw EUsage("encrypt needs exactly one of --new-password-file and --no-password");
    std::string password = none ? std::string() : ReadPasswordFile(a.Value("--new-password-file"));
    // An empty password is what --no-password passes to Encrypt, so an empty password file would
    // remove the encryption instead of setting it.
    if (!none && password.empty()) throw std::runtime_error("the new password file holds an empty password");
    TQDBCryptoAlgorithm cipher = craRijndael_128;
    if (a.Values.count("--cipher") && !QDBCryptoAlgorithmFromName(a.Value("--cipher"), cipher))
      throw std::runtime_error("unknown cipher '" + a.Value("--cipher") + "'");
    file.Encrypt(password, cipher);
  } else if (!RunTags(a, file, tree)) {
    // Reached only after the file was opened and loaded, so an unknown command on a missing file
    // reports the file first.
    throw EUsage("unknown command '" + cmd + "'");
  }
  // Reached only when the command succeeded. After an exception the destructors run instead, the
  // tree's before that of the file it refers to.
  file.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // A call without arguments prints the same text as --help but returns 2. Help is recognised
    // only as the first word.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      std::cout << UsageText();
      return argc < 2 ? 2 : 0;
    }
    return Run(Parse(argc, argv));
  } catch (const EUsage& e) {
    // EUsage is also a std::exception, so its handler has to stand before the general one.
    std::cerr << "qbk: " << e.what() << "\n" << UsageText();
    return 2;
  } catch (const std::exception& e) {
    std::string msg = e.what();
    for (char& c : msg)
      if (c == '\n' || c == '\r') c = ' ';
    std::cerr << "qbk: " << msg << '\n';
    return 1;
  }
}
