// rvf: the note-body tool.
//
//   rvf dump FILE               records and styles, human-readable
//   rvf text FILE               the plain text
//   rvf html FILE OUTDIR        FILE's name with ".html" and its pictures in OUTDIR
//   rvf rtf FILE OUT            rich text
//   rvf ansi|unicode FILE OUT   text in Windows-1252 or UTF-16LE, CR LF line ends
//   rvf roundtrip FILE OUT      read and write back with the options FILE shows
//
// FILE is read strictly as RVF unless --fallback is given, which applies the
// note field's order (RVF, else RTF text, else plain Windows-1252 text).
// html takes --no-css for formatting without a style sheet. Errors are one
// line on stderr and a non-zero exit.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "RVCodePage.h"
#include "RVExport.h"
#include "RVFile.h"
#include "RVImport.h"
#include "RVRTF.h"

namespace {

// Thrown by Run for mistakes on the command line. It does not derive from std::exception, so main
// needs a handler of its own for it, which adds the hint about --help and exits with 2 instead of
// 1.
struct TUsageError {
  std::string Text;
};

// Messages may quote bytes from the file; keep them to one printable line.
std::string Printable(const std::string& aText) {
  // Bytes below 0x20 and 0x7F become '?', so "a\nb" prints as "a?b". Bytes from 0x80 up pass
  // through, which keeps UTF-8 names readable. The loop variable is unsigned because a signed char
  // would make those bytes negative and turn them into '?' as well.
  std::string out;
  for (unsigned char c : aText) out.push_back(c < 0x20 || c == 0x7F ? '?' : char(c));
  return out;
}

std::string U8(const std::u16string& aText) { return RVWideToUTF8(aText); }

// Escapes after the conversion to UTF-8, one byte at a time. That is sound because the bytes of a
// multi-byte character are all 0x80 or above and so match none of the tests. A tab comes out as
// \x09, a quote as \".
std::string Quoted(const std::u16string& aText) {
  std::string out = "\"";
  for (char c : U8(aText)) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else if (uint8_t(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", uint8_t(c));
      out += buf;
    } else out.push_back(c);
  }
  return out + "\"";
}

// The cast to unsigned gives negative values their bit pattern: -1 prints as 0xFFFFFFFF.
std::string Hex32(int32_t aValue) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", uint32_t(aValue));
  return buf;
}

// Reads in binary mode so that offsets and CR LF pairs stay as stored. An empty file gives an
// empty string: copying nothing sets the fail bit of s, not of f.
std::string ReadFileBytes(const std::string& aName) {
  std::ifstream f(aName, std::ios::binary);
  if (!f) throw std::runtime_error(aName + ": cannot open file");
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) throw std::runtime_error(aName + ": cannot read file");
  return s.str();
}

// Result is filled only when Source is lsRVF. For the other sources it keeps its defaults, so Dump
// and the roundtrip command look at Source before they use it.
struct TLoaded {
  TRVDocument Doc;
  TRVFLoadResult Result;
  TRVLoadSource Source = lsRVF;
};

// With aFallback, RVLoadNoteBody picks the format. Its call has no place for a TRVFLoadResult, so
// a body it took as RVF is loaded again to get the version, options and record list. Without
// aFallback, anything that is not RVF ends in an exception.
TLoaded Load(const std::string& aFile, bool aFallback) {
  TLoaded l;
  const std::string bytes = ReadFileBytes(aFile);
  if (aFallback) {
    l.Source = RVLoadNoteBody(bytes, l.Doc);
    if (l.Source == lsRVF) {
      l.Result.CollectRecords = true;
      RVFLoad(bytes, l.Doc, RVFEditorOptions(), &l.Result);
    }
  } else {
    l.Result.CollectRecords = true;
    try {
      RVFLoad(bytes, l.Doc, RVFEditorOptions(), &l.Result);
    } catch (const ERVFError& e) {
      // Rethrown with the file name in front, which the RVF error alone is not given here. main
      // then prints "rvf: FILE: message (detail)".
      throw std::runtime_error(aFile + ": " + e.what() + " (" + e.Detail() + ")");
    }
  }
  return l;
}

