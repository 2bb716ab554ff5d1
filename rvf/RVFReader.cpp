/*
 * Reads a byte stream of records into a TRVDocument. A record is one header line of
 * space-separated fields followed by the data units it announces; the reader parses the header,
 * picks a handler by style number, and the handler must consume exactly its units so that the read
 * position lands on the next header. Tables are read through a copied context one level deeper
 * that still points at the same style sheet, result and cell budget. Style numbers are checked
 * only after the stream has been read, and an insert then renumbers them for the target. Malformed
 * input throws ERVFError before the caller's document is changed.
 */
#include <cstring>
#include <string>

#include "RVCodePage.h"
#include "RVFile.h"

// Replaces CR and LF by bytes 1 and 2 so that the text stays on one line of the stream: "a", LF,
// "b" is stored as 61 02 62. The swap can work byte by byte because UTF-8 never uses values below
// 0x80 inside a longer character.
std::string RVFEncodeString(const std::u16string& aText) {
  // A line ends at byte 0 on reading, so U+0000 cannot be stored in one.
  std::u16string text = aText;
  std::erase(text, u'\0');
  std::string s = RVWideToUTF8(text);
  for (char& c : s) {
    if (c == '\r') c = '\x01';
    else if (c == '\n') c = '\x02';
  }
  return s;
}

// Undoes the swap of RVFEncodeString on the raw bytes, before the character set is applied. aUTF8
// must match the encoding the stream was written in; the reader passes the flag that the version
// line set.
std::u16string RVFDecodeString(const std::string& aBytes, bool aUTF8) {
  std::string s = aBytes;
  for (char& c : s) {
    if (c == '\x01') c = '\r';
    else if (c == '\x02') c = '\n';
  }
  return aUTF8 ? RVUTF8ToWide(s) : RVAnsiToWide(s);
}

// Compares exactly, including case. Each name listed here also has a branch in
// RVPictureBytesMatchClass; a class added only here would have its pictures marked invalid
// whatever their bytes.
bool RVIsKnownPictureClass(const std::string& aClassName) {
  static const char* const kClasses[] = {"TBitmap", "TJPEGImage", "TGIFImage", "TMetafile",
                                         "TIcon", "TWICImage", "TdxPNGImage"};
  for (const char* c : kClasses)
    if (aClassName == c) return true;
  return false;
}

// Accepts 1 to 255 ASCII letters, digits, underscores and dots, not starting with a digit, so
// "TdxPNGImage" passes while "9Bitmap" and names with spaces or bytes above 0x7F fail. The empty
// test comes first because the last line reads aName[0].
bool RVIsClassName(const std::string& aName) {
  if (aName.empty() || aName.size() > 255) return false;
  for (unsigned char c : aName)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'))
      return false;
  return !(aName[0] >= '0' && aName[0] <= '9');
}

// Looks at signatures only, so a true result says the data begins like the form the class stands
// for, not that the rest of it can be decoded.
bool RVPictureBytesMatchClass(const std::string& aClassName, const std::string& aBytes) {
  // The length is tested before the bytes are compared, so short or empty data simply does not
  // match. The length is passed in because several signatures contain zero bytes, where a C string
  // would end early.
  auto starts = [&](const char* aMagic, size_t aLen, size_t aAt = 0) {
    return aBytes.size() >= aAt + aLen && std::memcmp(aBytes.data() + aAt, aMagic, aLen) == 0;
  };
  const bool bmp = starts("BM", 2);
  const bool jpeg = starts("\xFF\xD8", 2);
  const bool gif = starts("GIF8", 4);
  const bool png = starts("\x89PNG\r\n\x1A\n", 8);
  const bool ico = starts("\0\0\1\0", 4) || starts("\0\0\2\0", 4);
  const bool tiff = starts("II*\0", 4) || starts("MM\0*", 4);
  // Two places must agree here, the start and offset 40, so fewer than 44 bytes can never count as
  // this form.
  const bool emf = starts("\1\0\0\0", 4) && starts(" EMF", 4, 40);
  const bool wmf = starts("\xD7\xCD\xC6\x9A", 4) || starts("\1\0\x09\0", 4) || starts("\2\0\x09\0", 4);
  if (aClassName == "TBitmap") return bmp;
  if (aClassName == "TJPEGImage") return jpeg;
  if (aClassName == "TGIFImage") return gif;
  if (aClassName == "TdxPNGImage") return png;
  if (aClassName == "TIcon") return ico;
  if (aClassName == "TMetafile") return emf || wmf;
  if (aClassName == "TWICImage") return bmp || jpeg || gif || png || ico || tiff;
  return false;
}

