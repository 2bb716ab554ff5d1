/*
 * Turns a document model into RTF text, in memory or written to a file. A writer object walks the
 * items recursively: the root document, then tables, whose cells are documents handled by the same
 * routine. While the body is produced, fonts, colours and list styles are registered on first use
 * and answered with the number the body refers to. The header tables are therefore assembled after
 * the body, although they come before it in the output. Helpers in front of the writer escape
 * text, encode pictures as hex and read picture sizes from raw headers.
 */
#include "RVRTF.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "RVCodePage.h"
#include "RVExport.h"

namespace {

// Document units are pixels of a 96 DPI screen; RTF measures in twips.
constexpr int kTwipsPerPixel = 15;
// Width of a table whose columns have no width of their own: 6.25 inches.
constexpr int kDefaultTableTwips = 9000;

// The product is formed in 64 bits so that a huge pixel count is clamped instead of overflowing.
// The limit is reached at 2112 pixels, since 2112 * 15 = 31680.
int Twips(int32_t aPixels) {
  const int64_t t = int64_t(aPixels) * kTwipsPerPixel;
  return int(std::clamp<int64_t>(t, -31680, 31680));  // 22 inches either way
}

std::string Num(int64_t aValue) { return std::to_string(aValue); }

// Text as RTF: ASCII as it is, the rest as \uN with its 1252 byte (or '?')
// for readers that do not know \u. aLineBreaks turns CR, LF and CR LF
// into \line; otherwise control characters are left out.
std::string Esc(const std::u16string& aText, bool aLineBreaks = true) {
  std::string out;
  for (size_t i = 0; i < aText.size(); ++i) {
    const char16_t c = aText[i];
    if (c == u'\\' || c == u'{' || c == u'}') {
      out.push_back('\\');
      out.push_back(char(c));
    } else if (c == u'\t') {
      out += "\\tab ";
    } else if (c == u'\r' || c == u'\n' || c == 0x2028 || c == 0x2029) {
      // The LF of a CR LF pair is skipped here, so the pair gives one \line and not two.
      if (c == u'\r' && i + 1 < aText.size() && aText[i + 1] == u'\n') ++i;
      if (aLineBreaks) out += "\\line ";
    } else if (c < 0x20 || c == 0x7F) {
      continue;
    } else if (c < 0x80) {
      out.push_back(char(c));
    } else {
      out += "\\u" + Num(int16_t(c));
      bool exact = true;
      const std::string ansi = RVWideToAnsi(std::u16string(1, c), &exact);
      if (exact && !ansi.empty() && uint8_t(ansi[0]) >= 0x80) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\'%02x", uint8_t(ansi[0]));
        out += hex;
      } else {
        out.push_back('?');
      }
    }
  }
  return out;
}

// A link target inside the quotes of a HYPERLINK field: a quote would end
// the argument and a backslash start a field switch, so both are
// percent-encoded.
std::string EscLink(const std::u16string& aTarget) {
  std::u16string t;
  for (char16_t c : aTarget) {
    if (c == u'"') t += u"%22";
    else if (c == u'\\') t += u"%5C";
    else t.push_back(c);
  }
  return Esc(t, false);
}

// Lowercase hex of the bytes from aFrom on, 64 bytes to a line. The output starts with a line
// break, and Picture relies on that: it ends the number of \pichgoal, which would otherwise absorb
// the first hex digits.
std::string Hex(const std::string& aBytes, size_t aFrom = 0) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Two digits per byte plus two characters of line break per 64 bytes. The min keeps the unsigned
  // subtraction from wrapping when aFrom lies beyond the end.
  out.reserve((aBytes.size() - std::min(aFrom, aBytes.size())) * 2 + aBytes.size() / 32);
  for (size_t i = aFrom; i < aBytes.size(); ++i) {
    if ((i - aFrom) % 64 == 0) out += "\r\n";
    out.push_back(kDigits[uint8_t(aBytes[i]) >> 4]);
    out.push_back(kDigits[uint8_t(aBytes[i]) & 15]);
  }
  return out;
}

// These four readers do no bounds check; the caller must have made sure that the bytes exist. The
// uint8_t casts stop a signed char from spreading its sign bit over the result.
uint32_t BE16(const std::string& b, size_t at) { return uint32_t(uint8_t(b[at])) << 8 | uint8_t(b[at + 1]); }
uint32_t BE32(const std::string& b, size_t at) { return BE16(b, at) << 16 | BE16(b, at + 2); }
uint32_t LE16(const std::string& b, size_t at) { return uint32_t(uint8_t(b[at + 1])) << 8 | uint8_t(b[at]); }
uint32_t LE32(const std::string& b, size_t at) { return LE16(b, at + 2) << 16 | LE16(b, at); }

