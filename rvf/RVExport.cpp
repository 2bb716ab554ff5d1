/*
 * Turns a document into plain text, HTML or RTF, in memory or as files. Text comes from a
 * recursive walk over items and table cells. HTML comes from THTMLWriter, which walks the same
 * tree, gathers pictures as named files in the result and asks TRVListNumbering for list labels;
 * RVExportHTML then writes the pictures and the page. RVExportItem picks the exporter for a format
 * and returns the paths written. Numbering depends on markers being visited once each, in document
 * order.
 */
#include "RVExport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>

#include "RVCodePage.h"
#include "RVRTF.h"

namespace {

// Appends to aOut and calls itself for cell contents. Breaks stand between items and between
// cells, never after the last one, so a caller that wants a final line end adds it.
void AppendText(const TRVDocument& aDoc, const std::u16string& aBreak, std::u16string& aOut) {
  bool first = true;
  for (const TRVItem& item : aDoc.Items) {
    // Tested before raw records are skipped, so a raw record that starts a paragraph still gives
    // its break though it adds no text.
    if (!first && (item.StartsParagraph() || item.Options.Has(rvioBR))) aOut += aBreak;
    first = false;
    if (item.Raw) continue;
    if (item.IsText()) {
      aOut += item.Text;
    } else if (item.StyleNo == rvsTab) {
      aOut += u'\t';
    } else if (item.StyleNo == rvsTable && item.Table) {
      for (size_t c = 0; c < item.Table->Cells.size(); ++c) {
        if (c > 0) aOut += aBreak;
        if (item.Table->Cells[c].Data) AppendText(*item.Table->Cells[c].Data, aBreak, aOut);
      }
    }
  }
}

// Works on UTF-8 bytes: the bytes of a multi-byte character are all 0x80 or above and cannot match
// a case. Both quote signs are replaced, so the result fits in text and in a quoted attribute.
std::string Escape(const std::u16string& aText) {
  std::string out;
  for (char c : RVWideToUTF8(aText)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A CSS colour for a TColor, or "" for no colour.
std::string CssColor(TColor aColor) {
  uint8_t r, g, b;
  if (!RVColorToRGB(aColor, r, g, b)) return "";
  // Holds "#", six hex digits and the closing zero, exactly eight characters.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r, g, b);
  return buf;
}

// Keeps ASCII letters, digits, space, hyphen and underscore, so that no quote, semicolon or angle
// bracket in a font name can end the CSS string or the attribute it is put in. A name wholly in
// another script becomes empty, and TextCss then leaves out the font family.
std::string CssFontName(const std::u16string& aName) {
  std::string out;
  for (char16_t c : aName)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_')
      out.push_back(char(c));
  return out;
}

std::string TextCss(const TFontInfo& f) {
  std::string css;
  const std::string font = CssFontName(f.FontName);
  if (!font.empty()) css += "font-family: '" + font + "'; ";
  css += "font-size: " + std::to_string(f.Size) + "pt; ";
  if (f.Style.Has(fsBold)) css += "font-weight: bold; ";
  if (f.Style.Has(fsItalic)) css += "font-style: italic; ";
  // The lines are gathered into one declaration because a second text-decoration in the same rule
  // would replace the first: underline with strikeout gives "text-decoration: underline
  // line-through".
  std::string deco;
  if (f.Style.Has(fsUnderline)) deco += " underline";
  if (f.Style.Has(fsStrikeOut)) deco += " line-through";
  if (f.StyleEx.Has(rvfsOverline)) deco += " overline";
  if (!deco.empty()) css += "text-decoration:" + deco + "; ";
  if (f.StyleEx.Has(rvfsAllCaps)) css += "text-transform: uppercase; ";
  if (f.SubSuperScriptType == rvsssSubscript) css += "vertical-align: sub; ";
  if (f.SubSuperScriptType == rvsssSuperScript) css += "vertical-align: super; ";
  if (const std::string c = CssColor(f.Color); !c.empty()) css += "color: " + c + "; ";
  if (const std::string c = CssColor(f.BackColor); !c.empty()) css += "background-color: " + c + "; ";
  return css;
}

std::string ParaCss(const TParaInfo& p) {
  static const char* const kAlign[] = {"left", "right", "center", "justify"};
  // The mask keeps the index within the four names whatever number the style holds.
  std::string css = std::string("text-align: ") + kAlign[p.Alignment & 3] + "; ";
  if (p.FirstIndent) css += "text-indent: " + std::to_string(p.FirstIndent) + "px; ";
  // CSS reads the four margins as top, right, bottom, left.
  css += "margin: " + std::to_string(p.SpaceBefore) + "px " + std::to_string(p.RightIndent) + "px " +
         std::to_string(p.SpaceAfter) + "px " + std::to_string(p.LeftIndent) + "px; ";
  if (p.LineSpacingType == rvlsPercent && p.LineSpacing != 100)
    css += "line-height: " + std::to_string(p.LineSpacing) + "%; ";
  if (const std::string c = CssColor(p.Background.Color); !c.empty()) css += "background-color: " + c + "; ";
  return css;
}

// Builds one HTML page. Page writes the head and calls Body, which goes through the items and
// calls itself through Table for each cell with content. All parts append to FOut, and Take moves
// that string out, so it is called once, after Page. The document, options and result are held by
// reference and must outlive the writer.
class THTMLWriter {
public:
  THTMLWriter(const TRVDocument& aRoot, const TRVHTMLOptions& aOptions, TRVHTMLResult& aResult)
      : LRoot(aRoot), FOptions(aOptions), FResult(aResult) {}

  void Page();

private:
  // Looks in the root document's style sheet even for items inside cells, because cells use the
  // styles of the document that holds the table. Returns null for a number outside the list, which
  // callers must handle.
  const TFontInfo* TextStyle(int32_t aNo) const {
    const auto& s = LRoot.Style.TextStyles;
    return aNo >= 0 && size_t(aNo) < s.size() ? &s[aNo] : nullptr;
  }
  const TParaInfo* ParaStyle(int32_t aNo) const {
    const auto& s = LRoot.Style.ParaStyles;
    return aNo >= 0 && size_t(aNo) < s.size() ? &s[aNo] : nullptr;
  }

  // Numbers files by how many the result already holds, so no two names are equal: with the prefix
  // "img" and two files present, a PNG becomes "img3.png". The page refers to the file by the
  // returned name.
  std::string AddFile(const std::string& aClass, const std::string& aBytes) {
    const std::string name =
        FOptions.ImagePrefix + std::to_string(FResult.Files.size() + 1) + "." + RVPictureExtension(aClass, aBytes);
    FResult.Files.emplace_back(name, aBytes);
    return name;
  }

  // Does not close an open paragraph; Body calls ClosePara first.
  void OpenPara(int32_t aParaNo) {
    if (FOptions.UseStyleSheet) {
      // The class is named only when the style exists, since Page writes rules for existing styles
      // only.
      FOut += ParaStyle(aParaNo) ? "<p class=\"rvps" + std::to_string(aParaNo) + "\">" : "<p>";
    } else {
      static const char* const kAlign[] = {"left", "right", "center", "justify"};
      const TParaInfo* p = ParaStyle(aParaNo);
      FOut += p && p->Alignment != rvaLeft ? std::string("<p align=\"") + kAlign[p->Alignment & 3] + "\">" : "<p>";
    }
    FParaOpen = true;
    FParaEmpty = true;
  }
  // Does nothing when no paragraph is open, so Body can call it before each block and at its end.
  void ClosePara() {
    if (!FParaOpen) return;
    if (FParaEmpty) FOut += "&nbsp;";
    FOut += "</p>\n";
    FParaOpen = false;
  }

  // The text becomes a link only when its style is a Jump style and its tag passes RVIsSafeLink;
  // otherwise the same text is written without an anchor.
  void TextRun(const TRVItem& aItem) {
    const TFontInfo* f = TextStyle(aItem.StyleNo);
    const bool link = f && f->Jump && !aItem.Tag.empty() && RVIsSafeLink(aItem.Tag);
    if (link) FOut += "<a href=\"" + Escape(aItem.Tag) + "\">";
    const std::string text = Escape(aItem.Text);
    // A missing style also takes the span form, because the font form below reads from f.
    if (FOptions.UseStyleSheet || !f) {
      FOut += "<span class=\"rvts" + std::to_string(aItem.StyleNo) + "\">" + text + "</span>";
    } else {
      std::string open = "<font face=\"" + CssFontName(f->FontName) + "\"";
      const std::string color = CssColor(f->Color);
      if (!color.empty()) open += " color=\"" + color + "\"";
      // Maps points to the seven HTML font sizes: 11 points gives 3, and anything above 24 gives
      // 7.
      const int size = f->Size <= 8 ? 1 : f->Size <= 10 ? 2 : f->Size <= 12 ? 3 : f->Size <= 14 ? 4 : f->Size <= 18 ? 5 : f->Size <= 24 ? 6 : 7;
      open += " size=\"" + std::to_string(size) + "\">";
      std::string close = "</font>";
      const std::pair<TFontStyle, const char*> tags[] = {{fsBold, "b"}, {fsItalic, "i"}, {fsUnderline, "u"}, {fsStrikeOut, "s"}};
      // Opening tags are added at the end and closing tags at the front, so they nest: bold italic
      // text gives "<b><i>", the text, then "</i></b></font>".
      for (const auto& [style, tag] : tags)
        if (f->Style.Has(style)) {
          open += std::string("<") + tag + ">";
          close = std::string("</") + tag + ">" + close;
        }
      FOut += open + text + close;
    }
    if (link) FOut += "</a>";
  }

  // Each call advances the list's counter, so a marker must be written exactly once. A bullet
  // without text of its own is shown as a plain bullet sign.
  void Marker(const TRVItem& aItem) {
    const TRVListMarkerText m = FNumbering.Next(LRoot.Style, aItem);
    FOut += (m.Bullet && m.Text.empty() ? std::string("&bull;") : Escape(m.Text)) + " ";
  }

  // The picture's bytes join the result's files here and are written to disk later by
  // RVExportHTML. Only a hot picture can carry a link, under the same tag check as a text run.
  void Picture(const TRVItem& aItem) {
    const std::string file = AddFile(aItem.PictureClass, aItem.PictureData);
    const bool link = aItem.StyleNo == rvsHotPicture && !aItem.Tag.empty() && RVIsSafeLink(aItem.Tag);
    if (link) FOut += "<a href=\"" + Escape(aItem.Tag) + "\">";
    FOut += "<img src=\"" + file + "\"";
    const std::u16string* alt = aItem.ExtraValue("alt");
    FOut += " alt=\"" + (alt ? Escape(*alt) : std::string()) + "\"";
    for (const char* dim : {"width", "height"})
      if (const std::u16string* v = aItem.ExtraValue(dim)) {
        // Only digits reach the attribute, at most nine of them: "120px" gives 120. An empty
        // result or a lone "0" leaves the attribute out, and the browser then uses the picture's
        // own size.
        std::string digits;
        for (char16_t c : *v)
          if (c >= u'0' && c <= u'9' && digits.size() < 9) digits.push_back(char(c));
        if (!digits.empty() && digits != "0") FOut += std::string(" ") + dim + "=\"" + digits + "\"";
      }
    if (const std::u16string* hint = aItem.ExtraValue("hint")) FOut += " title=\"" + Escape(*hint) + "\"";
    FOut += ">";
    if (link) FOut += "</a>";
  }

  // Negative widths and spacings are raised to 0 for the attributes, which take no negative
  // numbers.
  void Table(const TRVTableItem& aTable) {
    FOut += "<table border=\"" + std::to_string(std::max(0, aTable.BorderWidth)) + "\" cellpadding=\"" +
            std::to_string(std::max(0, aTable.CellPadding)) + "\" cellspacing=\"" +
            std::to_string(std::max(0, aTable.CellHSpacing)) + "\"";
    if (const std::string c = CssColor(aTable.Color); !c.empty()) FOut += " bgcolor=\"" + c + "\"";
    // A negative spacing lays the cells' borders over each other.
    if (aTable.CellHSpacing < 0 || aTable.CellVSpacing < 0) FOut += " style=\"border-collapse:collapse\"";
    FOut += ">\n";
    // The cells' own borders: the table's cell border on each visible side.
    std::string cellBorder;
    if (aTable.CellBorderWidth > 0) {
      const std::string c = CssColor(aTable.CellBorderColor);
      // Begins with the colon so that a side's name can be put in front: "border-left" gives
      // "border-left:1px solid #000000;". Without a colour, the browser uses its own default.
      cellBorder = ":" + std::to_string(aTable.CellBorderWidth) + "px solid" + (c.empty() ? "" : " " + c) + ";";
    }
    // Runs once through all cells while the rows advance, which relies on Cells being sorted by
    // row. A cell with a smaller row than the current one would stop the walk and leave out itself
    // and all cells after it. A row whose positions are all covered from above still gets its
    // empty "tr".
    size_t next = 0;
    for (int32_t r = 0; r < aTable.RowCount; ++r) {
      FOut += "<tr>";
      while (next < aTable.Cells.size() && aTable.Cells[next].Row == r) {
        const TRVTableCell& cell = aTable.Cells[next++];
        FOut += "<td";
        if (cell.ColSpan > 1) FOut += " colspan=\"" + std::to_string(cell.ColSpan) + "\"";
        if (cell.RowSpan > 1) FOut += " rowspan=\"" + std::to_string(cell.RowSpan) + "\"";
        static const char* const kVAlign[] = {"top", "middle", "bottom"};
        // The default alignment has no name in the array, so this test both leaves out the
        // attribute and keeps the index in range.
        if (cell.VAlign < rvcVDefault) FOut += std::string(" valign=\"") + kVAlign[cell.VAlign] + "\"";
        if (const std::string c = CssColor(cell.Color); !c.empty()) FOut += " bgcolor=\"" + c + "\"";
        if (!cellBorder.empty()) {
          const TRVBooleanRect& v = cell.VisibleBorders;
          std::string style;
          if (v.Left) style += "border-left" + cellBorder;
          if (v.Right) style += "border-right" + cellBorder;
          if (v.Top) style += "border-top" + cellBorder;
          if (v.Bottom) style += "border-bottom" + cellBorder;
          if (!style.empty()) FOut += " style=\"" + style + "\"";
        }
        FOut += ">";
        if (cell.Data) Body(*cell.Data);
        FOut += "</td>";
      }
      FOut += "</tr>\n";
    }
    FOut += "</table>\n";
  }

  // Writes the items of the root or of one cell. The caller's paragraph state is put aside and
  // restored, since a cell has paragraphs of its own. List counters and the file list are shared,
  // so numbering runs on from the text into cells and out again.
  void Body(const TRVDocument& aDoc) {
    const bool saveOpen = FParaOpen, saveEmpty = FParaEmpty;
    FParaOpen = false;
    for (const TRVItem& item : aDoc.Items) {
      if (item.Raw) continue;
      // Tables and rules cannot stand inside a "p" element, so the paragraph is closed first. The
      // next inline item then opens a new one even if it is marked as continuing the previous
      // item.
      if (item.StyleNo == rvsTable || item.StyleNo == rvsBreak) {
        ClosePara();
        if (item.StyleNo == rvsBreak) {
          const std::string c = CssColor(item.BreakColor);
          FOut += c.empty() ? "<hr>\n" : "<hr color=\"" + c + "\">\n";
        } else if (item.Table) {
          Table(*item.Table);
        }
        continue;
      }
      if (!FParaOpen || item.StartsParagraph()) {
        // A start marked rvioBR stays in the open paragraph and gives only a line break, so its
        // own ParaNo has no effect. With no paragraph open, it opens one like any other item.
        if (FParaOpen && item.Options.Has(rvioBR)) {
          FOut += "<br>";
        } else {
          ClosePara();
          OpenPara(item.ParaNo);
        }
      }
      FParaEmpty = false;
      if (item.IsText()) TextRun(item);
      else if (item.StyleNo == rvsTab) FOut += "&emsp;";
      else if (item.StyleNo == rvsListMarker) Marker(item);
      else if (item.StyleNo == rvsPicture || item.StyleNo == rvsHotPicture) Picture(item);
    }
    ClosePara();
    FParaOpen = saveOpen;
    FParaEmpty = saveEmpty;
  }

  const TRVDocument& LRoot;
  const TRVHTMLOptions& FOptions;
  TRVHTMLResult& FResult;
  std::string FOut;
  bool FParaOpen = false;
  bool FParaEmpty = true;
  // Lives as long as the writer, so each page counts its lists afresh.
  TRVListNumbering FNumbering;

public:
  std::string Take() { return std::move(FOut); }
};

// Class names carry the index of the style: text style 2 is "rvts2" here and in TextRun, paragraph
// style 2 is "rvps2" here and in OpenPara. A background picture is added before the body is
// written and so becomes file number 1.
void THTMLWriter::Page() {
  FOut += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + Escape(FOptions.Title) + "</title>\n";
  std::string bodyAttr;
  if (LRoot.Background) {
    const std::string c = CssColor(LRoot.Background->Color);
    if (!LRoot.Background->PictureClass.empty())
      bodyAttr += " background=\"" + AddFile(LRoot.Background->PictureClass, LRoot.Background->PictureData) + "\"";
    if (!c.empty()) bodyAttr += " bgcolor=\"" + c + "\"";
  }
  if (FOptions.UseStyleSheet) {
    FOut += "<style type=\"text/css\">\n";
    for (size_t i = 0; i < LRoot.Style.TextStyles.size(); ++i)
      FOut += "span.rvts" + std::to_string(i) + " { " + TextCss(LRoot.Style.TextStyles[i]) + "}\n";
    for (size_t i = 0; i < LRoot.Style.ParaStyles.size(); ++i)
      FOut += "p.rvps" + std::to_string(i) + " { " + ParaCss(LRoot.Style.ParaStyles[i]) + "}\n";
    FOut += "</style>\n";
  }
  FOut += "</head>\n<body" + bodyAttr + ">\n";
  Body(LRoot);
  FOut += "</body>\n</html>\n";
}

// Replaces an existing file. The flush comes before the result is judged, because a full disk may
// show only when buffered bytes are written out.
void WriteFile(const std::filesystem::path& aPath, const std::string& aBytes) {
  std::ofstream f(aPath, std::ios::binary | std::ios::trunc);
  if (!f || !f.write(aBytes.data(), std::streamsize(aBytes.size())) || !f.flush())
    throw std::runtime_error("cannot write " + aPath.string());
}

}  // namespace

// Returns false for "no colour", leaving the three outputs unset, so callers must test the result
// before using them.
bool RVColorToRGB(TColor aColor, uint8_t& aRed, uint8_t& aGreen, uint8_t& aBlue) {
  const uint32_t v = uint32_t(aColor);
  if (aColor == clNone || aColor == clDefault) return false;
  uint32_t rgb;  // 0xRRGGBB
  // A top byte of 0xFF marks a system colour whose index is in the low byte. An index not listed
  // counts as no colour, as does any other nonzero top byte.
  if ((v & 0xFF000000u) == 0xFF000000u) {
    // System colours, as the default light desktop scheme shows them.
    switch (v & 0xFF) {
      case 0x05: rgb = 0xffffff; break;  // window
      case 0x08: case 0x07: case 0x12: case 0x17: rgb = 0x000000; break;  // window, menu, button, info text
      case 0x0F: rgb = 0xf0f0f0; break;
      case 0x0D: rgb = 0x3399ff; break;
      case 0x0E: case 0x14: rgb = 0xffffff; break;
      case 0x10: case 0x11: rgb = 0xa0a0a0; break;
      case 0x18: rgb = 0xffffe1; break;
      default: return false;
    }
  } else if (v & 0xFF000000u) {
    return false;
  } else {
    // A TColor holds blue, green, red from high to low, so the outer bytes change places: 0x112233
    // becomes 0x332211.
    rgb = (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
  }
  aRed = uint8_t(rgb >> 16);
  aGreen = uint8_t(rgb >> 8);
  aBlue = uint8_t(rgb);
  return true;
}

namespace {
// Takes the largest value that fits, again and again; the pairs such as "cm" are entries of the
// table, so no subtraction rule is needed. 1994 gives m, cm, xc, iv. Numbers outside 1 to 3999 are
// written in decimal.
std::string Roman(int32_t aValue, bool aUpper) {
  static const int kValues[] = {1000, 900, 500, 400, 100, 90, 50, 40, 10, 9, 5, 4, 1};
  static const char* const kDigits[] = {"m", "cm", "d", "cd", "c", "xc", "l", "xl", "x", "ix", "v", "iv", "i"};
  if (aValue <= 0 || aValue >= 4000) return std::to_string(aValue);
  std::string out;
  for (int i = 0; i < 13; ++i)
    while (aValue >= kValues[i]) {
      out += kDigits[i];
      aValue -= kValues[i];
    }
  if (aUpper)
    for (char& c : out) c = char(c - 'a' + 'A');
  return out;
}

// Counts a to z, then aa, with no digit for zero, hence the decrement before each division. For
// 28: 27 % 26 = 1 gives "b", 27 / 26 = 1 is left and gives "a" in front, so "ab". Zero and below
// are written in decimal. An int32_t needs at most seven letters, so the limit of eight cuts
// nothing.
std::string Alpha(int32_t aValue, bool aUpper) {
  if (aValue <= 0) return std::to_string(aValue);
  std::string out;
  while (aValue > 0 && out.size() < 8) {
    --aValue;
    out.insert(out.begin(), char((aUpper ? 'A' : 'a') + aValue % 26));
    aValue /= 26;
  }
  return out;
}

// Types without letters or Roman digits, bullets among them, count in decimal.
std::string Counter(TRVListType aType, int32_t aValue) {
  switch (aType) {
    case rvlstLowerAlpha: return Alpha(aValue, false);
    case rvlstUpperAlpha: return Alpha(aValue, true);
    case rvlstLowerRoman: return Roman(aValue, false);
    case rvlstUpperRoman: return Roman(aValue, true);
    default: return std::to_string(aValue);
  }
}

}  // namespace

// Goes by the first bytes of the data; the class name matters only when no signature matches.
// Unknown or empty data gives "bin".
std::string RVPictureExtension(const std::string& aClass, const std::string& aBytes) {
  // The length is passed in because some signatures contain zero bytes, which would end a C string
  // early. Data shorter than the signature does not match, so nothing is read past the end.
  auto starts = [&](const char* m, size_t n, size_t at = 0) {
    return aBytes.size() >= at + n && std::memcmp(aBytes.data() + at, m, n) == 0;
  };
  if (starts("\x89PNG", 4)) return "png";
  if (starts("\xFF\xD8", 2)) return "jpg";
  if (starts("GIF8", 4)) return "gif";
  if (starts("BM", 2)) return "bmp";
  if (starts("\0\0\1\0", 4)) return "ico";
  if (starts(" EMF", 4, 40)) return "emf";
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return "tif";
  if (aClass == "TMetafile") return "wmf";
  return "bin";
}

// Advances the counter of the item's list and level and returns the label. An item that names no
// list, or a list without levels, gives an empty bullet and changes no counter.
TRVListMarkerText TRVListNumbering::Next(const TRVStyle& aStyle, const TRVItem& aItem) {
  const auto& lists = aStyle.ListStyles;
  if (aItem.ListNo < 0 || size_t(aItem.ListNo) >= lists.size() || lists[aItem.ListNo].Levels.empty())
    return {u"", true};
  const TRVListInfo& list = lists[aItem.ListNo];
  // A level beyond the list's depth uses the deepest one: level 9 in a list of three levels
  // becomes 2.
  const int32_t level = std::clamp<int32_t>(aItem.Level, 0, int32_t(list.Levels.size()) - 1);
  const TRVListLevel& lv = list.Levels[level];
  auto& counters = FCounters[aItem.ListNo];
  // Sizing keeps the counts already there and adds new ones empty, which marks a level not yet
  // started.
  counters.resize(list.Levels.size());
  // A level starts at its first marker, or again after a marker of a
  // higher level; lists may count from 0 or below.
  std::optional<int32_t>& counter = counters[level];
  // A reset takes the start value of the item, a first marker that of the level. At the largest
  // int32_t the count stays put instead of overflowing.
  if (aItem.Reset) counter = aItem.StartFrom;
  else if (!counter) counter = lv.StartFrom;
  else if (*counter < INT32_MAX) ++*counter;
  // Deeper levels begin again: after 1, 1.1, 1.2 and 2, the next marker on the second level is
  // 2.1.
  for (size_t deeper = level + 1; deeper < counters.size(); ++deeper) counters[deeper].reset();
  // Bullets return only after the counting above, so a bullet level also restarts the levels below
  // it.
  if (lv.ListType == rvlstBullet || lv.ListType == rvlstPicture || lv.ListType == rvlstImageList)
    return {u"", true};
  if (lv.ListType == rvlstUnicodeBullet) return {lv.FormatStringW, true};
  // "%N:s" stands for the counter of level N.
  const std::u16string& format = lv.FormatStringW.empty() ? lv.FormatString : lv.FormatStringW;
  std::u16string text;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == u'%' && i + 3 < format.size() && format[i + 1] >= u'0' && format[i + 1] <= u'9' &&
        format[i + 2] == u':' && format[i + 3] == u's') {
      // With counters 2 and 3, "%0:s.%1:s" gives "2.3". A level that the list does not have adds
      // nothing, but its placeholder is still skipped.
      const size_t n = format[i + 1] - u'0';
      if (n < counters.size() && n < list.Levels.size()) {
        // A level with no marker yet shows its start value without being started, so its first
        // marker still gets that number.
        const std::string c = Counter(list.Levels[n].ListType, counters[n].value_or(list.Levels[n].StartFrom));
        text += std::u16string(c.begin(), c.end());
      }
      // The loop's own step skips the fourth character.
      i += 3;
    } else {
      text.push_back(format[i]);
    }
  }
  // A format that yields nothing falls back to the plain count and a full stop, such as "3.".
  if (text.empty()) {
    const std::string c = Counter(lv.ListType, *counter);
    text = std::u16string(c.begin(), c.end()) + u".";
  }
  return {text, false};
}

std::u16string RVGetPlainText(const TRVDocument& aDoc, const std::u16string& aBreak) {
  std::u16string out;
  AppendText(aDoc, aBreak, out);
  return out;
}

bool RVIsSafeLink(const std::u16string& aTarget) {
  // Control characters refuse the target at once, because browsers drop tabs and line ends inside
  // an address and would read a different scheme from the one compared below.
  for (char16_t c : aTarget)
    if (c < 0x20 || c == 0x7F) return false;
  size_t i = 0;
  while (i < aTarget.size() && aTarget[i] == u' ') ++i;
  std::string scheme;
  for (size_t j = i; j < aTarget.size(); ++j) {
    const char16_t c = aTarget[j];
    if (c == u':') {
      static const char* const kSafe[] = {"http", "https", "ftp", "mailto", "news", "file"};
      for (const char* s : kSafe)
        if (scheme == s) return true;
      return false;
    }
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    const bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
    // A character that cannot be in a scheme, or a digit or sign in first place, shows that there
    // is none, so a later colon does not count: "page#a:b" stops at "#" and is accepted.
    if (!letter && !(other && !scheme.empty())) return true;  // no scheme: a relative link
    scheme.push_back(char(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c));
  }
  return true;
}

// Touches no disk. The writer adds pictures to result.Files while it runs; the page text is moved
// in at the end.
TRVHTMLResult RVMakeHTML(const TRVDocument& aDoc, const TRVHTMLOptions& aOptions) {
  TRVHTMLResult result;
  THTMLWriter w(aDoc, aOptions, result);
  w.Page();
  result.HTML = w.Take();
  return result;
}

// Pictures go into the folder of the page, which refers to them by bare name. They are written
// first and the page last, and the returned list has the same order. A failed write throws and
// leaves the files already written in place.
std::vector<std::filesystem::path> RVExportHTML(const TRVDocument& aDoc, const std::filesystem::path& aHTMLFile,
                                                const TRVHTMLOptions& aOptions) {
  TRVHTMLOptions options = aOptions;
  // The prefix becomes part of file names: keep it a plain name.
  std::string prefix;
  for (char c : options.ImagePrefix)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
      prefix.push_back(c);
  // "my pics/" becomes "mypics"; a prefix with nothing left becomes "img". The change is made
  // before the page is built, so its references match the file names.
  options.ImagePrefix = prefix.empty() ? "img" : prefix;
  const TRVHTMLResult result = RVMakeHTML(aDoc, options);
  const std::filesystem::path dir = aHTMLFile.parent_path();
  std::vector<std::filesystem::path> written;
  for (const auto& [name, bytes] : result.Files) {
    const std::filesystem::path p = dir / name;
    WriteFile(p, bytes);
    written.push_back(p);
  }
  WriteFile(aHTMLFile, result.HTML);
  written.push_back(aHTMLFile);
  return written;
}

void RVExportText(const TRVDocument& aDoc, const std::filesystem::path& aFile) {
  WriteFile(aFile, RVMakeTextFile(aDoc, teUTF8));
}

// Adds the final line end that RVGetPlainText leaves out. The ANSI and Unicode forms use CR LF;
// ANSI writes "?" for a character that has no Windows-1252 byte.
std::string RVMakeTextFile(const TRVDocument& aDoc, TRVTextEncoding aEncoding) {
  switch (aEncoding) {
    case teUTF8: return RVWideToUTF8(RVGetPlainText(aDoc)) + "\n";
    case teANSI: return RVWideToAnsi(RVGetPlainText(aDoc, u"\r\n") + u"\r\n");
    case teUnicode: {
      // Starts with the byte order mark, then writes the low byte of each unit first: U+20AC
      // becomes AC 20.
      std::string out = "\xFF\xFE";
      for (char16_t c : RVGetPlainText(aDoc, u"\r\n") + u"\r\n") {
        out.push_back(char(c & 0xFF));
        out.push_back(char(c >> 8));
      }
      return out;
    }
  }
  return {};
}

void RVExportText(const TRVDocument& aDoc, const std::filesystem::path& aFile, TRVTextEncoding aEncoding) {
  WriteFile(aFile, RVMakeTextFile(aDoc, aEncoding));
}

// The HTML formats return the pictures' paths as well, with the page last; the others return just
// aFile. The title is used by HTML only.
std::vector<std::filesystem::path> RVExportItem(const TRVDocument& aDoc, const std::filesystem::path& aFile,
                                                TRVExportFormat aFormat, const std::u16string& aTitle) {
  switch (aFormat) {
    case efRichText: RVExportRTF(aDoc, aFile); break;
    case efANSIText: RVExportText(aDoc, aFile, teANSI); break;
    case efUnicodeText: RVExportText(aDoc, aFile, teUnicode); break;
    case efHTMLStyleSheet:
    case efHTMLPlain: {
      TRVHTMLOptions options;
      options.UseStyleSheet = aFormat == efHTMLStyleSheet;
      options.Title = aTitle;
      return RVExportHTML(aDoc, aFile, options);
    }
  }
  return {aFile};
}

const char* RVExportFilter(TRVExportFormat aFormat) {
  switch (aFormat) {
    case efRichText: return "RTF Files (*.rtf)";
    case efANSIText: return "ANSI Text Files (*.txt)";
    case efUnicodeText: return "Unicode Text Files (*.txt)";
    case efHTMLStyleSheet: return "HTML Files with Style Sheet (*.htm *.html)";
    case efHTMLPlain: return "HTML Files (*.htm *.html)";
  }
  return "";
}

// Given without a dot. Formats share extensions, so a file's extension does not tell which format
// wrote it.
const char* RVExportExtension(TRVExportFormat aFormat) {
  switch (aFormat) {
    case efRichText: return "rtf";
    case efANSIText: case efUnicodeText: return "txt";
    case efHTMLStyleSheet: case efHTMLPlain: return "html";
  }
  return "";
}