namespace {

// Text has the outer quotes removed and doubled quotes merged; Quoted keeps what that loses, so
// that a style named "12" is not taken for style number 12.
struct TToken {
  std::string Text;
  bool Quoted = false;
  size_t End = 0;  // offset just past the token in its line
};

// Takes an optional minus and 1 to 18 digits, nothing else: no plus sign, no spaces. Eighteen
// nines still fit an int64_t, so the multiplication cannot overflow. On failure aOut is left
// unset, and callers must not use it.
bool ParseInt(const std::string& aText, int64_t& aOut) {
  size_t i = 0;
  bool negative = false;
  if (i < aText.size() && aText[i] == '-') {
    negative = true;
    ++i;
  }
  if (i == aText.size() || aText.size() - i > 18) return false;
  int64_t v = 0;
  for (; i < aText.size(); ++i) {
    if (aText[i] < '0' || aText[i] > '9') return false;
    v = v * 10 + (aText[i] - '0');
  }
  aOut = negative ? -v : v;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One reader handles one stream, with Run called once. It keeps references to the bytes, the
// document and the context, so these must outlive it, and the context's LResult must not be null
// because the constructor dereferences it.
class TRVFReader {
public:
  TRVFReader(const std::string& aData, TRVDocument& aDoc, const TRVFReadContext& aContext)
      : FData(aData), FDoc(aDoc), FCtx(aContext), FResult(*aContext.LResult) {}

  void Run();

private:
  // StyleNo is 0 when the style is given by name, so code that cares must look at StyleTok.Quoted
  // first. Tail holds the fields after the tag, and their meaning depends on the kind of record.
  struct THeader {
    std::string Raw;
    int32_t StyleNo = 0;
    TToken StyleTok;
    int64_t DataCount = 0;
    TToken ParaTok;
    int32_t ItemOptions = 0;
    int32_t ReadMode = 0;
    std::u16string Tag;
    std::vector<TToken> Tail;
  };

  // Run counts a record before handling it, so the first one is reported as record 1. The byte
  // offset is relative to this reader's own stream, which for a nested document is not the offset
  // in the outer file.
  [[noreturn]] void Fail(const std::string& aWhy) const {
    throw ERVFError("record " + std::to_string(FRecord) + " (byte " + std::to_string(FRecordStart) +
                    "): " + aWhy);
  }

  // ---- units ----
  std::string ReadLine() {
    if (FPos >= FData.size()) Fail("the document ends inside a record");
    const size_t start = FPos;
    // CR, LF, CR LF and a zero byte each end a line, and the last line may also end with the data.
    // An empty line is valid as long as its terminator is there.
    while (FPos < FData.size() && FData[FPos] != '\r' && FData[FPos] != '\n' && FData[FPos] != '\0')
      ++FPos;
    std::string line = FData.substr(start, FPos - start);
    if (FPos < FData.size()) {
      // CR LF must be skipped as a pair; otherwise the LF would be read as an extra empty line and
      // all following units would shift by one.
      if (FData[FPos] == '\r' && FPos + 1 < FData.size() && FData[FPos + 1] == '\n') FPos += 2;
      else ++FPos;
    }
    return line;
  }

  std::string ReadBlock() {
    // The block starts with its length as four bytes, lowest first: 05 00 00 00 announces five
    // bytes. No line end follows a block, so the next record begins directly after its last byte.
    // FPos never passes the end of the data, so the subtraction cannot wrap.
    if (FData.size() - FPos < 4) Fail("the document ends inside a record");
    uint32_t len = 0;
    for (int i = 3; i >= 0; --i) len = (len << 8) | uint8_t(FData[FPos + i]);
    FPos += 4;
    // Comparing with what remains, before anything is copied, keeps a huge announced length from
    // causing a read or an allocation beyond the data.
    if (len > FData.size() - FPos) Fail("binary block of " + std::to_string(len) + " bytes runs past the end");
    std::string block = FData.substr(FPos, len);
    FPos += len;
    return block;
  }

  std::u16string ReadUnicodeLine() {
    if (FPos >= FData.size()) Fail("the document ends inside a record");
    std::u16string line;
    for (;;) {
      // Units are two bytes, lowest first. The line ends at U+2029, at U+0000 or at the end of the
      // data; CR and LF do not end it and stay in the text. A single leftover byte is an error,
      // not an end.
      if (FData.size() - FPos < 2) {
        if (FPos < FData.size()) Fail("Unicode line with an odd number of bytes");
        break;
      }
      const char16_t ch = char16_t(uint8_t(FData[FPos]) | (uint8_t(FData[FPos + 1]) << 8));
      FPos += 2;
      if (ch == 0x2029 || ch == 0) break;
      line.push_back(ch);
    }
    return line;
  }

  // Two digits of either case make one byte, so "4A6f" gives 4A 6F. An empty line gives empty
  // data.
  std::string ReadHexLine() {
    const std::string line = ReadLine();
    if (line.size() % 2) Fail("hexadecimal line with an odd number of digits");
    std::string out(line.size() / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i) {
      const int hi = HexValue(line[2 * i]), lo = HexValue(line[2 * i + 1]);
      if (hi < 0 || lo < 0) Fail("bad hexadecimal digit");
      out[i] = char(hi << 4 | lo);
    }
    return out;
  }

  // Binary data in the form ReadMode says: a block (2) or a hex line (0).
  std::string ReadBody(int32_t aReadMode) {
    // The two flags remember which form the stream used; Run turns them into the saved binary
    // option at the end.
    if (aReadMode == 2) {
      FSawBinary = true;
      return ReadBlock();
    }
    if (aReadMode == 0) {
      FSawText = true;
      return ReadHexLine();
    }
    Fail("unsupported read mode " + std::to_string(aReadMode));
  }

  // Depends on FUTF8, so strings decode properly only after the version line has been handled,
  // which Run enforces by requiring that line first.
  std::u16string Str(const std::string& aBytes) const { return RVFDecodeString(aBytes, FUTF8); }

  // ---- header ----
  std::vector<TToken> Tokenize(const std::string& aLine) const {
    std::vector<TToken> tokens;
    size_t i = 0;
    while (i < aLine.size()) {
      if (aLine[i] == ' ') {
        ++i;
        continue;
      }
      TToken t;
      if (aLine[i] == '"') {
        t.Quoted = true;
        size_t j = i + 1;
        for (;;) {
          if (j >= aLine.size()) Fail("unterminated quoted string");
          // A doubled quote inside a quoted field stands for one quote character, so "a ""b"""
          // yields a "b". A single one closes the field and must be followed by a space or the end
          // of the line.
          if (aLine[j] == '"') {
            if (j + 1 < aLine.size() && aLine[j + 1] == '"') {
              t.Text.push_back('"');
              j += 2;
              continue;
            }
            ++j;
            break;
          }
          t.Text.push_back(aLine[j++]);
        }
        if (j < aLine.size() && aLine[j] != ' ') Fail("text after a quoted string");
        i = j;
      } else {
        // An unquoted field runs to the next space, so a quote in its middle is an ordinary
        // character.
        size_t j = aLine.find(' ', i);
        if (j == std::string::npos) j = aLine.size();
        t.Text = aLine.substr(i, j - i);
        i = j;
      }
      t.End = i;
      tokens.push_back(std::move(t));
    }
    return tokens;
  }

  // A quoted field is refused even if it holds digits, which keeps names and numbers apart.
  int64_t Number(const TToken& aToken, const char* aField) const {
    int64_t v;
    if (aToken.Quoted || !ParseInt(aToken.Text, v)) Fail(std::string(aField) + " is not a number: " + aToken.Text);
    return v;
  }

  int32_t Int32(const TToken& aToken, const char* aField) const {
    const int64_t v = Number(aToken, aField);
    if (v < INT32_MIN || v > INT32_MAX) Fail(std::string(aField) + " out of range");
    return int32_t(v);
  }

  // Colours are 32-bit values, written signed or unsigned.
  int32_t Color(const TToken& aToken) const {
    // Both spellings of the same 32 bits give the same value: 4278190080 and -16777216 both become
    // -16777216.
    const int64_t v = Number(aToken, "colour");
    if (v < INT32_MIN || v > int64_t(UINT32_MAX)) Fail("colour out of range");
    return int32_t(uint32_t(v));
  }

  // Fields come in the order style, data count, paragraph, item options (from version 12), read
  // mode, tag, then the tail. FVersion must already be set, since one field more or less would
  // shift the meaning of all that follow.
  THeader ParseHeader(const std::string& aLine) {
    THeader h;
    h.Raw = aLine;
    std::vector<TToken> t = Tokenize(aLine);
    const size_t fixed = FVersion >= 12 ? 6 : 5;
    if (t.size() < fixed) Fail("header has too few fields");
    size_t i = 0;
    h.StyleTok = t[i++];
    h.StyleNo = h.StyleTok.Quoted ? 0 : Int32(h.StyleTok, "StyleNo");
    h.DataCount = Number(t[i++], "DataCount");
    // A line takes at least one byte and a block at least four, so a count larger than the
    // remaining bytes cannot be met. Refusing it here bounds the loops that run over DataCount.
    if (h.DataCount < 0 || size_t(h.DataCount) > FData.size() - FPos) Fail("DataCount exceeds the data");
    h.ParaTok = t[i++];
    // Called only for its check; the token itself is kept and resolved later by Place.
    if (!h.ParaTok.Quoted) Int32(h.ParaTok, "ParaNo");
    if (FVersion >= 12) {
      const int64_t o = Number(t[i++], "ItemOptions");
      if (o < 0 || o > 0xFF) Fail("ItemOptions out of range");
      // Only the low seven bits are kept; bit 7 is accepted in the stream but dropped.
      h.ItemOptions = int32_t(o & 0x7F);
    }
    h.ReadMode = Int32(t[i++], "ReadMode");
    const TToken& tag = t[i++];
    // Text tags exist from version 13 on. In older streams the tag must be a number, where 0 means
    // no tag and other values are kept as the digits that were written.
    if (tag.Quoted && FVersion >= 13) {
      h.Tag = Str(tag.Text);
    } else {
      const int64_t n = Number(tag, "Tag");
      if (n != 0) h.Tag = std::u16string(tag.Text.begin(), tag.Text.end());
    }
    h.Tail.assign(t.begin() + i, t.end());
    return h;
  }

  // ---- style mapping ----
  // Numbers are taken as they are and checked against the final sheet when
  // the whole document has been read (RVFLoad), so the order of records does
  // not change what a document means. Names map to the first style of that
  // name in the sheet read so far, or to 0.
  int32_t MapStyle(int aKind, const TToken& aToken, const char* aWhat) {
    // aKind is 0 for text, 1 for paragraph and anything else for list styles. The sheet is the one
    // the context points at, so names inside table cells are looked up in the outer document's
    // sheet.
    if (aToken.Quoted) {
      const TRVStyle& s = *FCtx.LStyle;
      const std::u16string name = Str(aToken.Text);
      const int i = aKind == 0 ? s.IndexOfTextStyle(name) : aKind == 1 ? s.IndexOfParaStyle(name) : s.IndexOfListStyle(name);
      return i < 0 ? 0 : i;
    }
    return Int32(aToken, aWhat);
  }

  // Paragraph of a new item: -1 continues the current paragraph.
  void Place(TRVItem& aItem, const THeader& aHeader) {
    // Each handler that adds an item calls this once, in stream order, because it both reads and
    // updates the current paragraph. A continuing item at the very start gets paragraph style 0,
    // the initial FCurrentPara.
    aItem.Options = TRVItemOptions(uint64_t(aHeader.ItemOptions));
    aItem.Tag = aHeader.Tag;
    const bool continues = !aHeader.ParaTok.Quoted && aHeader.ParaTok.Text == "-1";
    if (continues) {
      aItem.Options.Include(rvioSameAsPrev);
      aItem.ParaNo = FCurrentPara;
    } else {
      aItem.ParaNo = MapStyle(1, aHeader.ParaTok, "ParaNo");
    }
    FCurrentPara = aItem.ParaNo;
    // A checkpoint record belongs to the next item placed. Moving from the optional leaves it
    // engaged, so without the reset each later item would receive an emptied checkpoint too.
    if (FPendingCheckpoint) {
      aItem.Checkpoint = std::move(FPendingCheckpoint);
      FPendingCheckpoint.reset();
    }
  }

  // Reads aCount lines of the form name=value. The split is at the first equals sign, so "a=b=c"
  // gives the name "a" and the value "b=c"; an empty value is allowed, an empty name is not.
  std::vector<TRVExtraProp> ReadExtras(int64_t aCount) {
    std::vector<TRVExtraProp> extras;
    for (int64_t k = 0; k < aCount; ++k) {
      const std::u16string line = Str(ReadLine());
      const size_t eq = line.find(u'=');
      if (eq == std::u16string::npos || eq == 0) Fail("extra property line without a name");
      TRVExtraProp p;
      for (size_t c = 0; c < eq; ++c) {
        // Names are limited to printable ASCII, so narrowing each character to char below loses
        // nothing.
        if (line[c] > 0x7E || line[c] < 0x20) Fail("bad extra property name");
        p.Name.push_back(char(line[c]));
      }
      p.Value = line.substr(eq + 1);
      extras.push_back(std::move(p));
    }
    return extras;
  }

  // Keeps a record without interpreting it, yet still consumes its units so that reading can go
  // on. With read mode 2 only the last unit is a binary block, the ones before it are lines. For
  // an older stream the header "-10 2 0 0 5" becomes "-10 2 0 0 0 5".
  TRVRawRecord ReadRaw(const THeader& aHeader) {
    TRVRawRecord raw;
    raw.Header = aHeader.Raw;
    // Records are written back into a current-version stream, whose headers
    // carry ItemOptions after ParaNo; older headers get it (as 0) here.
    if (FVersion < 12) raw.Header.insert(aHeader.ParaTok.End, " 0");
    for (int64_t k = 0; k < aHeader.DataCount; ++k) {
      TRVRawUnit u;
      if (aHeader.ReadMode == 2 && k == aHeader.DataCount - 1) {
        u.Kind = TRVRawUnit::ruBinary;
        u.Bytes = ReadBlock();
        FSawBinary = true;
      } else {
        u.Bytes = ReadLine();
      }
      raw.Units.push_back(std::move(u));
    }
    return raw;
  }

  // Handles the line "-8 major minor [encoding]": "-8 1 3 1" sets version 13 with UTF-8 strings.
  // Both numbers must be single digits, since the version is major * 10 + minor. Without the
  // fourth field, strings are UTF-8 from version 13 on.
  void Version(const std::string& aLine) {
    std::vector<TToken> t = Tokenize(aLine);
    if (t.size() < 3) Fail("version line has too few fields");
    const int64_t major = Number(t[1], "version"), minor = Number(t[2], "version");
    if (major < 0 || major > 9 || minor < 0 || minor > 9) Fail("unknown version");
    FVersion = int(major * 10 + minor);
    FUTF8 = t.size() > 3 ? Number(t[3], "string encoding") == 1 : FVersion >= 13;
    FResult.Version = FVersion;
  }

  // The picture class a record names and its bytes. The name is where a
  // picture object would be created from, so it must be a class name; an
  // unknown class fails unless rvfoIgnoreUnknownPicFmt. Returns whether the
  // picture is usable (known class, bytes of its form).
  bool CheckPicture(const std::string& aClass, const std::string& aBytes) {
    // rvfoIgnoreUnknownPicFmt does not lift this failure; it applies only to well-formed names
    // that are not in the list.
    if (!RVIsClassName(aClass)) Fail("picture class is not a class name");
    bool valid = true;
    if (!RVIsKnownPictureClass(aClass)) {
      if (!FCtx.Options.Has(rvfoIgnoreUnknownPicFmt)) Fail("unknown picture class " + aClass);
      valid = false;
    } else if (!RVPictureBytesMatchClass(aClass, aBytes)) {
      // Bytes that do not fit a known class never stop the load. They only mark the picture, and
      // the result as a whole, as invalid.
      valid = false;
    }
    if (!valid) FResult.InvalidPictures = true;
    return valid;
  }

  void Text(const THeader& h);
  void Picture(const THeader& h);
  void Table(const THeader& h);
  void Break(const THeader& h);
  void ListMarker(const THeader& h);
  void Tab(const THeader& h);
  void Checkpoint(const THeader& h);
  void Background(const THeader& h);
  void DocProperty(const THeader& h);
  void Opaque(const THeader& h);
  void Dispatch(const THeader& h);

  const std::string& FData;
  TRVDocument& FDoc;
  const TRVFReadContext& FCtx;
  TRVFLoadResult& FResult;
  // Offset of the next unread byte, moved forward only by the read methods.
  size_t FPos = 0;
  size_t FRecord = 0;
  size_t FRecordStart = 0;
  int FVersion = 13;
  bool FUTF8 = true;
  // Paragraph style of the item placed last, inherited by items that continue the paragraph.
  int32_t FCurrentPara = 0;
  std::optional<TRVCheckpoint> FPendingCheckpoint;
  bool FSawBinary = false, FSawText = false;
};

// Reads records until the data is used up, then settles what can only be known at the end: a
// checkpoint with no item after it, a document without items, and the options the stream appears
// to have been saved with.
void TRVFReader::Run() {
  while (FPos < FData.size()) {
    FRecordStart = FPos;
    const std::string line = ReadLine();
    // The version line is recognised by its raw prefix, before ParseHeader, because its fields
    // follow a different layout and decide how other headers are split.
    const bool version = line.compare(0, 3, "-8 ") == 0;
    if (FRecord++ == 0 && !version) Fail("the document does not start with a version line");
    if (version) Version(line);
    else Dispatch(ParseHeader(line));
    // Only top-level records are listed. The size runs from the header's first byte to the byte
    // after the last unit, as the handler has already moved FPos there.
    if (FCtx.Depth == 0 && FResult.CollectRecords)
      FResult.Records.push_back({line, FRecordStart, FPos - FRecordStart});
  }
  if (FRecord == 0) Fail("empty stream");
  if (FPendingCheckpoint) FDoc.EndCheckpoint = std::move(FPendingCheckpoint);
  // Ensures that a loaded document has at least one item, also when its stream held nothing but a
  // version line or properties.
  if (FDoc.Items.empty()) FDoc.Items.push_back(TRVItem{});
  if (FCtx.Depth == 0) {
    // Binary is recorded if any binary data was seen, and also if the stream gave no evidence
    // either way; only a stream with hexadecimal data and no binary data leaves it out.
    if (FSawBinary || !FSawText) FResult.Saved.Include(rvfoSaveBinary);
    FResult.Saved.Include(rvfoSavePicturesBody).Include(rvfoSaveControlsBody);
  }
}

// Names and numbers from 0 up are text styles, negative numbers are kinds of record. Kinds that
// are known but not modelled go to Opaque and survive as raw records; an unknown kind fails the
// load.
void TRVFReader::Dispatch(const THeader& h) {
  if (h.StyleTok.Quoted || h.StyleNo >= 0) {
    Text(h);
    return;
  }
  switch (h.StyleNo) {
    case rvsPicture: case rvsHotPicture: Picture(h); break;
    case rvsTable: Table(h); break;
    case rvsBreak: Break(h); break;
    case rvsListMarker: ListMarker(h); break;
    case rvsTab: Tab(h); break;
    case rvsCheckpoint: Checkpoint(h); break;
    case rvsBack: Background(h); break;
    case rvsDocProperty: DocProperty(h); break;
    case rvsHotspot: case rvsBullet: case rvsComponent: case rvsLabel: case rvsSequence:
    case rvsFootnote: case rvsEndnote: case rvsNoteReference:
      Opaque(h);
      break;
    default: Fail("unknown record kind " + std::to_string(h.StyleNo));
  }
}

// Each data unit becomes an item of its own: the first is placed as the header says, the others
// continue its paragraph with the same style, tag and hint. Three units thus give three items in
// one paragraph.
void TRVFReader::Text(const THeader& h) {
  const int32_t style = MapStyle(0, h.StyleTok, "StyleNo");
  std::u16string hint;
  if (!h.Tail.empty() && h.Tail[0].Quoted) hint = Str(h.Tail[0].Text);
  const bool unicode = h.ItemOptions & (1 << rvioUnicode);
  if (h.ReadMode != 0 && h.ReadMode != 3) Fail("unsupported read mode for text");
  for (int64_t k = 0; k < h.DataCount; ++k) {
    TRVItem item;
    item.StyleNo = style;
    if (k == 0) {
      Place(item, h);
    } else {
      item.Options = TRVItemOptions(uint64_t(h.ItemOptions));
      item.Options.Include(rvioSameAsPrev);
      item.Tag = h.Tag;
      item.ParaNo = FCurrentPara;
    }
    item.Hint = hint;
    // Mode 3 stores text as a hexadecimal line. With the Unicode option, "41000D04" decodes to
    // U+0041 and U+040D, low byte first; otherwise the bytes are ANSI text.
    if (h.ReadMode == 3) {
      FSawText = true;
      const std::string bytes = ReadHexLine();
      if (unicode) {
        if (bytes.size() % 2) Fail("Unicode text with an odd number of bytes");
        for (size_t b = 0; b < bytes.size(); b += 2)
          item.Text.push_back(char16_t(uint8_t(bytes[b]) | (uint8_t(bytes[b + 1]) << 8)));
      } else {
        item.Text = RVAnsiToWide(bytes);
      }
    } else if (unicode) {
      FSawBinary = true;
      item.Text = ReadUnicodeLine();
    } else {
      // Plain text goes through the ANSI conversion even when FUTF8 is set, which governs names,
      // tags and other strings but not item text.
      item.Text = RVAnsiToWide(ReadLine());
    }
    FDoc.Items.push_back(std::move(item));
  }
}

void TRVFReader::Picture(const THeader& h) {
  if (h.ReadMode == 1) {  // body not stored: nothing to model, keep it as it is
    Opaque(h);
    return;
  }
  // The fixed units are name, class and body; whatever the count has beyond three are extra
  // property lines between class and body. A count of 5 therefore means two extras.
  if (h.DataCount < 3) Fail("picture record with fewer than 3 data units");
  TRVItem item;
  item.StyleNo = h.StyleNo;
  Place(item, h);
  if (!h.Tail.empty()) item.VAlign = Int32(h.Tail[0], "vertical alignment");
  item.Name = Str(ReadLine());
  item.PictureClass = ReadLine();
  item.Extra = ReadExtras(h.DataCount - 3);
  item.PictureData = ReadBody(h.ReadMode);
  item.InvalidPicture = !CheckPicture(item.PictureClass, item.PictureData);
  FDoc.Items.push_back(std::move(item));
}

// Units are the name, the extra properties, the format line "1" and the body, read in that order.
// The depth is checked before any of them, so that nesting stops at kMaxDepth instead of
// exhausting the stack.
void TRVFReader::Table(const THeader& h) {
  if (h.DataCount < 3) Fail("table record with fewer than 3 data units");
  if (FCtx.Depth + 1 > TRVFReadContext::kMaxDepth) Fail("tables nest too deep");
  TRVItem item;
  item.StyleNo = h.StyleNo;
  Place(item, h);
  if (!h.Tail.empty()) item.VAlign = Int32(h.Tail[0], "vertical alignment");
  item.Name = Str(ReadLine());
  item.Extra = ReadExtras(h.DataCount - 3);
  if (ReadLine() != "1") Fail("table record without its format line");
  const std::string stream = ReadBody(h.ReadMode);
  // Copying the context copies its pointers, so the nested level shares the sheet, result and
  // budget of the whole load; only Depth differs.
  TRVFReadContext ctx = FCtx;
  ctx.Depth = FCtx.Depth + 1;
  item.Table = std::make_unique<TRVTableItem>(RVReadTableStream(stream, ctx));
  FDoc.Items.push_back(std::move(item));
}

void TRVFReader::Break(const THeader& h) {
  TRVItem item;
  item.StyleNo = h.StyleNo;
  Place(item, h);
  // The tail may be missing, which leaves the item's defaults, but a tail that is present needs
  // all three values.
  if (!h.Tail.empty()) {
    if (h.Tail.size() < 3) Fail("break record with an incomplete tail");
    item.BreakColor = Color(h.Tail[0]);
    item.BreakStyle = Int32(h.Tail[1], "line style");
    item.BreakWidth = Int32(h.Tail[2], "line width");
  }
  item.Extra = ReadExtras(h.DataCount);
  FDoc.Items.push_back(std::move(item));
}

void TRVFReader::ListMarker(const THeader& h) {
  if (h.Tail.size() < 4) Fail("list marker record with an incomplete tail");
  TRVItem item;
  item.StyleNo = h.StyleNo;
  Place(item, h);
  item.ListNo = MapStyle(2, h.Tail[0], "list style");
  item.Level = Int32(h.Tail[1], "list level");
  item.StartFrom = Int32(h.Tail[2], "start value");
  item.Reset = Int32(h.Tail[3], "restart flag") != 0;
  // The level has a fixed range and can be judged at once. The list number depends on the final
  // sheet and is left to TStyleCheck.
  if (item.Level < 0 || item.Level > 255) Fail("list level out of range");
  item.Extra = ReadExtras(h.DataCount);
  FDoc.Items.push_back(std::move(item));
}

void TRVFReader::Tab(const THeader& h) {
  TRVItem item;
  item.StyleNo = h.StyleNo;
  Place(item, h);
  if (!h.Tail.empty()) item.TabStyleNo = MapStyle(0, h.Tail[0], "tab text style");
  item.Extra = ReadExtras(h.DataCount);
  FDoc.Items.push_back(std::move(item));
}

// Creates no item; the checkpoint waits until Place attaches it or Run puts it at the end of the
// document. If two come in a row, the later one replaces the earlier.
void TRVFReader::Checkpoint(const THeader& h) {
  if (h.DataCount != 1) Fail("checkpoint record without exactly one name line");
  TRVCheckpoint cp;
  cp.Tag = h.Tag;
  if (h.Tail.size() >= 1) cp.RaiseEvent = Int32(h.Tail[0], "raise-event flag") != 0;
  if (h.Tail.size() >= 2) cp.Persistent = Int32(h.Tail[1], "persistent flag") != 0;
  cp.Name = Str(ReadLine());
  FPendingCheckpoint = std::move(cp);
}

void TRVFReader::Background(const THeader& h) {
  if (h.Tail.size() < 2) Fail("background record with an incomplete tail");
  TRVBackground bg;
  const int32_t style = Int32(h.Tail[0], "background style");
  // The range is tested before the cast, so the enumeration never holds a value without a name.
  if (style < 0 || style > bsBottomRight) Fail("unknown background style");
  bg.Style = TBackgroundStyle(style);
  bg.Color = Color(h.Tail[1]);
  if (h.DataCount == 2) {
    bg.PictureClass = ReadLine();
    bg.PictureData = ReadBody(h.ReadMode);
    // The return value is not needed: a background with unusable picture bytes is kept, and the
    // result's InvalidPictures tells the caller.
    CheckPicture(bg.PictureClass, bg.PictureData);
  } else if (h.DataCount != 0) {
    Fail("background record with " + std::to_string(h.DataCount) + " data units");
  }
  // Saved notes what the stream contained, whether or not the options let it into the document.
  // The data is read in both cases, as the next record starts behind it.
  FResult.Saved.Include(rvfoSaveBack);
  if (FCtx.Options.Has(rvfoLoadBack)) FDoc.Background = std::move(bg);
}

void TRVFReader::DocProperty(const THeader& h) {
  if (h.Tail.empty()) Fail("document property record without its kind");
  const int32_t kind = Int32(h.Tail[0], "document property kind");
  switch (kind) {
    case 1: case 2: case 4: {
      if (h.DataCount != 2) Fail("style table record without 2 data units");
      FDoc.StyleSheetName = Str(ReadLine());
      const std::string table = ReadBody(h.ReadMode);
      // A whole document's tables replace the sheet. Cell contents carry
      // copies of the sheet of the document that holds the table; they are
      // checked but the holder's sheet is the one in force.
      TRVStyle copy;
      // The scratch sheet lets a nested table be parsed, and fail if malformed, without touching
      // the sheet in force.
      TRVStyle& target = FCtx.Depth == 0 ? FDoc.Style : copy;
      if (kind == 1) target.TextStyles = RVReadTextStyles(table);
      else if (kind == 2) target.ParaStyles = RVReadParaStyles(table);
      else target.ListStyles = RVReadListStyles(table);
      // List styles have no option of their own here and count as paragraph styles.
      FResult.Saved.Include(kind == 1 ? rvfoSaveTextStyles : rvfoSaveParaStyles);
      break;
    }
    case 3: {
      if (h.DataCount != 2) Fail("layout record without 2 data units");
      // The first unit is not used but has to be read to reach the layout body.
      ReadLine();
      TRVLayoutInfo layout = RVReadLayout(ReadBody(h.ReadMode));
      FResult.Saved.Include(rvfoSaveLayout);
      if (FCtx.Options.Has(rvfoLoadLayout)) FDoc.Layout = std::move(layout);
      break;
    }
    case 5: {
      std::vector<std::u16string> props;
      for (int64_t k = 0; k < h.DataCount; ++k) props.push_back(Str(ReadLine()));
      FResult.Saved.Include(rvfoSaveDocProperties);
      if (FCtx.Options.Has(rvfoLoadDocProperties)) FDoc.DocProperties = std::move(props);
      break;
    }
    case 7: {
      std::vector<std::pair<std::string, std::u16string>> params;
      for (TRVExtraProp& p : ReadExtras(h.DataCount)) params.emplace_back(p.Name, std::move(p.Value));
      FResult.Saved.Include(rvfoSaveDocProperties);
      if (FCtx.Options.Has(rvfoLoadDocProperties)) FDoc.PageParams = std::move(params);
      break;
    }
    default:  // sub-documents and records this program does not interpret
      FDoc.DocRecords.push_back(ReadRaw(h));
      break;
  }
}

// Place still applies, so an uninterpreted item keeps its paragraph and takes a waiting checkpoint
// like any other.
void TRVFReader::Opaque(const THeader& h) {
  TRVItem item;
  item.StyleNo = h.StyleNo;
  Place(item, h);
  item.Raw = std::make_unique<TRVRawRecord>(ReadRaw(h));
  FDoc.Items.push_back(std::move(item));
}

// Reads four bytes, lowest first, without a bounds check; the caller must make sure that aAt + 4
// does not exceed the block.
static int32_t GetInt32(const std::string& aBlock, size_t aAt) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(aBlock[aAt + i]);
  return int32_t(v);
}

}  // namespace