// Declared ahead because ValueText and DumpProps call each other: a collection value holds
// property lists, whose values may again be collections.
void DumpProps(std::ostream& aOut, const std::vector<TRVPProperty>& aProps, const std::string& aIndent);

// GetInt and GetString are tried first, whatever v.Type says, so the switch handles just the
// values that both refuse. aIndent matters for collections alone, as they spread over several
// lines.
std::string ValueText(const TRVPValue& v, const std::string& aIndent) {
  std::u16string s;
  int64_t i;
  if (v.GetInt(i)) return std::to_string(i);
  if (v.GetString(s)) return Quoted(s);
  switch (v.Type) {
    case vaIdent: return v.Bytes;
    case vaTrue: return "True";
    case vaFalse: return "False";
    case vaNil: return "nil";
    case vaNull: return "Null";
    case vaBinary: return "binary " + std::to_string(v.Bytes.size()) + " bytes";
    // Printed with the stream's default precision of six significant digits, so 0.1234567 shows as
    // 0.123457.
    case vaExtended: {
      std::ostringstream o;
      o << RVExtendedToDouble(v.Ext);
      return o.str();
    }
    case vaSet: {
      std::string out = "[";
      for (size_t k = 0; k < v.Names.size(); ++k) out += (k ? ", " : "") + v.Names[k];
      return out + "]";
    }
    case vaList: {
      std::string out = "(";
      for (size_t k = 0; k < v.List.size(); ++k) out += (k ? " " : "") + ValueText(v.List[k], aIndent);
      return out + ")";
    }
    // The count stays on the property's own line and the items follow below it, their properties
    // four spaces deeper than aIndent. No line feed is written at the end.
    case vaCollection: {
      std::ostringstream o;
      o << "<" << v.Items.size() << " items>";
      for (size_t k = 0; k < v.Items.size(); ++k) {
        o << "\n" << aIndent << "  item " << k << ":";
        DumpProps(o, v.Items[k], aIndent + "    ");
      }
      return o.str();
    }
    default: return RVValueTypeName(v.Type);
  }
}

// Starts a new line before a property rather than after it, so the caller must end the last line.
// An empty list prints nothing.
void DumpProps(std::ostream& aOut, const std::vector<TRVPProperty>& aProps, const std::string& aIndent) {
  for (const TRVPProperty& p : aProps) aOut << "\n" << aIndent << p.Name << " = " << ValueText(p.Value, aIndent);
}

// Declared ahead because DumpItem calls it for the contents of table cells, while it calls
// DumpItem for the items of a document.
void DumpDoc(std::ostream& o, const TRVDocument& aDoc, const TRVDocument& aRoot, const std::string& ind);