// Pixel size from the picture's own header; false when it cannot be read.
bool PictureSize(const std::string& aExt, const std::string& b, int& aWidth, int& aHeight) {
  uint32_t w = 0, h = 0;
  if (aExt == "png" && b.size() >= 24) {
    // The IHDR chunk comes first in a PNG, after an 8-byte signature and 8 bytes of chunk length
    // and type, which puts width at 16 and height at 20.
    w = BE32(b, 16);
    h = BE32(b, 20);
  } else if (aExt == "bmp" && b.size() >= 26) {
    // The info header follows the 14-byte file header and starts with its own size. Size 12 is the
    // old core header with 16-bit dimensions; the larger ones use 32 bits.
    if (LE32(b, 14) == 12) {
      w = LE16(b, 18);
      h = LE16(b, 20);
    } else {
      w = LE32(b, 18);
      // A negative height marks a bitmap stored top row first, so only its magnitude counts:
      // 0xFFFFFF9C is -100 and gives 100. Widening to 64 bits first keeps abs defined for the
      // smallest 32-bit value.
      h = uint32_t(std::abs(int64_t(int32_t(LE32(b, 22)))));
    }
  } else if (aExt == "jpg") {
    // Starts after the two-byte start-of-image marker and steps from segment to segment until a
    // frame header turns up. The loop condition covers the furthest byte read below, i + 8.
    size_t i = 2;
    while (i + 9 < b.size() && uint8_t(b[i]) == 0xFF) {
      const uint8_t marker = uint8_t(b[i + 1]);
      if (marker == 0xFF) {  // fill byte
        ++i;
        continue;
      }
      // C0 to CF are frame headers except C4, C8 and CC, which are Huffman tables, a reserved code
      // and arithmetic conditioning. After marker, length and one precision byte, the height is at
      // i + 5 and the width at i + 7.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        h = BE16(b, i + 5);
        w = BE16(b, i + 7);
        break;
      }
      // Restart, start, end and TEM markers stand alone without a length field, so only the marker
      // itself is skipped.
      if ((marker >= 0xD0 && marker <= 0xD9) || marker == 0x01) {
        i += 2;
        continue;
      }
      // The segment length counts its own two bytes but not the marker, hence the extra 2. That
      // also guarantees progress when the length is 0.
      i += 2 + BE16(b, i + 2);
    }
  }
  // On failure the outputs are left untouched, so the caller's preset size stays in force.
  if (w == 0 || h == 0 || w > 100000 || h > 100000) return false;
  aWidth = int(w);
  aHeight = int(h);
  return true;
}

// Reads an extra property as a plain decimal number. Missing, empty, non-digit ("12px") and above
// 100000 all give 0, which Picture takes as "not set". Testing the limit after each digit also
// keeps a long digit string from overflowing.
int ExtraInt(const TRVItem& aItem, const char* aName) {
  const std::u16string* v = aItem.ExtraValue(aName);
  if (!v) return 0;
  int64_t n = 0;
  for (char16_t c : *v) {
    if (c < u'0' || c > u'9') return 0;
    n = n * 10 + (c - u'0');
    if (n > 100000) return 0;
  }
  return int(n);
}

// The character filter refuses what strtod alone would accept, such as exponents, hex, "inf" and
// leading blanks. The end check then refuses text that is only partly a number, such as "1-2" or
// "1.2.3".
double ParseNumber(const std::u16string& aText, bool& aOk) {
  std::string s;
  for (char16_t c : aText) {
    if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'-')) {
      aOk = false;
      return 0;
    }
    s.push_back(char(c));
  }
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  aOk = !s.empty() && end == s.c_str() + s.size();
  return v;
}

// Serves one conversion: tables and list counters build up in the members and are never reset, so
// a new document needs a new writer.
class TRTFWriter {
public:
  explicit TRTFWriter(const TRVDocument& aRoot) : LRoot(aRoot) {}

