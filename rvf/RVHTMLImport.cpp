/*
 * Converts HTML text to a document in one forward pass, gathering character data until a tag is
 * met and then flushing it as items. A stack of elements carries inherited formatting, and a stack
 * of containers says whether items go to the document or to the open table cell. Two more stacks
 * hold the open lists and tables; a table is gathered row by row and becomes an item when it
 * closes and its cells are laid out on a grid. Text, paragraph and list styles are looked up in
 * the result's own sheet and added on first use. Pictures are placed without data, and their
 * sources are returned beside the document.
 */
#include "RVHTMLImport.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include "RVCodePage.h"

namespace {

using U16 = std::u16string;

// Folds ASCII letters only, so the result does not depend on the locale and other letters keep
// their case.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }
U16 LowerCase(U16 s) {
  for (auto& c : s) c = Lower(c);
  return s;
}
// U+00A0 is not in this set, so a no-break space decoded from &nbsp; survives trimming and the
// collapsing of white space in Text.
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }
U16 Trim(const U16& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}
// Gives one byte per UTF-16 unit, with '?' for anything beyond ASCII. The number parsers fed with
// the result stop at that '?'.
std::string Narrow(const U16& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

// Zero, surrogate values and codes above 0x10FFFF become U+FFFD, so a numeric reference cannot put
// half a surrogate pair into the text.
void AppendCodePoint(U16& aOut, uint32_t aCode) {
  if (aCode == 0 || aCode > 0x10FFFF || (aCode >= 0xD800 && aCode <= 0xDFFF)) aCode = 0xFFFD;
  if (aCode >= 0x10000) {
    // Example: 0x1F600 less 0x10000 is 0xF600; its upper bits give 0x3D and its low ten bits
    // 0x200, so the pair is D83D DE00.
    aCode -= 0x10000;
    aOut.push_back(char16_t(0xD800 + (aCode >> 10)));
    aOut.push_back(char16_t(0xDC00 + (aCode & 0x3FF)));
  } else {
    aOut.push_back(char16_t(aCode));
  }
}

// Names are case-sensitive ("auml" and "Auml" differ) and at most six letters long, which fits the
// ten characters DecodeEntities collects. The map is built at the first call and shared
// afterwards.
const std::map<std::string, uint32_t>& NamedEntities() {
  static const std::map<std::string, uint32_t> kEntities = {
      {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
      {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122}, {"mdash", 0x2014},
      {"ndash", 0x2013}, {"hellip", 0x2026}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
      {"rdquo", 0x201D}, {"bull", 0x2022},  {"euro", 0x20AC},  {"times", 0xD7},   {"divide", 0xF7},
      {"deg", 0xB0},     {"laquo", 0xAB},   {"raquo", 0xBB},   {"middot", 0xB7},  {"sect", 0xA7},
      {"para", 0xB6},    {"plusmn", 0xB1},  {"pound", 0xA3},   {"yen", 0xA5},     {"cent", 0xA2},
      {"shy", 0xAD},     {"iexcl", 0xA1},   {"iquest", 0xBF},  {"auml", 0xE4},    {"ouml", 0xF6},
      {"uuml", 0xFC},    {"Auml", 0xC4},    {"Ouml", 0xD6},    {"Uuml", 0xDC},    {"szlig", 0xDF},
      {"eacute", 0xE9},  {"egrave", 0xE8},  {"agrave", 0xE0},  {"aacute", 0xE1},  {"ccedil", 0xE7},
      {"ntilde", 0xF1},  {"oacute", 0xF3},  {"iacute", 0xED},  {"uacute", 0xFA},  {"ecirc", 0xEA},
      {"zwnj", 0x200C},  {"zwj", 0x200D},   {"ensp", 0x2002},  {"emsp", 0x2003},  {"thinsp", 0x2009}};
  return kEntities;
}

// Decodes character references in aText.
U16 DecodeEntities(const U16& aText) {
  // One pass, and decoded characters are not looked at again: "&amp;lt;" yields "&lt;" and not
  // "<". A reference that is not recognised keeps its '&', and the characters after it are copied
  // by the following rounds.
  U16 out;
  out.reserve(aText.size());
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] != u'&') {
      out.push_back(aText[i]);
      continue;
    }
    size_t j = i + 1;
    if (j < aText.size() && aText[j] == u'#') {
      ++j;
      const bool hex = j < aText.size() && (aText[j] == u'x' || aText[j] == u'X');
      if (hex) ++j;
      uint32_t code = 0;
      size_t digits = 0;
      while (j < aText.size()) {
        const char16_t c = aText[j];
        int d = c >= u'0' && c <= u'9' ? c - u'0' : hex && Lower(c) >= u'a' && Lower(c) <= u'f' ? Lower(c) - u'a' + 10 : -1;
        if (d < 0) break;
        // Accumulation stops once the value has passed 0x10FFFF, so a long digit string cannot
        // wrap around to a valid code. The remaining digits are still consumed, and
        // AppendCodePoint turns the value into U+FFFD.
        if (code <= 0x10FFFF) code = code * (hex ? 16 : 10) + uint32_t(d);
        ++digits;
        ++j;
      }
      // "&#" or "&#x" without digits is plain text: the '&' is written and the scan goes on at the
      // '#'.
      if (digits == 0) {
        out.push_back(u'&');
        continue;
      }
      if (j < aText.size() && aText[j] == u';') ++j;
      AppendCodePoint(out, code);
      // The loop's own increment then lands on j, the first character after the reference.
      i = j - 1;
      continue;
    }
    std::string name;
    while (j < aText.size() && name.size() < 10 &&
           ((aText[j] >= u'a' && aText[j] <= u'z') || (aText[j] >= u'A' && aText[j] <= u'Z') ||
            (aText[j] >= u'0' && aText[j] <= u'9')))
      name.push_back(char(aText[j++]));
    const auto& names = NamedEntities();
    auto it = names.find(name);
    if (it == names.end()) {
      out.push_back(u'&');
      continue;
    }
    if (j < aText.size() && aText[j] == u';') ++j;
    AppendCodePoint(out, it->second);
    i = j - 1;
  }
  return out;
}

// Packs red into the low byte and blue into the third, the reverse of HTML's order: 255, 128, 0
// becomes 0x0080FF. Parts outside 0 to 255 are clamped first so they cannot spill into a
// neighbour.
TColor RGBColor(int r, int g, int b) {
  auto clamp = [](int v) { return std::clamp(v, 0, 255); };
  return TColor(clamp(r) | clamp(g) << 8 | clamp(b) << 16);
}

struct TTag {
  U16 Name;  // lower case
  bool End = false;
  bool SelfClosing = false;
  std::vector<std::pair<U16, U16>> Attributes;  // lower-case name, decoded value