// The block is a kind, a size and then that many bytes; bytes beyond the size are ignored. Kind 0
// carries the margins and widths, kind 1 goes straight to the optional part.
TRVLayoutInfo RVReadLayout(const std::string& aBlock) {
  if (aBlock.size() < 8) throw ERVFError("layout block shorter than 8 bytes");
  TRVLayoutInfo l;
  l.Kind = GetInt32(aBlock, 0);
  const int32_t size = GetInt32(aBlock, 4);
  if (l.Kind != 0 && l.Kind != 1) throw ERVFError("unknown layout kind " + std::to_string(l.Kind));
  if (size < 0 || size_t(size) > aBlock.size() - 8) throw ERVFError("layout size exceeds the block");
  // 25 is six 4-byte numbers plus the one byte of BiDiMode, so the reads below stay inside the
  // block.
  if (l.Kind == 0 && size < 25) throw ERVFError("full layout shorter than 25 bytes");
  size_t p = 8;
  const size_t end = 8 + size_t(size);
  if (l.Kind == 0) {
    int32_t* fields[] = {&l.LeftMargin, &l.RightMargin, &l.TopMargin, &l.BottomMargin, &l.MinTextWidth, &l.MaxTextWidth};
    for (int32_t* f : fields) {
      *f = GetInt32(aBlock, p);
      p += 4;
    }
    l.BiDiMode = uint8_t(aBlock[p++]);
  }
  // The four numbers need 16 bytes and are optional. For kind 0, size 41 leaves exactly 16 and
  // they are read; size 40 leaves 15, which go to Trailing untouched.
  if (end - p > 15) {
    int32_t* fields[] = {&l.FirstParaAborted, &l.LastParaAborted, &l.FirstMarkerListNo, &l.FirstMarkerLevel};
    for (int32_t* f : fields) {
      *f = GetInt32(aBlock, p);
      p += 4;
    }
  }
  l.Trailing = aBlock.substr(p, end - p);
  return l;
}