  std::string Make() {
    // Fonts of every text style keep the style's index order, so \fN is
    // stable for a document.
    for (const TFontInfo& f : LRoot.Style.TextStyles) Font(f.FontName);
    std::string body;
    // Must run before the header is put together, because it fills FFonts, FColors and FListTable.
    // A colour registered after the table is written would be a dangling index.
    DocumentBody(body);
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1";
    if (LRoot.Background) out += "\\viewbksp1";
    out += "\r\n{\\fonttbl";
    for (size_t i = 0; i < FFonts.size(); ++i)
      out += "{\\f" + Num(i) + "\\fnil\\fcharset0 " + Esc(FFonts[i], false) + ";}";
    out += "}\r\n{\\colortbl;";
    // The lone semicolon after \colortbl is entry 0, the automatic colour, so the entries written
    // here start at 1, as Color() returns them.
    for (uint32_t rgb : FColors)
      out += "\\red" + Num(rgb >> 16) + "\\green" + Num(rgb >> 8 & 0xFF) + "\\blue" + Num(rgb & 0xFF) + ";";
    out += "}\r\n" + FListTable + PageSetup();
    if (LRoot.Background) {
      uint8_t r, g, b;
      if (RVColorToRGB(LRoot.Background->Color, r, g, b))
        out += "{\\*\\background{\\shp{\\*\\shpinst{\\sp{\\sn fillColor}{\\sv " +
               Num(int64_t(r) | int64_t(g) << 8 | int64_t(b) << 16) + "}}}}}\r\n";
    }
    return out + body + "}\r\n";
  }

private:
  // Index of a font in the font table, adding it when new. The name must match exactly, including
  // case.
  int Font(const std::u16string& aName) {
    const std::u16string name = aName.empty() ? u"Arial" : aName;
    for (size_t i = 0; i < FFonts.size(); ++i)
      if (FFonts[i] == name) return int(i);
    FFonts.push_back(name);
    return int(FFonts.size() - 1);
  }

  // Index into the colour table (1 and on), or 0 for "no colour".
  int Color(TColor aColor) {
    uint8_t r, g, b;
    if (!RVColorToRGB(aColor, r, g, b)) return 0;
    const uint32_t rgb = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    const auto at = std::find(FColors.begin(), FColors.end(), rgb);
    if (at != FColors.end()) return int(at - FColors.begin()) + 1;
    FColors.push_back(rgb);
    return int(FColors.size());
  }

  // A style number out of range gets a default style, so callers can pass item numbers unchecked.
  // ParaStyle works the same way.
  const TFontInfo& TextStyle(int32_t aNo) const {
    static const TFontInfo kDefault;
    const auto& s = LRoot.Style.TextStyles;
    return aNo >= 0 && size_t(aNo) < s.size() ? s[aNo] : kDefault;
  }
  const TParaInfo& ParaStyle(int32_t aNo) const {
    static const TParaInfo kDefault;
    const auto& s = LRoot.Style.ParaStyles;
    return aNo >= 0 && size_t(aNo) < s.size() ? s[aNo] : kDefault;
  }

  std::string CharProps(const TFontInfo& f) {
    // \fs counts half points, so size 11 gives \fs22. Clamping before doubling keeps the result
    // between 2 and 3276.
    std::string p = "\\f" + Num(Font(f.FontName)) + "\\fs" + Num(std::clamp(f.Size, 1, 1638) * 2);
    if (f.Style.Has(fsBold)) p += "\\b";
    if (f.Style.Has(fsItalic)) p += "\\i";
    if (f.Style.Has(fsUnderline)) p += "\\ul";
    if (f.Style.Has(fsStrikeOut)) p += "\\strike";
    if (f.StyleEx.Has(rvfsAllCaps)) p += "\\caps";
    if (f.SubSuperScriptType == rvsssSubscript) p += "\\sub";
    if (f.SubSuperScriptType == rvsssSuperScript) p += "\\super";
    if (const int c = Color(f.Color)) p += "\\cf" + Num(c);
    if (const int c = Color(f.BackColor)) p += "\\chcbpat" + Num(c) + "\\cb" + Num(c);
    return p;
  }