  // Returns null for an absent attribute and a pointer to an empty string for one without a value;
  // OpenTable relies on the difference. With duplicates the first wins. The pointer is into
  // Attributes and lives no longer than the tag.
  const U16* Attr(const char16_t* aName) const {
    for (const auto& a : Attributes)
      if (a.first == aName) return &a.second;
    return nullptr;
  }
};

// Reads the tag at aText[aPos] == '<'; false when it is no tag (the '<' is
// text then). aPos ends after the tag.
bool ReadTag(const U16& aText, size_t& aPos, TTag& aTag) {
  // Works on a copy of the position; aPos is written only on success, so after a failure the
  // caller still stands on the '<'.
  size_t i = aPos + 1;
  const size_t n = aText.size();
  aTag = TTag{};
  if (i < n && aText[i] == u'/') {
    aTag.End = true;
    ++i;
  }
  // A letter must follow "<" or "</", which keeps text such as "a < b" or "<3" as text.
  if (i >= n || !((Lower(aText[i]) >= u'a' && Lower(aText[i]) <= u'z'))) return false;
  while (i < n && !IsSpace(aText[i]) && aText[i] != u'>' && aText[i] != u'/') aTag.Name.push_back(Lower(aText[i++]));
  for (;;) {
    while (i < n && (IsSpace(aText[i]) || aText[i] == u'/')) {
      // Slashes between attributes are skipped like blanks; one directly before '>' marks the tag
      // as self-closing.
      if (aText[i] == u'/' && i + 1 < n && aText[i + 1] == u'>') aTag.SelfClosing = true;
      ++i;
    }
    // Input that ends inside a tag still yields the tag with the attributes read so far.
    if (i >= n) break;
    if (aText[i] == u'>') {
      ++i;
      break;
    }
    U16 name;
    while (i < n && !IsSpace(aText[i]) && aText[i] != u'>' && aText[i] != u'=' && aText[i] != u'/')
      name.push_back(Lower(aText[i++]));
    while (i < n && IsSpace(aText[i])) ++i;
    U16 value;
    if (i < n && aText[i] == u'=') {
      ++i;
      while (i < n && IsSpace(aText[i])) ++i;
      // A quoted value runs to the same quote character and may hold '>' or blanks. An unquoted
      // one ends at white space or '>', but not at '/', so href=a/b stays whole.
      if (i < n && (aText[i] == u'"' || aText[i] == u'\'')) {
        const char16_t quote = aText[i++];
        while (i < n && aText[i] != quote) value.push_back(aText[i++]);
        if (i < n) ++i;
      } else {
        while (i < n && !IsSpace(aText[i]) && aText[i] != u'>') value.push_back(aText[i++]);
      }
    }
    if (name.empty()) {
      ++i;
      continue;
    }
    // Attributes after the 64th are parsed but dropped, which bounds the memory and the linear
    // searches in Attr.
    if (aTag.Attributes.size() < 64) aTag.Attributes.emplace_back(name, DecodeEntities(value));
  }
  aPos = i;
  return true;
}

// These elements have no content and no end tag. StartTag must not push them, or their formatting
// would last until an outer element closes.
bool IsVoid(const U16& aName) {
  static const char16_t* const kVoid[] = {u"br", u"img", u"hr", u"meta", u"link", u"input", u"area", u"base",
                                          u"col", u"embed", u"param", u"source", u"track", u"wbr"};
  for (const char16_t* v : kVoid)
    if (aName == v) return true;
  return false;
}

// Elements whose start and end break the paragraph. Lists, list items and table tags are not
// listed because StartTag and EndTag treat them separately.
bool IsBlock(const U16& aName) {
  static const char16_t* const kBlocks[] = {
      u"p", u"div", u"h1", u"h2", u"h3", u"h4", u"h5", u"h6", u"blockquote", u"pre", u"center", u"address",
      u"dl", u"dt", u"dd", u"section", u"article", u"header", u"footer", u"nav", u"aside", u"figure",
      u"figcaption", u"main", u"form", u"fieldset", u"caption", u"body", u"html"};
  for (const char16_t* b : kBlocks)
    if (aName == b) return true;
  return false;
}

// Elements whose content is never document text.
bool IsSkipped(const U16& aName) {
  return aName == u"script" || aName == u"style" || aName == u"head" || aName == u"title" || aName == u"template" ||
         aName == u"noscript" || aName == u"object" || aName == u"select" || aName == u"textarea";
}

// A CSS length or font size in points, relative to aCurrent.
std::optional<int32_t> FontSizeOf(const U16& aValue, int32_t aCurrent) {
  const U16 v = LowerCase(Trim(aValue));
  static const std::pair<const char16_t*, int32_t> kKeywords[] = {
      {u"xx-small", 7}, {u"x-small", 8}, {u"small", 10}, {u"medium", 12}, {u"large", 14}, {u"x-large", 18},
      {u"xx-large", 24}};
  for (const auto& [word, size] : kKeywords)
    if (v == word) return size;
  // Integer steps of 5/6 and 6/5: from 12 points, "smaller" gives 10 and "larger" 14. The lower
  // bound keeps repeated shrinking from reaching 0.
  if (v == u"smaller") return std::max(1, aCurrent * 5 / 6);
  if (v == u"larger") return aCurrent * 6 / 5;
  const std::string s = Narrow(v);
  char* end = nullptr;
  const double number = std::strtod(s.c_str(), &end);
  // The test is written as !(number > 0) so that NaN is refused together with zero and negative
  // sizes.
  if (end == s.c_str() || !(number > 0) || number > 1638) return std::nullopt;
  const std::string unit = Trim(RVUTF8ToWide(end)) == u"" ? "" : Narrow(Trim(RVUTF8ToWide(end)));
  // A pixel counts as 0.75 point and a bare number as pixels: 16px is 12 points. With a current
  // size of 12, 1.5em and 150% both give 18. Units not listed give no size, and the caller keeps
  // the one it has.
  double points;
  if (unit == "pt") points = number;
  else if (unit == "px" || unit.empty()) points = number * 0.75;
  else if (unit == "em" || unit == "rem") points = number * aCurrent;
  else if (unit == "%") points = number * aCurrent / 100;
  else return std::nullopt;
  // Adding 0.5 rounds to the nearest point. The clamp is needed again because em and % multiply a
  // number that passed the earlier check.
  return std::clamp(int32_t(points + 0.5), 1, 1638);
}

// The first family of a font-family list; generic names map to the
// defaults.
U16 FontFamilyOf(const U16& aValue, const TRVHTMLImportOptions& aOptions) {
  // When there is no comma, find returns npos, which min turns into the full length.
  U16 first = aValue.substr(0, std::min(aValue.find(u','), aValue.size()));
  first = Trim(first);
  // Quotes are removed only as a matching pair; the length test keeps a lone quote from counting
  // as both ends.
  if (first.size() >= 2 && (first.front() == u'"' || first.front() == u'\'') && first.back() == first.front())
    first = first.substr(1, first.size() - 2);
  const U16 lower = LowerCase(first);
  if (lower == u"monospace") return aOptions.FixedFont;
  if (lower == u"serif") return aOptions.ProportionalFont;
  if (lower == u"sans-serif") return u"Arial";
  return first.substr(0, 64);
}