namespace {

// A kept record is written back as it was read, but the ParaNo of its
// header is a style number like any other: when a load converts or maps it,
// the header must follow, or the record would name another style (or one
// past the sheet, failing the next load) once the document is saved.
// Headers that name the style, or continue the paragraph, stay as they are.
void SyncRawParaNo(TRVItem& aItem) {
  if (!aItem.Raw || !aItem.StartsParagraph()) return;
  std::string& h = aItem.Raw->Header;
  // Skips the style and the data count to reach the third field: with ParaNo 3, "-10 2 7 0 0 5"
  // becomes "-10 2 3 0 0 5". Splitting at spaces is enough because raw items have an unquoted
  // number in both skipped fields.
  size_t i = 0;
  for (int field = 0; field < 2; ++field) {
    while (i < h.size() && h[i] == ' ') ++i;
    while (i < h.size() && h[i] != ' ') ++i;
  }
  while (i < h.size() && h[i] == ' ') ++i;
  size_t end = i;
  while (end < h.size() && h[end] != ' ') ++end;
  if (i == end || h[i] == '"') return;
  h.replace(i, end - i, std::to_string(aItem.ParaNo));
}

// The unknown-style rule, applied once the sheet is final.
class TStyleCheck {
public:
  TStyleCheck(const TRVStyle& aStyle, TRVFOptions aOptions, TRVFLoadResult& aResult)
      : LStyle(aStyle), FConvert(aOptions.Has(rvfoConvUnknownStylesToZero)), FResult(aResult) {}