  std::string ParaProps(const TParaInfo& p) {
    static const char* const kAlign[] = {"\\ql", "\\qr", "\\qc", "\\qj"};
    // The mask keeps the index within the four entries whatever value the alignment holds.
    std::string s = kAlign[p.Alignment & 3];
    if (p.LeftIndent) s += "\\li" + Num(Twips(p.LeftIndent));
    if (p.RightIndent) s += "\\ri" + Num(Twips(p.RightIndent));
    if (p.FirstIndent) s += "\\fi" + Num(Twips(p.FirstIndent));
    if (p.SpaceBefore) s += "\\sb" + Num(Twips(p.SpaceBefore));
    if (p.SpaceAfter) s += "\\sa" + Num(Twips(p.SpaceAfter));
    switch (p.LineSpacingType) {
      case rvlsPercent:
        // With \slmult1, 240 stands for single spacing, so 150 percent gives \sl360. 100 percent
        // is the default and needs no control word.
        if (p.LineSpacing != 100 && p.LineSpacing > 0)
          s += "\\sl" + Num(std::min(240 * int64_t(p.LineSpacing) / 100, int64_t(31680))) + "\\slmult1";
        break;
      case rvlsLineHeightAtLeast: s += "\\sl" + Num(Twips(p.LineSpacing)) + "\\slmult0"; break;
      // The sign selects the rule: a positive \sl is a minimum height and a negative one an exact
      // height. 20 pixels give \sl300 as a minimum and \sl-300 as exact.
      case rvlsLineHeightExact: s += "\\sl-" + Num(Twips(p.LineSpacing)) + "\\slmult0"; break;
      case rvlsSpaceBetween: break;  // RTF has no gap between lines of its own
    }
    if (const int c = Color(p.Background.Color)) s += "\\cbpat" + Num(c);
    if (p.Border.Style != rvbNone) {
      static const char* const kKind[] = {"", "\\brdrs", "\\brdrdb", "\\brdrtriple", "\\brdrthtnsg", "\\brdrtnthsg"};
      // One description is built and repeated for each visible side, since RTF defines each side
      // separately. The second Color() call finds the entry that the first one made.
      const std::string line = std::string(kKind[std::min<int>(p.Border.Style, 5)]) + "\\brdrw" +
                               Num(std::clamp(p.Border.Width, 1, 50) * kTwipsPerPixel) +
                               (Color(p.Border.Color) ? "\\brdrcf" + Num(Color(p.Border.Color)) : "");
      const TRVBooleanRect& v = p.Border.VisibleBorders;
      if (v.Top) s += "\\brdrt" + line;
      if (v.Left) s += "\\brdrl" + line;
      if (v.Bottom) s += "\\brdrb" + line;
      if (v.Right) s += "\\brdrr" + line;
    }
    return s;
  }

  // ---- lists ----

  // \ls number of a list style, written into the list tables on first use.
  int ListOverride(int32_t aListNo) {
    const auto& lists = LRoot.Style.ListStyles;
    // 0 means that no list applies, and Items then leaves out \ls. Real numbers start at 1.
    if (aListNo < 0 || size_t(aListNo) >= lists.size() || lists[aListNo].Levels.empty()) return 0;
    if (const auto at = FListIds.find(aListNo); at != FListIds.end()) return at->second;
    const int id = int(FListIds.size()) + 1;
    FListIds[aListNo] = id;
    std::string list = "{\\list\\listtemplateid" + Num(id);
    const TRVListInfo& info = lists[aListNo];
    // RTF lists have at most nine levels, which matches the clamp of \ilvl to 0..8 in Items.
    for (size_t n = 0; n < info.Levels.size() && n < 9; ++n) list += ListLevel(info.Levels[n]);
    list += "\\listid" + Num(id) + "}";
    FLists += list;
    FOverrides += "{\\listoverride\\listid" + Num(id) + "\\listoverridecount0\\ls" + Num(id) + "}";
    // Rebuilt in full whenever a list is added, so it is complete at all times and stays empty for
    // a document without lists.
    FListTable = "{\\*\\listtable" + FLists + "}\r\n{\\*\\listoverridetable" + FOverrides + "}\r\n";
    return id;
  }