// The formatting in force inside an element. It is copied from parent to child and then changed,
// so dropping the element restores the parent's formatting with no undo step.
struct TState {
  TFontInfo Font;
  U16 Href;
  bool Pre = false;
  TRVAlignment Align = rvaLeft;
  int32_t LeftIndent = 0;
};

struct TElement {
  U16 Name;
  TState State;
};

// One open ul or ol. Started turns true with the first item, and ListItem uses it to request a
// numbering reset once per ordered list.
struct TListContext {
  bool Ordered = false;
  TRVListType Type = rvlstBullet;
  int32_t Start = 1;
  bool Started = false;
};

// A cell as read from its tag. The spans are those asked for until CloseTable trims them to the
// grid. Items is filled through the TContainer that points at it while the cell is open.
struct TCellBuild {
  int32_t ColSpan = 1, RowSpan = 1;
  TColor Color = clNone;
  TRVCellVAlign VAlign = rvcVDefault;
  std::vector<TRVItem> Items;
};

// A table being read. Containers point at the Items of cells inside Rows; those pointers survive
// growth of FTables because moving a vector hands over its buffer without moving the elements.
struct TTableBuild {
  std::vector<std::vector<TCellBuild>> Rows;
  int32_t Border = 0;
  TColor Color = clNone;
  size_t ElementDepth = 0;  // the element stack's size inside the table element
  bool InCell = false;
};

// Where items go: the document or a table cell.
struct TContainer {
  // Not owned. The target must stay where it is while the container is on the stack, so a cell's
  // container is popped before its row can grow.
  std::vector<TRVItem>* Items;
  bool NewParagraph = true;  // the next item starts a paragraph
  bool PendingBR = false;    // the next item starts a line of its paragraph
  bool AtLineStart = true;   // white space here is dropped
  size_t ListDepth = 0;      // lists open when the container began
};

// Good for one Run, which moves the result out. FElements keeps its root and FContainers the
// document's entry throughout, so State and Here have something to return at every step. The
// object must not be moved, as the first container points into FResult.
class TImporter {
public:
  explicit TImporter(const TRVHTMLImportOptions& aOptions) : FOptions(aOptions) {
    // Starting from empty tables makes text style 0 and paragraph style 0 the two added here;
    // CloseTable uses number 0 for both in blank cells.
    FResult.Doc.Style.TextStyles.clear();
    FResult.Doc.Style.ParaStyles.clear();
    FResult.Doc.Style.ListStyles.clear();
    TFontInfo normal;
    normal.StyleName = u"Normal text";
    normal.FontName = aOptions.ProportionalFont;
    normal.Size = aOptions.DefaultSize;
    FResult.Doc.Style.TextStyles.push_back(normal);
    FResult.Doc.Style.ParaStyles.push_back(TParaInfo{});
    // The root element has an empty name that no end tag matches, and EndTag's lower bound keeps
    // it on the stack. It supplies the formatting for text outside any element.
    TElement root;
    root.State.Font = normal;
    FElements.push_back(root);
    // Pasted HTML often starts and ends inside a paragraph; white space
    // there separates it from the text around the caret and is kept.
    TContainer document{&FResult.Doc.Items};
    document.AtLineStart = false;
    FContainers.push_back(document);
  }

  TRVHTMLImport Run(const U16& aText) {
    size_t i = 0;
    const size_t n = aText.size();
    U16 text;
    while (i < n) {
      if (aText[i] != u'<') {
        text.push_back(aText[i++]);
        continue;
      }
      // Comments must be tested before other "<!" constructs, since they may contain '>'. Text is
      // not flushed here, so "foo<!-- x -->bar" stays one run. An unclosed comment swallows the
      // rest of the input.
      if (aText.compare(i, 4, u"<!--") == 0) {
        const size_t end = aText.find(u"-->", i + 4);
        i = end == U16::npos ? n : end + 3;
        continue;
      }
      if (i + 1 < n && (aText[i + 1] == u'!' || aText[i + 1] == u'?')) {
        const size_t end = aText.find(u'>', i);
        i = end == U16::npos ? n : end + 1;
        continue;
      }
      TTag tag;
      size_t next = i;
      if (!ReadTag(aText, next, tag)) {
        text.push_back(aText[i++]);
        continue;
      }
      // References are decoded only after the tags have been found, so "&lt;b&gt;" stays text and
      // cannot open an element. The flush must come before the tag takes effect, as the text
      // belongs to the formatting before it.
      Text(DecodeEntities(text));
      text.clear();
      i = next;
      if (!tag.End && IsSkipped(tag.Name)) {
        // Raw content up to the matching end tag.
        const U16 close = u"</" + tag.Name;
        size_t end = i;
        for (;;) {
          // Nothing in between is read as a tag, so a "<b>" in a script string has no effect. The
          // end tag is matched without regard to case; if there is none, the rest of the input is
          // dropped.
          end = aText.find(u"</", end);
          if (end == U16::npos) break;
          if (LowerCase(aText.substr(end, close.size())) == close) break;
          end += 2;
        }
        if (end == U16::npos) {
          i = n;
        } else {
          const size_t gt = aText.find(u'>', end);
          i = gt == U16::npos ? n : gt + 1;
        }
        continue;
      }
      if (tag.End) EndTag(tag.Name);
      else StartTag(tag);
    }
    // The last text goes in first, while its cell is still open; then tables without an end tag
    // are closed from the inside out, so their content is not lost.
    Text(DecodeEntities(text));
    while (!FTables.empty()) CloseTable();
    return std::move(FResult);
  }

private:
  const TState& State() const { return FElements.back().State; }
  TContainer& Here() { return FContainers.back(); }