// Prints a checkpoint on a line before its item, then the item's own line. Raw records and text
// items return early; the code after them deals with the remaining kinds, and a table goes on with
// its cells.
void DumpItem(std::ostream& o, const TRVItem& it, const TRVDocument& aRoot, size_t aIndex, const std::string& ind) {
  if (it.Checkpoint)
    o << ind << "checkpoint " << Quoted(it.Checkpoint->Name) << " tag " << Quoted(it.Checkpoint->Tag)
      << " raise " << it.Checkpoint->RaiseEvent << " persistent " << it.Checkpoint->Persistent << "\n";
  o << ind << "[" << aIndex << "] ";
  // Raw is tested before the style number, so a record that was kept as stored is shown as such
  // even if its number is that of a known kind.
  if (it.Raw) o << "record " << it.StyleNo << " (kept as stored)";
  else if (it.IsText()) o << "text style " << it.StyleNo;
  else if (it.StyleNo == rvsPicture) o << "picture";
  else if (it.StyleNo == rvsHotPicture) o << "hot picture";
  else if (it.StyleNo == rvsTable) o << "table";
  else if (it.StyleNo == rvsBreak) o << "break";
  else if (it.StyleNo == rvsListMarker) o << "list marker";
  else if (it.StyleNo == rvsTab) o << "tab";
  else o << "item " << it.StyleNo;
  o << " para " << it.ParaNo << (it.StartsParagraph() ? " (new paragraph)" : "") << " options " << it.Options.Bits;
  if (!it.Tag.empty()) o << " tag " << Quoted(it.Tag);
  if (it.Raw) {
    o << "\n" << ind << "  header " << Quoted(RVAnsiToWide(it.Raw->Header)) << ", " << it.Raw->Units.size() << " units\n";
    return;
  }
  if (it.IsText()) {
    o << (it.Options.Has(rvioUnicode) ? " unicode" : " ansi");
    if (!it.Hint.empty()) o << " hint " << Quoted(it.Hint);
    o << ": " << Quoted(it.Text) << "\n";
    return;
  }
  if (!it.Name.empty()) o << " name " << Quoted(it.Name);
  switch (it.StyleNo) {
    case rvsPicture: case rvsHotPicture:
      o << " class " << it.PictureClass << ", " << it.PictureData.size() << " bytes, valign " << it.VAlign
        << (it.InvalidPicture ? " (not a valid picture of its class)" : "");
      break;
    case rvsBreak:
      o << " colour " << Hex32(it.BreakColor) << " style " << it.BreakStyle << " width " << it.BreakWidth;
      break;
    case rvsListMarker:
      o << " list " << it.ListNo << " level " << it.Level << " start " << it.StartFrom << " reset " << it.Reset;
      break;
    case rvsTab: o << " text style " << it.TabStyleNo; break;
    default: break;
  }
  for (const TRVExtraProp& p : it.Extra) o << " " << p.Name << "=" << Quoted(p.Value);
  o << "\n";
  // Cells follow the table's line. The span is given as columns x rows, and a cell without Data is
  // marked empty and not descended into. Item numbers start again at 0 inside a cell, so the
  // deeper indent is what tells them from the outer ones.
  if (it.Table) {
    const TRVTableItem& t = *it.Table;
    o << ind << "  " << t.RowCount << " rows x " << t.ColCount << " columns, " << t.Cells.size() << " cells";
    if (!t.Extra.empty()) DumpProps(o, t.Extra, ind + "  ");
    o << "\n";
    for (const TRVTableCell& c : t.Cells) {
      o << ind << "  cell (" << c.Row << "," << c.Col << ") span " << c.ColSpan << "x" << c.RowSpan;
      if (c.Color != clNone) o << " colour " << Hex32(c.Color);
      if (!c.BackgroundImageFileName.empty()) o << " background file " << Quoted(c.BackgroundImageFileName);
      o << (c.Data ? "" : " empty") << "\n";
      if (c.Data) DumpDoc(o, *c.Data, aRoot, ind + "    ");
    }
  }
}

// The end checkpoint hangs on the document and not on an item, so DumpItem cannot print it and it
// comes after the last one.
void DumpDoc(std::ostream& o, const TRVDocument& aDoc, const TRVDocument& aRoot, const std::string& ind) {
  for (size_t i = 0; i < aDoc.Items.size(); ++i) DumpItem(o, aDoc.Items[i], aRoot, i, ind);
  if (aDoc.EndCheckpoint) o << ind << "checkpoint at the end " << Quoted(aDoc.EndCheckpoint->Name) << "\n";
}