  // One \listlevel group. List types without a counter of their own fall through to the bullet
  // format, 23.
  std::string ListLevel(const TRVListLevel& aLevel) {
    int nfc = 23;  // bullet
    switch (aLevel.ListType) {
      case rvlstDecimal: case rvlstImageListCounter: nfc = 0; break;
      case rvlstUpperRoman: nfc = 1; break;
      case rvlstLowerRoman: nfc = 2; break;
      case rvlstUpperAlpha: nfc = 3; break;
      case rvlstLowerAlpha: nfc = 4; break;
      default: break;
    }
    // \leveltext is its length as one \'hh, then the text in which \'0N
    // stands for the number of level N; \levelnumbers gives the
    // one-based positions of those placeholders.
    std::string text, numbers;
    int length = 0;
    if (nfc == 23) {
      const std::u16string bullet =
          aLevel.ListType == rvlstUnicodeBullet && !aLevel.FormatStringW.empty() ? aLevel.FormatStringW : u"\u2022";
      text = Esc(bullet, false);
      length = int(bullet.size());
    } else {
      const std::u16string& format = aLevel.FormatStringW.empty() ? aLevel.FormatString : aLevel.FormatStringW;
      // A placeholder is %N:s with N the zero-based level. "%0:s.%1:s" gives the text \'00.\'01
      // with length 3 and the numbers \'01\'03, because the placeholders are characters 1 and 3.
      // The cap of 200 keeps length and positions within two hex digits.
      for (size_t i = 0; i < format.size() && length < 200; ++i) {
        if (format[i] == u'%' && i + 3 < format.size() && format[i + 1] >= u'0' && format[i + 1] <= u'8' &&
            format[i + 2] == u':' && format[i + 3] == u's') {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\'%02x", format[i + 1] - u'0');
          text += buf;
          std::snprintf(buf, sizeof buf, "\\'%02x", length + 1);
          numbers += buf;
          ++length;
          // Together with the loop's own increment this passes the four characters of the
          // placeholder.
          i += 3;
        } else {
          text += Esc(std::u16string(1, format[i]), false);
          ++length;
        }
      }
    }
    char len[8];
    std::snprintf(len, sizeof len, "\\'%02x", length);
    // The text sits at LeftIndent + FirstIndent and the marker hangs back by FirstIndent. With 24
    // and 10 pixels this gives \li510 and \fi-150, so the marker starts at 360 twips, which is 24
    // pixels.
    return "{\\listlevel\\levelnfc" + Num(nfc) + "\\levelnfcn" + Num(nfc) + "\\leveljc0\\leveljcn0\\levelfollow0" +
           "\\levelstartat" + Num(aLevel.StartFrom) + "{\\leveltext" + len + text + ";}{\\levelnumbers" + numbers +
           ";}\\fi" + Num(-Twips(aLevel.FirstIndent)) + "\\li" + Num(Twips(aLevel.LeftIndent + aLevel.FirstIndent)) +
           "}";
  }

  // Writes the marker as literal text in a \listtext group, for readers that do not number lists
  // themselves. FNumbering.Next carries the count from marker to marker, so this must run once per
  // marker and in document order.
  void Marker(const TRVItem& aItem, std::string& aOut) {
    const TRVListMarkerText m = FNumbering.Next(LRoot.Style, aItem);
    const auto& lists = LRoot.Style.ListStyles;
    std::string font = "\\f" + Num(Font(u"Arial")) + "\\fs20";
    if (aItem.ListNo >= 0 && size_t(aItem.ListNo) < lists.size() && !lists[aItem.ListNo].Levels.empty()) {
      const auto& levels = lists[aItem.ListNo].Levels;
      // A level beyond the last one defined uses the font of the last level.
      const TRVFont& f = levels[std::clamp<int32_t>(aItem.Level, 0, int32_t(levels.size()) - 1)].Font;
      // Font heights are negative character heights in pixels.
      const int points = std::clamp(std::abs(f.Height) * 72 / 96, 1, 1638);
      font = "\\f" + Num(Font(f.Name)) + "\\fs" + Num(points * 2);
    }
    aOut += "{\\listtext\\pard\\plain" + font + " " + Esc(m.Bullet && m.Text.empty() ? u"\u2022" : m.Text, false) +
            "\\tab}";
  }

  // ---- pieces of a paragraph ----

  void TextRun(const TRVItem& aItem, std::string& aOut) {
    // The braces confine the character formatting to this run. The run becomes a link only if its
    // style is a jump, the tag is not empty and RVIsSafeLink accepts it; otherwise the text is
    // written without a link.
    const TFontInfo& f = TextStyle(aItem.StyleNo);
    const std::string run = "{" + CharProps(f) + " " + Esc(aItem.Text) + "}";
    if (f.Jump && !aItem.Tag.empty() && RVIsSafeLink(aItem.Tag))
      aOut += Link(aItem.Tag, run);
    else
      aOut += run;
  }

  static std::string Link(const std::u16string& aTarget, const std::string& aResult) {
    return "{\\field{\\*\\fldinst{HYPERLINK \"" + EscLink(aTarget) + "\"}}{\\fldrslt{" + aResult + "}}}";
  }