  void StartTag(const TTag& aTag) {
    const U16& name = aTag.Name;
    if (name == u"br") {
      LineBreak();
      return;
    }
    if (name == u"img") {
      if (const U16* src = aTag.Attr(u"src")) Picture(aTag, Trim(*src));
      return;
    }
    if (name == u"hr") {
      TRVItem line;
      line.StyleNo = rvsBreak;
      Place(std::move(line), true);
      Here().NewParagraph = true;
      return;
    }
    if (name == u"table") {
      OpenTable(aTag);
      return;
    }
    // TableTag sets up the row or cell. A td or th then goes on to become an element too, so that
    // its align and style attributes, and the bold of th, apply to the cell's content.
    if (name == u"tr" || name == u"td" || name == u"th" || name == u"thead" || name == u"tbody" || name == u"tfoot") {
      TableTag(aTag);
      if (name != u"td" && name != u"th") return;
    }
    if (IsVoid(name)) return;
    if (name == u"li") {
      ListItem();
      // li is an element of its own: its formatting ends with it.
    } else if (name == u"ul" || name == u"ol") {
      TListContext list;
      list.Ordered = name == u"ol";
      list.Type = list.Ordered ? rvlstDecimal : rvlstBullet;
      if (const U16* type = aTag.Attr(u"type")) {
        if (*type == u"a") list.Type = rvlstLowerAlpha;
        else if (*type == u"A") list.Type = rvlstUpperAlpha;
        else if (*type == u"i") list.Type = rvlstLowerRoman;
        else if (*type == u"I") list.Type = rvlstUpperRoman;
      }
      // The start number is kept between 0 and 1048576; text that is not a number gives 0.
      if (const U16* start = aTag.Attr(u"start")) list.Start = std::clamp(std::atoi(Narrow(*start).c_str()), 0, 1 << 20);
      // With at most nine lists open the level stays between 0 and 8, which ListStyleOf writes as
      // a single digit.
      if (FLists.size() < 9) FLists.push_back(list);
      BlockBreak();
    } else if (IsBlock(name)) {
      BlockBreak();
    }
    // Past the depth limit the element is not pushed; its text takes the formatting of the
    // innermost element on the stack. Line and paragraph breaks have been handled by then.
    if (FElements.size() >= kRVHTMLMaxElementDepth) return;
    TElement element{name, State()};
    Apply(aTag, element.State);
    // Set by pre and cleared by another element pushed after it, so a line end that follows a
    // nested tag such as <pre><b> is kept.
    FPreOpened = name == u"pre";
    FElements.push_back(std::move(element));
    // The element is ended at once: <p/> breaks the paragraph and <td/> leaves an empty cell, with
    // no formatting left behind.
    if (aTag.SelfClosing) EndTag(name);
  }

  void EndTag(const U16& aName) {
    if (aName == u"table") {
      if (!FTables.empty()) CloseTable();
      return;
    }
    if (aName == u"br") {
      LineBreak();
      return;
    }
    if (aName == u"td" || aName == u"th") {
      CloseCell();
      return;
    }
    if (aName == u"tr") {
      CloseCell();
      return;
    }
    // The innermost open element of that name, not below the current
    // table's cell.
    const size_t floor = FTables.empty() ? 1 : FTables.back().ElementDepth;
    size_t at = FElements.size();
    while (at > floor && FElements[at - 1].Name != aName) --at;
    // An end tag with no open partner is ignored and causes no paragraph break.
    if (at <= floor) return;
    // Elements left open inside the closed one go with it: in "<b><i>x</b>y" the y is neither bold
    // nor italic.
    FElements.resize(at - 1);
    if (aName == u"ul" || aName == u"ol") {
      // Only lists opened in this container may be closed, so </ul> in a cell leaves a list around
      // the table open.
      if (!FLists.empty() && FLists.size() > Here().ListDepth) FLists.pop_back();
      BlockBreak();
    } else if (IsBlock(aName) || aName == u"li") {
      BlockBreak();
    }
  }