  // Visits items and, recursively, table cells, all against the same sheet. It may change numbers
  // in the document, so it has to run before any renumbering.
  void Document(TRVDocument& aDoc) {
    for (TRVItem& item : aDoc.Items) {
      if (item.IsText()) Check(item.StyleNo, LStyle.TextStyles.size(), "text style");
      const int32_t paraNo = item.ParaNo;
      Check(item.ParaNo, LStyle.ParaStyles.size(), "paragraph style");
      if (item.ParaNo != paraNo) SyncRawParaNo(item);
      // A raw item's other fields were never filled from its record, so there is nothing more to
      // check.
      if (item.Raw) continue;
      if (item.StyleNo == rvsTab) Check(item.TabStyleNo, LStyle.TextStyles.size(), "text style");
      if (item.StyleNo == rvsListMarker) Check(item.ListNo, LStyle.ListStyles.size(), "list style");
      if (item.Table)
        for (TRVTableCell& cell : item.Table->Cells)
          if (cell.Data) Document(*cell.Data);
    }
    // The marker's list number counts only when a first paragraph was cut off and the number is
    // not negative.
    if (aDoc.Layout && aDoc.Layout->FirstParaAborted && aDoc.Layout->FirstMarkerListNo >= 0)
      Check(aDoc.Layout->FirstMarkerListNo, LStyle.ListStyles.size(), "list style");
  }

private:
  // Valid numbers run from 0 to aCount - 1. Others become 0 or throw, depending on the options.
  // With an empty table even 0 is unknown, so converting still reports it and leaves 0.
  void Check(int32_t& aNo, size_t aCount, const char* aWhat) {
    if (aNo >= 0 && size_t(aNo) < aCount) return;
    FResult.UnknownStyles = true;
    if (!FConvert) throw ERVFError(std::string(aWhat) + " " + std::to_string(aNo) + " is not in the style table");
    aNo = 0;
  }