void Dump(std::ostream& o, const TLoaded& l) {
  // Indexed by l.Source, so the order must match the values of TRVLoadSource; a new source needs
  // an entry here.
  static const char* const kSources[] = {"RVF", "RTF (text only)", "plain text"};
  const TRVDocument& d = l.Doc;
  o << "source: " << kSources[l.Source] << "\n";
  if (l.Source == lsRVF) {
    // The version is held as tens and units: 13 prints as 1.3.
    o << "version: " << l.Result.Version / 10 << "." << l.Result.Version % 10
      << (l.Result.Saved.Has(rvfoSaveBinary) ? ", binary" : ", text") << " mode\n";
    if (l.Result.InvalidPictures) o << "warning: some pictures do not match their class\n";
    o << "records: " << l.Result.Records.size() << "\n";
    for (const TRVFLoadResult::TRecord& r : l.Result.Records)
      o << "  @" << r.Offset << " " << r.Size << " bytes: " << Quoted(RVAnsiToWide(r.Header)) << "\n";
  }
  o << "style sheet: " << Quoted(d.StyleSheetName) << "\n";
  o << "text styles: " << d.Style.TextStyles.size() << "\n";
  for (size_t i = 0; i < d.Style.TextStyles.size(); ++i) {
    o << "  " << i << ":";
    DumpProps(o, RVFontInfoToProperties(d.Style.TextStyles[i]), "    ");
    o << "\n";
  }
  o << "paragraph styles: " << d.Style.ParaStyles.size() << "\n";
  for (size_t i = 0; i < d.Style.ParaStyles.size(); ++i) {
    o << "  " << i << ":";
    DumpProps(o, RVParaInfoToProperties(d.Style.ParaStyles[i]), "    ");
    o << "\n";
  }
  o << "list styles: " << d.Style.ListStyles.size() << "\n";
  for (size_t i = 0; i < d.Style.ListStyles.size(); ++i)
    o << "  " << i << ": " << Quoted(d.Style.ListStyles[i].StyleName) << ", " << d.Style.ListStyles[i].Levels.size()
      << " levels\n";
  if (d.Background)
    o << "background: style " << int(d.Background->Style) << " colour " << Hex32(d.Background->Color)
      << (d.Background->PictureClass.empty() ? "" : " picture " + d.Background->PictureClass) << "\n";
  if (d.Layout)
    o << "layout: " << (d.Layout->Kind == 0 ? "full" : "short") << ", margins " << d.Layout->LeftMargin << " "
      << d.Layout->RightMargin << " " << d.Layout->TopMargin << " " << d.Layout->BottomMargin << "\n";
  for (const std::u16string& p : d.DocProperties) o << "document property: " << Quoted(p) << "\n";
  for (const auto& [name, value] : d.PageParams) o << "page " << name << " = " << U8(value) << "\n";
  for (const TRVRawRecord& r : d.DocRecords)
    o << "document record (kept as stored): " << Quoted(RVAnsiToWide(r.Header)) << "\n";
  o << "items: " << d.Items.size() << "\n";
  DumpDoc(o, d, d, "  ");
}