  // What an element does to the formatting of its content.
  void Apply(const TTag& aTag, TState& aState) {
    // The tag's own effect comes first, then the align attribute, then the style attribute, so the
    // later ones win where they overlap.
    const U16& name = aTag.Name;
    TFontInfo& f = aState.Font;
    if (name == u"b" || name == u"strong") f.Style.Include(fsBold);
    else if (name == u"i" || name == u"em" || name == u"cite" || name == u"var" || name == u"dfn") f.Style.Include(fsItalic);
    else if (name == u"u" || name == u"ins") f.Style.Include(fsUnderline);
    else if (name == u"s" || name == u"strike" || name == u"del") f.Style.Include(fsStrikeOut);
    else if (name == u"sub") f.SubSuperScriptType = rvsssSubscript;
    else if (name == u"sup") f.SubSuperScriptType = rvsssSuperScript;
    else if (name == u"code" || name == u"tt" || name == u"kbd" || name == u"samp") f.FontName = FOptions.FixedFont;
    else if (name == u"pre") {
      f.FontName = FOptions.FixedFont;
      aState.Pre = true;
    } else if (name == u"big") f.Size = f.Size * 6 / 5;
    else if (name == u"small") f.Size = std::max(1, f.Size * 5 / 6);
    else if (name == u"center") aState.Align = rvaCenter;
    else if (name == u"blockquote") aState.LeftIndent += 40;
    else if (name == u"th") f.Style.Include(fsBold);
    else if (name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6') {
      // Headings set fixed sizes, h1 to h6 from 24 down to 8 points, whatever the surrounding
      // size.
      static const int32_t kSizes[] = {24, 18, 14, 12, 10, 8};
      f.Size = kSizes[name[1] - u'1'];
      f.Style.Include(fsBold);
    } else if (name == u"a") {
      // An a element without a target, such as a named anchor, leaves the inherited Href as it is.
      if (const U16* href = aTag.Attr(u"href"); href && !Trim(*href).empty()) aState.Href = Trim(*href);
    } else if (name == u"font") {
      if (const U16* face = aTag.Attr(u"face")) f.FontName = FontFamilyOf(*face, FOptions);
      // The result can be ignored: on failure the colour parser does not write its output, so the
      // inherited colour stays.
      if (const U16* color = aTag.Attr(u"color")) RVParseHTMLColor(*color, f.Color);
      if (const U16* size = aTag.Attr(u"size")) {
        static const int32_t kSizes[] = {8, 10, 12, 14, 18, 24, 36};
        const std::string s = Narrow(Trim(*size));
        int n = std::atoi(s.c_str());
        // A signed size is relative to 3: "+1" becomes 4 and picks 14 points, "-2" becomes 1 and
        // picks 8. An unsigned "3" picks 12. The clamp keeps the index inside the table.
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) n += 3;
        if (!s.empty()) f.Size = kSizes[std::clamp(n, 1, 7) - 1];
      }
    }
    if (const U16* align = aTag.Attr(u"align"); align && name != u"img" && name != u"table") {
      const U16 a = LowerCase(Trim(*align));
      if (a == u"center") aState.Align = rvaCenter;
      else if (a == u"right") aState.Align = rvaRight;
      else if (a == u"justify") aState.Align = rvaJustify;
      else if (a == u"left") aState.Align = rvaLeft;
    }
    if (const U16* style = aTag.Attr(u"style")) ApplyStyle(*style, aState);
  }

  // Declarations are applied in order, so a later one overrides an earlier one for the same
  // property. A part without a colon is skipped, and so are unknown properties.
  void ApplyStyle(const U16& aStyle, TState& aState) {
    TFontInfo& f = aState.Font;
    size_t pos = 0;
    while (pos < aStyle.size()) {
      size_t end = aStyle.find(u';', pos);
      if (end == U16::npos) end = aStyle.size();
      const U16 decl = aStyle.substr(pos, end - pos);
      pos = end + 1;
      const size_t colon = decl.find(u':');
      if (colon == U16::npos) continue;
      const U16 prop = LowerCase(Trim(decl.substr(0, colon)));
      U16 value = Trim(decl.substr(colon + 1));
      // Cuts "!important", which has no effect on precedence here: "red !important" is read as
      // "red".
      if (const size_t bang = value.find(u'!'); bang != U16::npos) value = Trim(value.substr(0, bang));
      const U16 lower = LowerCase(value);
      if (prop == u"font-family") f.FontName = FontFamilyOf(value, FOptions);
      else if (prop == u"font-size") {
        if (auto size = FontSizeOf(value, f.Size)) f.Size = *size;
      } else if (prop == u"font-weight") {
        // Words give 0, so a weight of 0 means "not a number". From 600 up the text is bold, 1 to
        // 599 removes bold, and an unknown word leaves the inherited weight.
        const int weight = std::atoi(Narrow(lower).c_str());
        if (lower == u"bold" || lower == u"bolder" || weight >= 600) f.Style.Include(fsBold);
        else if (lower == u"normal" || lower == u"lighter" || (weight > 0 && weight < 600)) f.Style.Exclude(fsBold);
      } else if (prop == u"font-style") {
        if (lower == u"italic" || lower == u"oblique") f.Style.Include(fsItalic);
        else if (lower == u"normal") f.Style.Exclude(fsItalic);
      } else if (prop == u"text-decoration" || prop == u"text-decoration-line") {
        // "none" is handled first so that a value naming lines as well still sets them. The
        // searches look for parts of the value, which lets "underline line-through" set both.
        if (lower.find(u"none") != U16::npos) f.Style.Exclude(fsUnderline).Exclude(fsStrikeOut);
        if (lower.find(u"underline") != U16::npos) f.Style.Include(fsUnderline);
        if (lower.find(u"line-through") != U16::npos) f.Style.Include(fsStrikeOut);
      } else if (prop == u"color") {
        RVParseHTMLColor(value, f.Color);
      } else if (prop == u"background-color" || prop == u"background") {
        if (lower == u"transparent" || lower == u"none") f.BackColor = clNone;
        else RVParseHTMLColor(value, f.BackColor);
      } else if (prop == u"text-align") {
        if (lower == u"center") aState.Align = rvaCenter;
        else if (lower == u"right") aState.Align = rvaRight;
        else if (lower == u"justify") aState.Align = rvaJustify;
        else if (lower == u"left") aState.Align = rvaLeft;
      } else if (prop == u"vertical-align") {
        if (lower == u"sub") f.SubSuperScriptType = rvsssSubscript;
        else if (lower == u"super") f.SubSuperScriptType = rvsssSuperScript;
      }
    }
  }

  // Returns the number of an equal style, adding one when there is none. The target of a link is
  // not part of the style but goes to the item's Tag, so links in the same font share one style.
  int32_t TextStyleOf(const TState& aState) {
    TFontInfo f = aState.Font;
    f.StyleName.clear();
    if (!aState.Href.empty()) {
      // Link looks are applied last, so they override a colour set inside the link.
      f.Jump = true;
      f.Style.Include(fsUnderline);
      f.Color = RGBColor(0, 0, 255);
    }
    auto& styles = FResult.Doc.Style.TextStyles;
    for (size_t i = 0; i < styles.size(); ++i)
      if (RVComparableStyle(styles[i]) == RVComparableStyle(f)) return int32_t(i);
    f.Standard = false;
    styles.push_back(f);
    return int32_t(styles.size() - 1);
  }

  // Only alignment and left indent differ between the paragraph styles made here; a left-aligned
  // paragraph without indent finds style 0.
  int32_t ParaStyleOf(const TState& aState) {
    TParaInfo p;
    p.Alignment = aState.Align;
    p.LeftIndent = aState.LeftIndent;
    auto& styles = FResult.Doc.Style.ParaStyles;
    for (size_t i = 0; i < styles.size(); ++i)
      if (RVComparableStyle(styles[i]) == RVComparableStyle(p)) return int32_t(i);
    p.Standard = false;
    styles.push_back(p);
    return int32_t(styles.size() - 1);
  }

  // Puts an item at the current place; aOwnParagraph items (tables, lines)
  // stand in a paragraph of their own.
  void Place(TRVItem aItem, bool aOwnParagraph = false) {
    TContainer& c = Here();
    // Ending the paragraph first also trims blanks before the table or line.
    if (aOwnParagraph && !c.NewParagraph) EndParagraph();
    aItem.Options.Exclude(rvioSameAsPrev).Exclude(rvioBR);
    // The list can be empty without NewParagraph being set: in " <br>x" the leading blank is
    // placed and then trimmed away. Without the second test, back() would be called on an empty
    // vector.
    if (c.NewParagraph || c.Items->empty()) {
      if (aItem.StyleNo != rvsTable && aItem.StyleNo != rvsBreak) aItem.ParaNo = ParaStyleOf(State());
    } else {
      // A paragraph has one style, taken from its first item; an alignment change on an inline
      // element in the middle of it has no effect on later items.
      aItem.ParaNo = c.Items->back().ParaNo;
      aItem.Options.Include(c.PendingBR ? rvioBR : rvioSameAsPrev);
    }
    c.NewParagraph = aOwnParagraph;
    c.PendingBR = false;
    c.AtLineStart = aOwnParagraph;
    c.Items->push_back(std::move(aItem));
  }

  void Text(const U16& aText) {
    if (aText.empty()) return;
    const TState& state = State();
    U16 run;
    if (state.Pre) {
      // Line ends inside pre are line breaks; one just after <pre> is
      // dropped, as in a browser.
      size_t start = 0;
      // The flag is cleared by the first text after <pre>, whether or not that text starts with a
      // line end.
      if (std::exchange(FPreOpened, false)) {
        if (aText.compare(0, 2, u"\r\n") == 0) start = 2;
        else if (aText[0] == u'\n' || aText[0] == u'\r') start = 1;
      }
      // The index runs one past the end so that the last line, which has no line end, is written
      // too.
      for (size_t i = start; i <= aText.size(); ++i) {
        if (i < aText.size() && aText[i] != u'\n' && aText[i] != u'\r') continue;
        U16 line = aText.substr(start, i - start);
        for (auto& c : line)
          if (c == u'\t') c = u' ';
        if (!line.empty()) AddText(line);
        if (i < aText.size()) {
          // CR LF counts as one line end; a lone CR or LF does as well.
          if (aText[i] == u'\r' && i + 1 < aText.size() && aText[i + 1] == u'\n') ++i;
          // A line end at the start of a still empty container is ignored. Elsewhere blank lines
          // are kept, which is why LineBreak is told to keep an empty first line.
          if (!Here().AtLineStart || !Here().Items->empty()) LineBreak(true);
        }
        start = i + 1;
      }
      return;
    }
    for (char16_t c : aText) {
      if (IsSpace(c)) {
        // White space collapses to one blank and vanishes at the start of a line. When the run is
        // still empty, the previous item is checked as well, so "<b>a </b> b" gets one blank
        // between the letters although it spans two calls.
        if (Here().AtLineStart || (!run.empty() && run.back() == u' ')) continue;
        if (run.empty() && EndsWithSpace()) continue;
        run.push_back(u' ');
      } else {
        run.push_back(c);
        Here().AtLineStart = false;
      }
    }
    if (!run.empty()) AddText(run);
  }

  bool EndsWithSpace() const {
    const auto& items = *FContainers.back().Items;
    return !items.empty() && items.back().IsText() && !items.back().Text.empty() && items.back().Text.back() == u' ';
  }

  void AddText(const U16& aText) {
    const TState& state = State();
    const int32_t style = TextStyleOf(state);
    TContainer& c = Here();
    // Text with the same style and link target extends the last item, so "a<span>b</span>" stays
    // one item. A pending break forbids this, because the break is stored as an option of the item
    // that follows it.
    if (!c.NewParagraph && !c.PendingBR && !c.Items->empty()) {
      TRVItem& last = c.Items->back();
      if (last.IsText() && last.StyleNo == style && last.Tag == state.Href) {
        last.Text += aText;
        c.AtLineStart = false;
        return;
      }
    }
    TRVItem item = TRVItem::MakeText(aText, style, 0, true);
    item.Tag = state.Href;
    Place(std::move(item));
    Here().AtLineStart = false;
  }

  // A break makes no item; it marks the next one as a line start. Two in a row need a placeholder:
  // "a<br><br>b" becomes "a", an empty item and "b", the last two starting lines. A break just
  // before the end of a paragraph leaves no trace.
  void LineBreak(bool aKeepEmpty = false) {
    TContainer& c = Here();
    if (c.NewParagraph) {
      // A line break opening a paragraph: an empty first line.
      if (!aKeepEmpty && c.Items->empty()) return;
      AddEmptyLine();
    } else if (c.PendingBR) {
      AddEmptyLine();
    }
    TrimTrailingSpace();
    Here().PendingBR = true;
    Here().AtLineStart = true;
  }

  void AddEmptyLine() {
    TRVItem item = TRVItem::MakeText(u"", TextStyleOf(State()), 0, true);
    Place(std::move(item));
  }

  // Blanks at the end of a line are not shown; a run of nothing else goes.
  void TrimTrailingSpace() {
    auto& items = *Here().Items;
    // Empty items are left alone because they are the placeholders for blank lines; removing them
    // would merge lines. Blanks inside pre are kept.
    if (items.empty() || !items.back().IsText() || State().Pre || items.back().Text.empty()) return;
    while (!items.back().Text.empty() && items.back().Text.back() == u' ') items.back().Text.pop_back();
    if (items.back().Text.empty()) items.pop_back();
  }

  void EndParagraph() {
    TrimTrailingSpace();
    Here().NewParagraph = true;
    Here().PendingBR = false;
    Here().AtLineStart = true;
  }

  // Calling this repeatedly has no further effect, so nested blocks such as <div><p> do not create
  // empty paragraphs. It also drops white space after the tag, which the start of the document
  // otherwise keeps.
  void BlockBreak() {
    if (!Here().NewParagraph) EndParagraph();
    Here().PendingBR = false;
    Here().AtLineStart = true;
  }

  void ListItem() {
    BlockBreak();
    // An li outside a list of its own container is just a paragraph.
    if (FLists.empty() || FLists.size() <= Here().ListDepth) return;
    TListContext& list = FLists.back();
    // Counted from the container: with two lists open around a table and one inside the cell, the
    // level is 3 - 2 - 1 = 0.
    const int32_t level = int32_t(FLists.size() - Here().ListDepth - 1);
    TRVItem marker;
    marker.StyleNo = rvsListMarker;
    marker.ListNo = ListStyleOf(list.Type, level);
    marker.Level = level;
    marker.StartFrom = list.Start;
    // Only the first marker of an ordered list asks for a reset, so later items do not restart the
    // numbering.
    marker.Reset = list.Ordered && !list.Started;
    list.Started = true;
    Place(std::move(marker));
    // Place has just cleared this flag; it is set again so that "<li> a" does not begin with a
    // blank after the marker.
    Here().AtLineStart = true;
  }

  // Reuses the first list style that has this type at this level. A bulleted list nested in
  // another asks for level 1, which a style made for level 0 does not have, so a second style with
  // two levels is added.
  int32_t ListStyleOf(TRVListType aType, int32_t aLevel) {
    auto& lists = FResult.Doc.Style.ListStyles;
    for (size_t i = 0; i < lists.size(); ++i)
      if (size_t(aLevel) < lists[i].Levels.size() && lists[i].Levels[aLevel].ListType == aType) return int32_t(i);
    TRVListInfo list;
    list.Standard = false;
    for (int32_t n = 0; n <= aLevel; ++n) {
      TRVListLevel level;
      level.ListType = aType;
      // Levels are indented by 24, 48, 72 and so on, with the marker 12 to the left of the text.
      // The number format names its own level, "%0:s." for the first and "%1:s." for the second.
      level.LeftIndent = 24 * (n + 1);
      level.FirstIndent = -12;
      if (aType != rvlstBullet) level.FormatString = u"%" + U16(1, char16_t(u'0' + n)) + u":s.";
      else level.FormatString = u"\u2022";
      list.Levels.push_back(level);
    }
    lists.push_back(list);
    return int32_t(lists.size() - 1);
  }

  void Picture(const TTag& aTag, const U16& aSource) {
    TRVItem picture;
    picture.StyleNo = rvsPicture;
    // No data yet: the document stays writable, the picture shows as not
    // loaded.
    picture.PictureClass = "TBitmap";
    picture.InvalidPicture = true;
    for (const char16_t* dim : {u"width", u"height"}) {
      if (const U16* v = aTag.Attr(dim)) {
        const int size = std::atoi(Narrow(*v).c_str());
        // Sizes outside 1 to 10000, and words such as "auto" that read as 0, are left out.
        if (size > 0 && size <= 10000) picture.Extra.push_back(TRVExtraProp{Narrow(dim), RVUTF8ToWide(std::to_string(size))});
      }
    }
    Place(std::move(picture));
    Here().AtLineStart = false;
    // One source is added per picture item, in the order the items are placed, so the two can be
    // matched by position.
    FResult.Pictures.push_back(aSource);
  }

  // Tables.

  // Moves aFrom behind aTo, its first item starting a paragraph.
  static void Append(std::vector<TRVItem>& aTo, std::vector<TRVItem>&& aFrom) {
    if (aFrom.empty()) return;
    aFrom.front().Options.Exclude(rvioSameAsPrev).Exclude(rvioBR);
    for (TRVItem& item : aFrom) aTo.push_back(std::move(item));
  }

  void OpenTable(const TTag& aTag) {
    // A table needs a container to stand in: beyond the depth limit, or between the cells of an
    // outer table, the tag only breaks the paragraph.
    if (FTables.size() >= kRVHTMLMaxTableDepth || (!FTables.empty() && !FTables.back().InCell)) {
      BlockBreak();
      return;
    }
    BlockBreak();
    TTableBuild table;
    if (const U16* border = aTag.Attr(u"border")) table.Border = std::clamp(std::atoi(Narrow(*border).c_str()), 0, 20);
    // A border attribute without a value means a width of 1; the number parse before it gave 0.
    // Without the attribute the width stays 0.
    if (const U16* border = aTag.Attr(u"border"); border && border->empty()) table.Border = 1;
    if (const U16* color = aTag.Attr(u"bgcolor")) RVParseHTMLColor(*color, table.Color);
    // The cells inherit the font around the table but not its alignment, indent or link.
    TElement element{u"table", State()};
    element.State.Align = rvaLeft;
    element.State.LeftIndent = 0;
    element.State.Href.clear();
    FElements.push_back(std::move(element));
    // Taken after the push, so it counts the table element. EndTag does not go below it, and
    // opening or closing a cell cuts the stack back to it.
    table.ElementDepth = FElements.size();
    // No container is added yet: text between the table tag and a cell goes to the outer container
    // and so ends up before the table, which is placed when it closes.
    FTables.push_back(std::move(table));
  }

  void TableTag(const TTag& aTag) {
    if (FTables.empty()) {
      BlockBreak();
      return;
    }
    TTableBuild& table = FTables.back();
    const U16& name = aTag.Name;
    if (name == u"thead" || name == u"tbody" || name == u"tfoot") {
      CloseCell();
      return;
    }
    if (name == u"tr") {
      CloseCell();
      table.Rows.emplace_back();
      return;
    }
    // The previous cell must be closed before the row grows, because its container points into the
    // row's storage. This also makes </td> optional.
    CloseCell();
    // A cell without a tr before it opens the first row.
    if (table.Rows.empty()) table.Rows.emplace_back();
    TCellBuild cell;
    // Spans are held to 1 to 100, so 0 or unreadable text means 1.
    if (const U16* span = aTag.Attr(u"colspan")) cell.ColSpan = std::clamp(std::atoi(Narrow(*span).c_str()), 1, 100);
    if (const U16* span = aTag.Attr(u"rowspan")) cell.RowSpan = std::clamp(std::atoi(Narrow(*span).c_str()), 1, 100);
    if (const U16* color = aTag.Attr(u"bgcolor")) RVParseHTMLColor(*color, cell.Color);
    if (const U16* valign = aTag.Attr(u"valign")) {
      const U16 v = LowerCase(Trim(*valign));
      cell.VAlign = v == u"top" ? rvcTop : v == u"middle" ? rvcMiddle : v == u"bottom" ? rvcBottom : rvcVDefault;
    }
    table.Rows.back().push_back(std::move(cell));
    table.InCell = true;
    TContainer container{&table.Rows.back().back().Items};
    // Lists already open outside are hidden from the cell: they neither add to its levels nor can
    // be closed from it.
    container.ListDepth = FLists.size();
    FContainers.push_back(container);
    FElements.resize(table.ElementDepth);
  }

  void CloseCell() {
    if (FTables.empty() || !FTables.back().InCell) return;
    // Must run while the cell's container and elements are still on their stacks, since it trims
    // blanks in the cell and looks at the current Pre state.
    EndParagraph();
    // Lists the cell opened end with it.
    while (FLists.size() > Here().ListDepth) FLists.pop_back();
    FContainers.pop_back();
    FTables.back().InCell = false;
    FElements.resize(FTables.back().ElementDepth);
  }

  void CloseTable() {
    CloseCell();
    // Needs an open table; callers check this. The table leaves the stack before layout, so Place
    // further down puts the new item into the container around it.
    TTableBuild build = std::move(FTables.back());
    FTables.pop_back();
    FElements.resize(build.ElementDepth - 1);
    if (build.Rows.empty()) return;
    // Lay the cells out on a grid: a cell takes the first free column of
    // its row and covers its spans.
    const int32_t rows = int32_t(build.Rows.size());
    // For each grid position, the index in placed of the cell that covers it, or -1. Example: A
    // with rowspan 2 and B in row 0, C in row 1. A takes column 0 of both rows, B column 1, and C
    // finds column 0 taken and moves to column 1, giving a 2 by 2 grid.
    std::vector<std::vector<int>> owner(static_cast<size_t>(rows));
    struct TPlaced {
      int32_t Row, Col;
      // Points into build.Rows, whose rows and cells are no longer added to or removed, so it
      // stays valid to the end of the method.
      TCellBuild* Cell;
    };
    std::vector<TPlaced> placed;
    int32_t cols = 0;
    for (int32_t r = 0; r < rows; ++r) {
      int32_t c = 0;
      for (TCellBuild& cell : build.Rows[size_t(r)]) {
        auto taken = [&](int32_t row, int32_t col) {
          return size_t(col) < owner[size_t(row)].size() && owner[size_t(row)][size_t(col)] >= 0;
        };
        while (taken(r, c)) ++c;
        if (c >= int32_t(kRVHTMLMaxTableColumns) && !placed.empty()) {
          // Beyond the last column: the content joins the cell before.
          Append(placed.back().Cell->Items, std::move(cell.Items));
          continue;
        }
        // A row span is cut at the last row, which keeps the writes to owner in range.
        cell.RowSpan = std::min(cell.RowSpan, rows - r);
        // A span stops at a cell that an earlier row's span holds.
        int32_t span = 0;
        while (span < cell.ColSpan && c + span < int32_t(kRVHTMLMaxTableColumns) && !taken(r, c + span)) ++span;
        cell.ColSpan = std::max(span, 1);
        for (int32_t dr = 0; dr < cell.RowSpan; ++dr) {
          auto& line = owner[size_t(r + dr)];
          if (line.size() < size_t(c + cell.ColSpan)) line.resize(size_t(c + cell.ColSpan), -1);
          for (int32_t dc = 0; dc < cell.ColSpan; ++dc)
            if (line[size_t(c + dc)] < 0) line[size_t(c + dc)] = int(placed.size());
        }
        placed.push_back(TPlaced{r, c, &cell});
        c += cell.ColSpan;
        cols = std::max(cols, c);
      }
    }
    for (auto& line : owner) cols = std::max(cols, int32_t(line.size()));
    // Rows without cells make no table.
    if (cols == 0) return;
    // The product is taken in 64 bits so that a huge row count cannot overflow before the
    // comparison.
    if (int64_t(rows) * cols > int64_t(kRVHTMLMaxTableCells)) {
      // Too large a grid: the cells become paragraphs, in reading order.
      EndParagraph();
      // Items are appended directly, not through Place. NewParagraph is still set from the call
      // before, so whatever follows the last cell starts a paragraph of its own.
      for (auto& row : build.Rows)
        for (TCellBuild& cell : row) Append(*Here().Items, std::move(cell.Items));
      return;
    }
    TRVItem item;
    item.StyleNo = rvsTable;
    item.Table = std::make_unique<TRVTableItem>();
    TRVTableItem& t = *item.Table;
    t.RowCount = rows;
    t.ColCount = cols;
    t.Color = build.Color;
    t.BorderWidth = build.Border;
    t.CellBorderWidth = build.Border ? 1 : 0;
    t.BorderStyle = rvtbColor;
    t.CellBorderStyle = rvtbColor;
    t.BorderColor = clWindowText;
    t.CellBorderColor = clWindowText;
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < cols; ++c) {
        const auto& line = owner[size_t(r)];
        // Rows may be shorter than the widest one. Positions without an owner get a blank cell, so
        // the cells tile the grid, which RVFSave requires.
        const int who = size_t(c) < line.size() ? line[size_t(c)] : -1;
        TRVTableCell cell;
        cell.Row = r;
        cell.Col = c;
        cell.Data = std::make_unique<TRVDocument>();
        if (who >= 0) {
          const TPlaced& p = placed[size_t(who)];
          // A merged cell is written once, at its top left position.
          if (p.Row != r || p.Col != c) continue;  // covered by a merged cell
          cell.ColSpan = p.Cell->ColSpan;
          cell.RowSpan = p.Cell->RowSpan;
          cell.Color = p.Cell->Color;
          cell.VAlign = p.Cell->VAlign;
          cell.Data->Items = std::move(p.Cell->Items);
        }
        // A cell document gets at least one item, here an empty text in text style 0 and paragraph
        // style 0.
        if (cell.Data->Items.empty()) cell.Data->Items.push_back(TRVItem::MakeText(u"", 0, 0, true));
        t.Cells.push_back(std::move(cell));
      }
    }
    Place(std::move(item), true);
    Here().NewParagraph = true;
  }

  // A reference: the options must outlive the importer.
  const TRVHTMLImportOptions& FOptions;
  TRVHTMLImport FResult;
  std::vector<TElement> FElements;
  // The document first, then one entry per table with an open cell. A nested table can start only
  // inside a cell, so the order matches FTables.
  std::vector<TContainer> FContainers;
  std::vector<TListContext> FLists;
  std::vector<TTableBuild> FTables;
  bool FPreOpened = false;  // nothing read yet since <pre>
};

}  // namespace