  void Picture(const TRVItem& aItem, std::string& aOut) {
    // The format decides the control word and how many leading bytes to drop. A format without a
    // control word here leaves kind empty, and the picture is replaced by its "alt" text or,
    // lacking that, by nothing.
    const std::string ext = RVPictureExtension(aItem.PictureClass, aItem.PictureData);
    std::string kind;
    size_t from = 0;
    if (ext == "png") kind = "\\pngblip";
    else if (ext == "jpg") kind = "\\jpegblip";
    else if (ext == "emf") kind = "\\emfblip";
    else if (ext == "bmp" && aItem.PictureData.size() > 14) {
      kind = "\\dibitmap0";  // the bitmap without its 14-byte file header
      from = 14;
    } else if (ext == "wmf") {
      kind = "\\wmetafile8";
      // A placeable metafile starts with a 22-byte header RTF does not hold.
      if (aItem.PictureData.size() > 22 && LE32(aItem.PictureData, 0) == 0x9AC6CDD7u) from = 22;
    }
    if (kind.empty() || aItem.InvalidPicture) {
      const std::u16string* alt = aItem.ExtraValue("alt");
      if (alt && !alt->empty()) aOut += "{" + CharProps(TextStyle(0)) + " " + Esc(*alt) + "}";
      return;
    }
    // The preset 100 by 100 stays when the header gives no size, as with emf and wmf, which
    // PictureSize does not read.
    int w = 100, h = 100;
    PictureSize(ext, aItem.PictureData, w, h);
    // Width and height are overridden independently, so giving only one changes the proportions.
    // The goal size is in twips: 200 pixels give 3000.
    const int goalW = ExtraInt(aItem, "width") ? ExtraInt(aItem, "width") : w;
    const int goalH = ExtraInt(aItem, "height") ? ExtraInt(aItem, "height") : h;
    std::string pict = "{\\pict" + kind + "\\picw" + Num(w) + "\\pich" + Num(h) + "\\picwgoal" + Num(Twips(goalW)) +
                       "\\pichgoal" + Num(Twips(goalH)) + Hex(aItem.PictureData, from) + "}";
    if (aItem.StyleNo == rvsHotPicture && !aItem.Tag.empty() && RVIsSafeLink(aItem.Tag))
      aOut += Link(aItem.Tag, pict);
    else
      aOut += pict;
  }

  // ---- paragraphs, tables, documents ----

  // The paragraph opening of table depth aDepth (0 = not in a table).
  std::string OpenPara(const std::string& aProps, int aDepth) {
    // \pard and \plain drop what the previous paragraph set, so aProps must be complete. The
    // closing space ends the last control word and is not shown as text. Depth 1 needs only
    // \intbl; deeper levels add \itap.
    std::string s = "\\pard\\plain";
    if (aDepth > 0) s += "\\intbl";
    if (aDepth > 1) s += "\\itap" + Num(aDepth);
    return s + aProps + " ";
  }