  const TRVStyle& LStyle;
  bool FConvert;
  TRVFLoadResult& FResult;
};

}  // namespace

// Adds to aDoc what the stream holds. The context must carry valid result and sheet pointers.
void RVFLoadNested(const std::string& aBytes, TRVDocument& aDoc, const TRVFReadContext& aContext) {
  TRVFReader reader(aBytes, aDoc, aContext);
  reader.Run();
}

// Reads without the final style check.
static void LoadUnchecked(const std::string& aBytes, TRVDocument& aDoc, TRVFOptions aOptions, TRVFLoadResult& aResult) {
  // The budget lives for one load, and contexts copied for nested tables point at this same
  // counter, so the limit is not renewed per table.
  size_t budget = TRVFReadContext::kMaxCellsPerLoad;
  TRVFReadContext ctx;
  ctx.Options = aOptions;
  ctx.LCellBudget = &budget;
  ctx.LResult = &aResult;
  ctx.LStyle = &aDoc.Style;
  RVFLoadNested(aBytes, aDoc, ctx);
}

namespace {

// Returns, for each style of aFrom, its number in aTo. If aTo has three styles, the first of aFrom
// equals number 1 and the second is new, merging gives {1, 3} and notes 3 in aAppended; mapping
// without merging gives {1, 0}.
template <class T>
std::vector<int32_t> StyleMap(const std::vector<T>& aFrom, std::vector<T>& aTo, TRVFStyleLoadMode aMode,
                              std::vector<size_t>& aAppended) {
  std::vector<int32_t> map(aFrom.size());
  for (size_t i = 0; i < aFrom.size(); ++i) {
    if (aMode == slmIgnore) {
      map[i] = int32_t(i);
      continue;
    }
    const T key = RVComparableStyle(aFrom[i]);
    int32_t found = -1;
    // The first equal style wins. Styles appended in earlier rounds are searched as well, so equal
    // styles in the stream are added once.
    for (size_t j = 0; j < aTo.size() && found < 0; ++j)
      if (RVComparableStyle(aTo[j]) == key) found = int32_t(j);
    // Mapping falls back to style 0; a target without any style of this
    // kind has none to fall back on, so the style is added as when merging.
    if (found < 0 && (aMode == slmMerge || aTo.empty())) {
      found = int32_t(aTo.size());
      aTo.push_back(aFrom[i]);
      aAppended.push_back(size_t(found));
    }
    map[i] = found < 0 ? 0 : found;
  }
  return map;
}

// Numbers outside the map come back unchanged, so negative ones keep their meaning and an empty
// map changes nothing.
int32_t Mapped(const std::vector<int32_t>& aMap, int32_t aNo) {
  return aNo >= 0 && size_t(aNo) < aMap.size() ? aMap[aNo] : aNo;
}

struct TStyleMaps {
  std::vector<int32_t> Text, Para, List;