// Returns false without touching aColor when the text is not understood, so callers can pass the
// inherited colour and ignore the result. Case and surrounding blanks do not matter.
bool RVParseHTMLColor(const std::u16string& aText, TColor& aColor) {
  const U16 v = LowerCase(Trim(aText));
  auto hex = [](char16_t c) {
    return c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1;
  };
  U16 digits = v;
  if (!digits.empty() && digits[0] == u'#') digits = digits.substr(1);
  const bool allHex = !digits.empty() && std::all_of(digits.begin(), digits.end(), [&](char16_t c) { return hex(c) >= 0; });
  // Digits without '#' count only when there are six, as in old color attributes. With '#', a
  // length other than three or six is refused.
  if (allHex && (v[0] == u'#' || digits.size() == 6)) {
    if (digits.size() == 3) {
      // Multiplying by 17 doubles the digit: "#abc" gives 170, 187, 204, the same as "#aabbcc".
      aColor = RGBColor(hex(digits[0]) * 17, hex(digits[1]) * 17, hex(digits[2]) * 17);
      return true;
    }
    if (digits.size() == 6) {
      aColor = RGBColor(hex(digits[0]) * 16 + hex(digits[1]), hex(digits[2]) * 16 + hex(digits[3]),
                        hex(digits[4]) * 16 + hex(digits[5]));
      return true;
    }
    return false;
  }
  if (v.compare(0, 4, u"rgb(") == 0 || v.compare(0, 5, u"rgba(") == 0) {
    const size_t open = v.find(u'(');
    const size_t close = v.find(u')', open);
    if (close == U16::npos) return false;
    std::string inner = Narrow(v.substr(open + 1, close - open - 1));
    int parts[3];
    const char* p = inner.c_str();
    // Blanks and commas both separate the parts, and a percentage is scaled to 255: 50% gives 128.
    // Fewer than three numbers fail before the output is written. A fourth part, the alpha of
    // rgba, is not read.
    for (int& part : parts) {
      while (*p == ' ' || *p == ',') ++p;
      char* end = nullptr;
      const double value = std::strtod(p, &end);
      if (end == p) return false;
      part = *end == '%' ? int(value * 255 / 100 + 0.5) : int(value + 0.5);
      p = *end == '%' ? end + 1 : end;
    }
    aColor = RGBColor(parts[0], parts[1], parts[2]);
    return true;
  }
  static const std::pair<const char16_t*, uint32_t> kNames[] = {
      {u"black", 0x000000},  {u"white", 0xFFFFFF}, {u"red", 0xFF0000},     {u"green", 0x008000},
      {u"blue", 0x0000FF},   {u"yellow", 0xFFFF00}, {u"gray", 0x808080},   {u"grey", 0x808080},
      {u"silver", 0xC0C0C0}, {u"maroon", 0x800000}, {u"purple", 0x800080}, {u"fuchsia", 0xFF00FF},
      {u"magenta", 0xFF00FF}, {u"lime", 0x00FF00}, {u"olive", 0x808000},  {u"navy", 0x000080},
      {u"teal", 0x008080},   {u"aqua", 0x00FFFF},  {u"cyan", 0x00FFFF},   {u"orange", 0xFFA500}};
  for (const auto& [name, rgb] : kNames)
    if (v == name) {
      // The table holds red in the high byte, so the value is split and repacked: orange,
      // 0xFFA500, becomes 255, 165, 0.
      aColor = RGBColor(int(rgb >> 16), int(rgb >> 8 & 0xFF), int(rgb & 0xFF));
      return true;
    }
  return false;
}

TRVHTMLImport RVImportHTML(const std::string& aHTML, const TRVHTMLImportOptions& aOptions) {
  U16 text = RVUTF8ToWide(aHTML);
  // Clipboard HTML may carry a whole page around the copied fragment.
  const size_t start = text.find(u"<!--StartFragment-->");
  if (start != U16::npos) {
    // 20 is the length of the start marker. Only the text between the markers is parsed, so
    // elements opened before it lend no formatting. Without an end marker the fragment runs to the
    // end of the text.
    const size_t from = start + 20;
    const size_t end = text.find(u"<!--EndFragment-->", from);
    text = text.substr(from, end == U16::npos ? U16::npos : end - from);
  }
  return TImporter(aOptions).Run(text);
}