  // The items of one document (the root or a cell's content). The last
  // paragraph ends with aEnd (\par, \cell or \nestcell).
  void Items(const TRVDocument& aDoc, int aDepth, const char* aEnd, std::string& aOut) {
    bool open = false;
    // Does nothing when no paragraph is open, so tables that follow each other get no empty
    // paragraph between them.
    auto close = [&](const char* aToken) {
      if (open) aOut += std::string(aToken) + "\r\n";
      open = false;
    };
    for (const TRVItem& item : aDoc.Items) {
      if (item.StyleNo == rvsTable) {
        // A table's rows are paragraphs of their own, so the current paragraph has to end first.
        close("\\par");
        if (item.Table) Table(*item.Table, aDepth + 1, aOut);
        continue;
      }
      if (item.StyleNo == rvsBreak) {
        close("\\par");
        // A break has no text; it is an empty paragraph whose bottom border draws the line. It
        // stays open and is ended by the next paragraph, by a table or by the end of the document.
        aOut += OpenPara("\\brdrb\\brdrs\\brdrw" + Num(std::clamp(item.BreakWidth, 1, 50) * kTwipsPerPixel) +
                             (Color(item.BreakColor) ? "\\brdrcf" + Num(Color(item.BreakColor)) : "") + "\\brsp20",
                         aDepth);
        open = true;
        continue;
      }
      // A forced line break continues the open paragraph and is tested first, so it wins over
      // StartsParagraph(). With no paragraph open, for example right after a table, the item opens
      // a new one instead.
      if (open && item.Options.Has(rvioBR)) {
        aOut += "\\line ";
      } else if (!open || item.StartsParagraph()) {
        close("\\par");
        std::string props = ParaProps(ParaStyle(item.ParaNo));
        if (item.Options.Has(rvioPageBreakBefore)) props += "\\pagebb";
        // List membership is a paragraph property, so it can only be written while the paragraph
        // is being opened, which means that the marker has to be its first item.
        if (item.StyleNo == rvsListMarker)
          if (const int ls = ListOverride(item.ListNo))
            props += "\\ls" + Num(ls) + "\\ilvl" + Num(std::clamp<int32_t>(item.Level, 0, 8));
        aOut += OpenPara(props, aDepth);
        open = true;
      }
      if (item.Checkpoint && !item.Checkpoint->Name.empty()) {
        const std::string name = Esc(item.Checkpoint->Name, false);
        aOut += "{\\*\\bkmkstart " + name + "}{\\*\\bkmkend " + name + "}";
      }
      // A raw item contributes no content, but it has already opened its paragraph and set its
      // bookmark by now.
      if (item.Raw) continue;
      if (item.IsText()) TextRun(item, aOut);
      else if (item.StyleNo == rvsTab) aOut += "{" + CharProps(TextStyle(item.TabStyleNo)) + "\\tab}";
      else if (item.StyleNo == rvsListMarker) Marker(item, aOut);
      else if (item.StyleNo == rvsPicture || item.StyleNo == rvsHotPicture) Picture(item, aOut);
    }
    // Reached when the document is empty or ends with a table. An empty paragraph is opened to
    // carry aEnd, since a cell without its \cell or \nestcell would shift the cells after it.
    if (!open) {
      aOut += OpenPara(ParaProps(ParaStyle(0)), aDepth);
      open = true;
    }
    close(aEnd);
  }

  // Rows of a table at depth aDepth (1 = a table in the document, 2 and
  // on = tables in cells). A cell spanning columns is one cell up to the
  // boundary of its last column; the rows it spans below hold continuation
  // cells (\clvmrg) at the same boundaries.
  void Table(const TRVTableItem& aTable, int aDepth, std::string& aOut) {
    if (aTable.RowCount <= 0 || aTable.ColCount <= 0) return;
    const int total = aTable.BestWidth > 0 ? Twips(aTable.BestWidth) : kDefaultTableTwips;
    // Columns are equally wide: 9000 twips over 4 columns give 2250 each. The minimum of 100 keeps
    // the boundaries rising even in a very narrow table.
    const int colWidth = std::max(total / aTable.ColCount, 100);
    const int gap = Twips(std::max(aTable.CellHPadding, 0));
    const bool borders = aTable.CellBorderWidth > 0 || aTable.BorderWidth > 0;
    const int borderColor = Color(aTable.CellBorderColor);
    for (int32_t r = 0; r < aTable.RowCount; ++r) {
      std::string rowDef = "\\trowd\\trgaph" + Num(gap) + "\\trleft0";
      std::string cells;
      // The loop has no step of its own because a cell may cover several columns. Definitions and
      // contents are collected side by side and must stay equal in number: one \cellx for each
      // cell end.
      for (int32_t c = 0; c < aTable.ColCount;) {
        const TRVTableCell* cell = aTable.CellAt(r, c);
        if (!cell) {  // a grid the model should not hold; keep the row whole
          rowDef += "\\cellx" + Num(int64_t(c + 1) * colWidth);
          cells += OpenPara("", aDepth) + (aDepth > 1 ? "\\nestcell\r\n" : "\\cell\r\n");
          ++c;
          continue;
        }
        const int32_t right = cell->Col + cell->ColSpan;
        // The top row of a vertical span starts the merge and the rows below continue it. There
        // CellAt returns the same cell, with a Row smaller than r.
        if (cell->Row == r && cell->RowSpan > 1) rowDef += "\\clvmgf";
        if (cell->Row < r) rowDef += "\\clvmrg";
        static const char* const kVAlign[] = {"\\clvertalt", "\\clvertalc", "\\clvertalb"};
        if (cell->VAlign < rvcVDefault) rowDef += kVAlign[cell->VAlign];
        if (const int bg = Color(cell->Color)) rowDef += "\\clcbpat" + Num(bg);
        if (borders) {
          const std::string line = "\\brdrs\\brdrw" + Num(std::max(aTable.CellBorderWidth, 1) * kTwipsPerPixel) +
                                   (borderColor ? "\\brdrcf" + Num(borderColor) : "");
          const TRVBooleanRect& v = cell->VisibleBorders;
          if (v.Top) rowDef += "\\clbrdrt" + line;
          if (v.Left) rowDef += "\\clbrdrl" + line;
          if (v.Bottom) rowDef += "\\clbrdrb" + line;
          if (v.Right) rowDef += "\\clbrdrr" + line;
        }
        // \cellx completes a cell definition, so the merge, alignment, colour and border words
        // must come before it. It gives the right edge from the row start: column 1 spanning 2
        // columns of 2250 ends at 6750.
        rowDef += "\\cellx" + Num(int64_t(right) * colWidth);
        const char* end = aDepth > 1 ? "\\nestcell" : "\\cell";
        // Only the top row of a span gets the content; the rows below get an empty paragraph, so
        // the text appears once.
        if (cell->Row == r && cell->Data) Items(*cell->Data, aDepth, end, cells);
        else cells += OpenPara("", aDepth) + end + "\r\n";
        // Moves past the columns covered, and by at least one, so that the loop ends even if the
        // span is zero or negative.
        c = std::max(right, c + 1);
      }
      // An outer row is defined before its cells. A nested row is the reverse: its definition
      // follows the cells in \nesttableprops, and the \nonesttables group gives readers without
      // nested tables a paragraph break instead.
      if (aDepth == 1) {
        aOut += rowDef + "\r\n" + cells + "\\row\r\n";
      } else {
        aOut += cells + "{\\*\\nesttableprops" + rowDef + "\\nestrow}{\\nonesttables\\par}\r\n";
      }
    }
  }