// Collects options and plain arguments first, so options may stand anywhere on the line, then
// checks the command and its argument count before any file is touched. Returns 0 on success and
// reports failures by throwing.
int Run(int argc, char** argv) {
  std::vector<std::string> args;
  bool fallback = false, noCss = false;
  for (int i = 1; i < argc; ++i) {
    // A lone "-" counts as a plain argument, since an option needs more than one character. --help
    // ends the run as soon as it is met, without looking at what follows.
    const std::string a = argv[i];
    if (a == "--fallback") fallback = true;
    else if (a == "--no-css") noCss = true;
    else if (a == "--help" || a == "-h") {
      std::cout << "usage: rvf [--fallback] dump|text FILE\n"
                   "       rvf [--fallback] [--no-css] html FILE OUTDIR\n"
                   "       rvf [--fallback] rtf|ansi|unicode FILE OUT\n"
                   "       rvf [--fallback] roundtrip FILE OUT\n";
      return 0;
    } else if (a.size() > 1 && a[0] == '-') throw TUsageError{"unknown option " + a};
    else args.push_back(a);
  }
  if (args.empty()) throw TUsageError{"no command given (dump, text, html, rtf, ansi, unicode, roundtrip)"};
  const std::string& cmd = args[0];
  const bool exportFile = cmd == "rtf" || cmd == "ansi" || cmd == "unicode";
  // The count includes the command itself, and 0 marks an unknown command. "rtf in.rvf" has two
  // arguments where three are wanted and is refused.
  const size_t want = cmd == "dump" || cmd == "text" ? 2 : cmd == "html" || cmd == "roundtrip" || exportFile ? 3 : 0;
  if (want == 0) throw TUsageError{"unknown command " + cmd};
  if (args.size() != want) throw TUsageError{cmd + ": wrong number of arguments"};
  TLoaded l = Load(args[1], fallback);
  if (cmd == "dump") {
    Dump(std::cout, l);
  } else if (cmd == "text") {
    // Adds a line feed of its own, so text that already ends in one is followed by an empty line.
    std::cout << RVWideToUTF8(RVGetPlainText(l.Doc)) << "\n";
  } else if (cmd == "html") {
    const std::filesystem::path dir = args[2];
    std::error_code ec;
    // The error code is not looked at; the folder test below decides, so a folder that already
    // exists is fine.
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir)) throw std::runtime_error(args[2] + ": not a folder");
    // For "dir/note.rvf" the stem is "note", which names the page note.html and is also its title.
    std::filesystem::path stem = std::filesystem::path(args[1]).stem();
    if (stem.empty()) stem = "note";
    TRVHTMLOptions options;
    options.UseStyleSheet = !noCss;
    options.Title = RVUTF8ToWide(stem.string());
    for (const auto& p : RVExportHTML(l.Doc, dir / (stem.string() + ".html"), options)) std::cout << p.string() << "\n";
  } else if (cmd == "rtf") {
    RVExportRTF(l.Doc, args[2]);
  } else if (exportFile) {
    // exportFile is true for rtf too, so this branch must stay after the rtf one; just ansi and
    // unicode get here.
    RVExportText(l.Doc, args[2], cmd == "ansi" ? teANSI : teUnicode);
  } else {
    // Input that was not RVF has no saved options to follow and is written with the editor's.
    TRVFOptions options = RVFEditorOptions();
    if (l.Source == lsRVF) {
      // Write back in the mode and with the records the input had.
      const uint64_t saveBits = (1u << rvfoSaveBinary) | (1u << rvfoSaveBack) | (1u << rvfoSaveTextStyles) |
                                (1u << rvfoSaveParaStyles) | (1u << rvfoSaveLayout) | (1u << rvfoSaveDocProperties);
      // Clears the masked bits of the editor's options and fills them from the input; the rest
      // stay the editor's. With editor 1101, mask 0110 and input 0011 the result is 1001 | 0010 =
      // 1011.
      options.Bits = (options.Bits & ~saveBits) | (l.Result.Saved.Bits & saveBits);
    }
    // Built in full before the output is opened and truncated, so an exception from RVFSave leaves
    // an existing file as it was. The input has been read completely by now, so OUT may name the
    // same file.
    const std::string bytes = RVFSave(l.Doc, options);
    std::ofstream f(args[2], std::ios::binary | std::ios::trunc);
    // The flush is part of the test because a full disk may show up only when buffered data is
    // written out, and the destructor would not report it.
    if (!f || !f.write(bytes.data(), std::streamsize(bytes.size())) || !f.flush())
      throw std::runtime_error(args[2] + ": cannot write file");
  }
  return 0;
}

}  // namespace

// Turns exceptions into one line on stderr and an exit code: 2 for usage errors, 1 for the rest.
// Messages go through Printable, so a line break in a file name cannot split the line.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const TUsageError& e) {
    std::cerr << "rvf: " << Printable(e.Text) << " (try rvf --help)\n";
    return 2;
  } catch (const ERVFError& e) {
    // Strict loading has already turned this type into a runtime_error with the file name, so this
    // serves RVF errors from elsewhere. It stands before the std::exception handler so that Detail
    // is not lost.
    std::cerr << "rvf: " << Printable(std::string(e.what()) + " (" + e.Detail() + ")") << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "rvf: " << Printable(e.what()) << "\n";
    return 1;
  }
}