  // Must run once per document: a second pass would take new numbers for old ones and map them
  // again. Cells are renumbered with the same maps, as they use the outer sheet's numbers.
  void Apply(TRVDocument& aDoc) const {
    for (TRVItem& item : aDoc.Items) {
      if (item.IsText()) item.StyleNo = Mapped(Text, item.StyleNo);
      const int32_t paraNo = item.ParaNo;
      item.ParaNo = Mapped(Para, item.ParaNo);
      if (item.ParaNo != paraNo) SyncRawParaNo(item);
      if (item.StyleNo == rvsTab) item.TabStyleNo = Mapped(Text, item.TabStyleNo);
      if (item.StyleNo == rvsListMarker) item.ListNo = Mapped(List, item.ListNo);
      if (item.Table)
        for (TRVTableCell& cell : item.Table->Cells)
          if (cell.Data) Apply(*cell.Data);
    }
  }
};

}  // namespace

// Loads a stream, brings its style numbers in line with aTarget's sheet and returns the items for
// the caller to insert. aTarget itself gains styles at most; its items are not touched here. List
// styles follow aParaMode.
std::vector<TRVItem> RVFLoadForInsert(const std::string& aBytes, TRVDocument& aTarget, TRVFStyleLoadMode aTextMode,
                                      TRVFStyleLoadMode aParaMode, TRVFOptions aOptions) {
  TRVFLoadResult result;
  TRVDocument doc;
  LoadUnchecked(aBytes, doc, aOptions, result);
  // Numbers taken as they are must fit the target's sheet; mapped ones the
  // stream's own.
  TRVStyle checkSheet = doc.Style;
  if (aTextMode == slmIgnore) checkSheet.TextStyles = aTarget.Style.TextStyles;
  if (aParaMode == slmIgnore) {
    checkSheet.ParaStyles = aTarget.Style.ParaStyles;
    checkSheet.ListStyles = aTarget.Style.ListStyles;
  }
  TStyleCheck(checkSheet, aOptions, result).Document(doc);

  // Work is done on a copy, so an exception before the final assignment leaves the target's sheet
  // as it was.
  TRVStyle sheet = aTarget.Style;
  std::vector<size_t> newText, newPara, newList;
  TStyleMaps maps;
  maps.Text = StyleMap(doc.Style.TextStyles, sheet.TextStyles, aTextMode, newText);
  maps.Para = StyleMap(doc.Style.ParaStyles, sheet.ParaStyles, aParaMode, newPara);
  maps.List = StyleMap(doc.Style.ListStyles, sheet.ListStyles, aParaMode, newList);
  // Appended styles still point at their neighbours by the stream's numbers.
  for (size_t i : newText) {
    TFontInfo& f = sheet.TextStyles[i];
    f.BaseStyleNo = Mapped(maps.Text, f.BaseStyleNo);
    f.NextStyleNo = Mapped(maps.Text, f.NextStyleNo);
  }
  for (size_t i : newPara) {
    TParaInfo& p = sheet.ParaStyles[i];
    p.BaseStyleNo = Mapped(maps.Para, p.BaseStyleNo);
    p.NextParaNo = Mapped(maps.Para, p.NextParaNo);
    // The default text style of a paragraph style is a text style number and therefore goes
    // through the text map.
    p.DefStyleNo = Mapped(maps.Text, p.DefStyleNo);
  }
  for (size_t i : newList) sheet.ListStyles[i].BaseStyleNo = Mapped(maps.List, sheet.ListStyles[i].BaseStyleNo);
  // Cleared only after the appended styles have been renumbered, because those loops still use the
  // maps.
  if (aTextMode == slmIgnore) maps.Text.clear();
  if (aParaMode == slmIgnore) maps.Para.clear(), maps.List.clear();
  maps.Apply(doc);
  aTarget.Style = std::move(sheet);
  return std::move(doc.Items);
}

void RVFLoad(const std::string& aBytes, TRVDocument& aDoc, TRVFOptions aOptions, TRVFLoadResult* aResult) {
  TRVFLoadResult result;
  // CollectRecords is an input inside the result structure, so it is taken over before *aResult is
  // overwritten at the end.
  result.CollectRecords = aResult && aResult->CollectRecords;
  TRVDocument doc;
  LoadUnchecked(aBytes, doc, aOptions, result);
  TStyleCheck(doc.Style, aOptions, result).Document(doc);
  // Reached only when reading and checking have succeeded; after an exception both aDoc and
  // *aResult still hold their previous contents.
  aDoc = std::move(doc);
  if (aResult) *aResult = result;
}