  void DocumentBody(std::string& aOut) { Items(LRoot, 0, "\\par", aOut); }

  // Paper size and margins from the page parameters, given in inches.
  std::string PageSetup() const {
    // A map copy allows lookup by name; if a name occurs twice, the first value is kept.
    std::map<std::string, std::u16string> params(LRoot.PageParams.begin(), LRoot.PageParams.end());
    // Any unit other than "0" drops the whole page setup, orientation included, because the
    // numbers below are taken as inches.
    if (params.count("Units") && params["Units"] != u"0") return "";
    std::string out;
    static const std::pair<const char*, const char*> kMap[] = {
        {"PageWidth", "\\paperw"},  {"PageHeight", "\\paperh"},  {"LeftMargin", "\\margl"},
        {"RightMargin", "\\margr"}, {"TopMargin", "\\margt"},    {"BottomMargin", "\\margb"}};
    for (const auto& [name, word] : kMap) {
      const auto at = params.find(name);
      if (at == params.end()) continue;
      bool ok = false;
      const double inches = ParseNumber(at->second, ok);
      // 1440 twips make an inch, and adding 0.5 rounds to the nearest: 8.27 inches are 11908.8 and
      // give 11909. A value that does not parse or is out of range loses only its own control
      // word.
      if (ok && inches >= 0 && inches <= 100) out += word + Num(int64_t(inches * 1440 + 0.5));
    }
    if (params.count("Orientation") && params["Orientation"] == u"1") out += "\\landscape";
    return out.empty() ? out : out + "\r\n";
  }

  // Held by reference, so the document must outlive the writer.
  const TRVDocument& LRoot;
  std::vector<std::u16string> FFonts;
  std::vector<uint32_t> FColors;  // 0xRRGGBB, table index - 1
  // Maps the index of a list style to its \ls number, so a list used by many paragraphs is defined
  // once.
  std::map<int32_t, int> FListIds;
  std::string FLists, FOverrides, FListTable;
  TRVListNumbering FNumbering;
};

}  // namespace

std::string RVMakeRTF(const TRVDocument& aDoc) { return TRTFWriter(aDoc).Make(); }

void RVExportRTF(const TRVDocument& aDoc, const std::filesystem::path& aFile) {
  // The text is complete before the file is opened, so an exception while building it leaves an
  // existing file as it was.
  const std::string rtf = RVMakeRTF(aDoc);
  // Binary mode keeps the CR LF pairs as they are on platforms that translate line ends.
  std::ofstream f(aFile, std::ios::binary | std::ios::trunc);
  // The flush brings out errors of buffered data, such as a full disk, while they can still be
  // reported; the stream's destructor would drop them silently.
  if (!f || !f.write(rtf.data(), std::streamsize(rtf.size())) || !f.flush())
    throw std::runtime_error("cannot write " + aFile.string());
}
