/*
 * Turns a document into the bytes of an RVF stream: records made of a head line followed by its
 * data. Both save functions build a temporary writer and run it once, which puts out the header
 * records, then the items in document order with their checkpoints in front, then the end
 * checkpoint. Neighbouring text items that store alike share one record, and other items are
 * written one at a time. The binary option decides whether bulk data becomes a length-prefixed
 * block or a line of hex digits. Content found to have no stored form raises ERVFError, and no
 * partial output is returned.
 */
#include <cstdio>

#include "RVCodePage.h"
#include "RVFile.h"

namespace {

// Two uppercase digits per byte, high half first, so byte 0x1F gives "1F". The loop variable has
// to be unsigned: a negative char shifted right would index before the digit table.
std::string Hex(const std::string& aBytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(aBytes.size() * 2);
  for (unsigned char c : aBytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Encodes first and then doubles each quote character, so a"b is written as "a""b" and a lone
// quote inside the field cannot be taken for its end.
std::string Quote(const std::u16string& aText) {
  std::string out = "\"";
  for (char c : RVFEncodeString(aText)) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Whether two strings are stored alike: items are grouped under one head by
// what they store, or a reloaded document (whose strings are the stored
// ones) would group differently and save to other bytes.
bool SameStored(const std::u16string& aA, const std::u16string& aB) {
  return aA == aB || RVFEncodeString(aA) == RVFEncodeString(aB);
}

// True for an empty string as well as for one made up wholly of U+0000, since the search finds no
// other character in either.
bool StoresNothing(const std::u16string& aText) {
  return aText.find_first_not_of(u'\0') == std::u16string::npos;
}

// How a text item's characters are stored.
enum TTextForm { tfAnsi, tfUnicodeLine, tfUnicodeHex };

// Collects the output of one document in FOut. It keeps references to both documents, so they must
// outlive it, and it is good for a single Run, which moves the buffer out.
class TRVFWriter {
public:
  // A document counts as nested when it is a different object from the root. The addresses are
  // compared, not the contents.
  TRVFWriter(const TRVDocument& aDoc, const TRVDocument& aRoot, TRVFOptions aOptions)
      : LDoc(aDoc), LRoot(aRoot), FOptions(aOptions), FSub(&aDoc != &aRoot) {}

  std::string Run();

private:
  bool Binary() const { return FOptions.Has(rvfoSaveBinary); }
  // The read mode put in a head must agree with what Body writes afterwards: 2 goes with a
  // length-prefixed block, 0 with a hex line.
  int BodyMode() const { return Binary() ? 2 : 0; }

  void Line(const std::string& aLine) {
    FOut += aLine;
    FOut += "\r\n";
  }
  // The length goes first as four bytes, lowest first, so 300 bytes start with 2C 01 00 00. No
  // line end follows; the length alone marks where the block stops.
  void Block(const std::string& aBytes) {
    for (int i = 0; i < 4; ++i) FOut.push_back(char(uint32_t(aBytes.size()) >> (8 * i)));
    FOut += aBytes;
  }
  void Body(const std::string& aBytes) {
    if (Binary()) Block(aBytes);
    else Line(Hex(aBytes));
  }

  // A tag that stores nothing (all U+0000) reads back as no tag.
  std::string TagField(const std::u16string& aTag) const { return StoresNothing(aTag) ? "0" : Quote(aTag); }

  // Style numbers index the root's tables, also when a nested document is being written. A
  // negative or out-of-range number has no name to look up and is written as a number even when
  // names are asked for.
  std::string StyleField(int32_t aStyleNo) const {
    const auto& styles = LRoot.Style.TextStyles;
    if (FOptions.Has(rvfoUseStyleNames) && aStyleNo >= 0 && size_t(aStyleNo) < styles.size())
      return Quote(styles[aStyleNo].StyleName);
    return std::to_string(aStyleNo);
  }

  std::string ParaField(const TRVItem& aItem) const {
    // An item that continues the paragraph before it stores -1 here, and its own ParaNo is not
    // written.
    if (aItem.Options.Has(rvioSameAsPrev)) return "-1";
    const auto& styles = LRoot.Style.ParaStyles;
    if (FOptions.Has(rvfoUseStyleNames) && aItem.ParaNo >= 0 && size_t(aItem.ParaNo) < styles.size())
      return Quote(styles[aItem.ParaNo].StyleName);
    return std::to_string(aItem.ParaNo);
  }

  std::string ListField(int32_t aListNo) const {
    const auto& styles = LRoot.Style.ListStyles;
    if (FOptions.Has(rvfoUseStyleNames) && aListNo >= 0 && size_t(aListNo) < styles.size())
      return Quote(styles[aListNo].StyleName);
    return std::to_string(aListNo);
  }

  // "StyleNo DataCount ParaNo ItemOptions ReadMode Tag"
  std::string Head(const std::string& aStyle, size_t aCount, const TRVItem& aItem, uint64_t aOptions,
                   int aReadMode) const {
    return aStyle + " " + std::to_string(aCount) + " " + ParaField(aItem) + " " +
           std::to_string(aOptions & 0x3F) + " " + std::to_string(aReadMode) + " " + TagField(aItem.Tag);
  }

  // "name=value"; the reader splits at the first '=' and takes the name as
  // printable ASCII, so any other name would come back as something else.
  void NameValue(const std::string& aName, const std::u16string& aValue) {
    if (aName.empty()) throw ERVFError("extra property without a name", "Cannot write RVF");
    for (char c : aName)
      if (c < 0x20 || c > 0x7E || c == '=')
        throw ERVFError("extra property name \"" + aName + "\" cannot be stored", "Cannot write RVF");
    Line(aName + "=" + RVFEncodeString(aValue));
  }
  void Extras(const std::vector<TRVExtraProp>& aExtras) {
    for (const TRVExtraProp& p : aExtras) NameValue(p.Name, p.Value);
  }
  void PictureClass(const std::string& aClass) {
    if (!RVIsClassName(aClass)) throw ERVFError("picture class is not a class name", "Cannot write RVF");
    Line(aClass);
  }

  // Writes a kept record back unit by unit. The units must carry their own bytes ready for output:
  // only the length prefix, the U+2029 terminator or the line end is added here.
  void Raw(const TRVRawRecord& aRecord) {
    Line(aRecord.Header);
    for (const TRVRawUnit& u : aRecord.Units) {
      if (u.Kind == TRVRawUnit::ruBinary) Block(u.Bytes);
      else if (u.Kind == TRVRawUnit::ruUnicode) {
        FOut += u.Bytes;
        FOut += "\x29\x20";
      } else Line(u.Bytes);
    }
  }

  // The data count of 1 in the head stands for the name line that follows, which is written even
  // if the name is empty.
  void Checkpoint(const TRVCheckpoint& aCheckpoint) {
    Line("-2 1 0 0 0 " + TagField(aCheckpoint.Tag) + " " + (aCheckpoint.RaiseEvent ? "1" : "0") + " " +
         (aCheckpoint.Persistent ? "1" : "0"));
    Line(RVFEncodeString(aCheckpoint.Name));
  }

  // Picks the storage form from the content as well as the option. For example, "A\nB" without the
  // Unicode option is refused as ANSI, then becomes a Unicode line in binary mode and hex
  // otherwise. Text containing U+0000 or U+2029 ends up as hex in both modes.
  TTextForm Form(const TRVItem& aItem) const {
    bool ansi = !aItem.Options.Has(rvioUnicode) && RVIsAnsiRepresentable(aItem.Text);
    bool lineSafe = true;
    for (char16_t c : aItem.Text) {
      if (c == u'\r' || c == u'\n' || c == 0) ansi = false;  // would end an ANSI line
      if (c == 0x2029 || c == 0) lineSafe = false;           // would end a Unicode line
    }
    if (ansi) return tfAnsi;
    return Binary() && lineSafe ? tfUnicodeLine : tfUnicodeHex;
  }

  // Makes the Unicode flag follow the form really used, because the item's own flag may differ:
  // text that ANSI cannot hold is stored as Unicode even if the item never asked for it.
  uint64_t StoredOptions(const TRVItem& aItem, TTextForm aForm) const {
    TRVItemOptions o = aItem.Options;
    if (aForm == tfAnsi) o.Exclude(rvioUnicode);
    else o.Include(rvioUnicode);
    return o.Bits & 0x3F;
  }

  size_t Text(size_t aIndex);
  void Item(const TRVItem& aItem);
  void Header();

  const TRVDocument& LDoc;
  const TRVDocument& LRoot;
  TRVFOptions FOptions;
  bool FSub;
  std::string FOut;
};

// Writes the run of text items starting at aIndex under one head and returns the index after the
// run. With style names off, two plain ANSI items of style 0, paragraph 0, no options, tag or hint
// get the head "0 2 0 0 0 0" and then one line each.
size_t TRVFWriter::Text(size_t aIndex) {
  const std::vector<TRVItem>& items = LDoc.Items;
  const TRVItem& first = items[aIndex];
  const TTextForm form = Form(first);
  const uint64_t options = StoredOptions(first, form);
  size_t end = aIndex + 1;
  while (end < items.size()) {
    const TRVItem& next = items[end];
    // The head holds one style, tag, hint, option set and read mode for the whole run, so a
    // difference in any of them must end it. A checkpoint ends it too, since Run has to write that
    // checkpoint before the item. Bit 0 of the options is left out of the comparison, and the
    // first item's value is the one stored.
    if (!next.IsText() || next.StyleNo != first.StyleNo || !next.Options.Has(rvioSameAsPrev) ||
        next.Checkpoint || !SameStored(next.Tag, first.Tag) || !SameStored(next.Hint, first.Hint) || Form(next) != form ||
        (StoredOptions(next, form) | 1) != (options | 1))
      break;
    ++end;
  }
  std::string head = Head(StyleField(first.StyleNo), end - aIndex, first, options, form == tfUnicodeHex ? 3 : 0);
  if (!StoresNothing(first.Hint)) head += " " + Quote(first.Hint);
  Line(head);
  for (size_t i = aIndex; i < end; ++i) {
    const std::u16string& text = items[i].Text;
    if (form == tfAnsi) {
      Line(RVWideToAnsi(text));
    } else {
      std::string bytes;
      bytes.reserve(text.size() * 2);
      // Low byte first, so "Hi" becomes 48 00 69 00.
      for (char16_t c : text) {
        bytes.push_back(char(c & 0xFF));
        bytes.push_back(char(c >> 8));
      }
      if (form == tfUnicodeHex) {
        Line(Hex(bytes));
      } else {
        FOut += bytes;
        // U+2029 in the same low-byte-first order ends the text in place of a line break. That is
        // why Form sends text containing this character to hex.
        FOut += "\x29\x20";
      }
    }
  }
  return end;
}

void TRVFWriter::Item(const TRVItem& aItem) {
  const uint64_t options = aItem.Options.Bits;
  // Comes before the switch, so a kept record is written back whatever the item's style number is,
  // including kinds the switch would reject.
  if (aItem.Raw) {
    Raw(*aItem.Raw);
    return;
  }
  switch (aItem.StyleNo) {
    case rvsPicture:
    case rvsHotPicture:
      // The 3 counts the name, the class and the picture body. With two extra properties the head
      // announces 5 pieces of data, and the lines below must match that number and order.
      Line(Head(std::to_string(aItem.StyleNo), aItem.Extra.size() + 3, aItem, options, BodyMode()) + " " +
           std::to_string(aItem.VAlign));
      Line(RVFEncodeString(aItem.Name));
      PictureClass(aItem.PictureClass);
      Extras(aItem.Extra);
      Body(aItem.PictureData);
      break;
    case rvsTable: {
      if (!aItem.Table) throw ERVFError("table item without a table", "Cannot write RVF");
      const std::string stream = RVWriteTableStream(*aItem.Table, LRoot, FOptions);
      // Here the 3 covers the name, the "1" line and the table stream.
      Line(Head("-60", aItem.Extra.size() + 3, aItem, options, BodyMode()) + " " + std::to_string(aItem.VAlign));
      Line(RVFEncodeString(aItem.Name));
      Extras(aItem.Extra);
      Line("1");
      Body(stream);
      break;
    }
    case rvsBreak:
      // Breaks, list markers and tabs have no body, so their data count is just the number of
      // extra properties and their read mode is 0.
      Line(Head("-1", aItem.Extra.size(), aItem, options, 0) + " " + std::to_string(aItem.BreakColor) + " " +
           std::to_string(aItem.BreakStyle) + " " + std::to_string(aItem.BreakWidth));
      Extras(aItem.Extra);
      break;
    case rvsListMarker:
      Line(Head("-11", aItem.Extra.size(), aItem, options, 0) + " " + ListField(aItem.ListNo) + " " +
           std::to_string(aItem.Level) + " " + std::to_string(aItem.StartFrom) + " " + (aItem.Reset ? "1" : "0"));
      Extras(aItem.Extra);
      break;
    case rvsTab:
      Line(Head("-12", aItem.Extra.size(), aItem, options, 0) + " " + StyleField(aItem.TabStyleNo));
      Extras(aItem.Extra);
      break;
    default:
      throw ERVFError("item of kind " + std::to_string(aItem.StyleNo) + " has no stored form", "Cannot write RVF");
  }
}

// Each optional record depends on its own save option. In the -9 records the last number tells the
// kinds apart, and a count of 2 means a name line plus a body.
void TRVFWriter::Header() {
  Line("-8 1 3 1");
  if (FOptions.Has(rvfoSaveBack)) {
    // A document without a background still gets a record, filled from a default-constructed one.
    const TRVBackground bg = LDoc.Background.value_or(TRVBackground{});
    const std::string tail = std::to_string(int(bg.Style)) + " " + std::to_string(bg.Color);
    if (bg.PictureClass.empty()) {
      Line("-7 0 -1 0 0 0 " + tail);
    } else {
      Line("-7 2 0 0 " + std::to_string(BodyMode()) + " 0 " + tail);
      PictureClass(bg.PictureClass);
      Body(bg.PictureData);
    }
  }
  // The sheet name and the style tables come from the root, so a nested document saved with these
  // options repeats the root's styles.
  const std::string mode = std::to_string(BodyMode());
  const std::string sheetName = RVFEncodeString(LRoot.StyleSheetName);
  if (FOptions.Has(rvfoSaveTextStyles)) {
    Line("-9 2 0 0 " + mode + " 0 1");
    Line(sheetName);
    Body(RVWriteTextStyles(LRoot.Style.TextStyles));
  }
  if (FOptions.Has(rvfoSaveParaStyles)) {
    Line("-9 2 0 0 " + mode + " 0 2");
    Line(sheetName);
    Body(RVWriteParaStyles(LRoot.Style.ParaStyles));
    Line("-9 2 0 0 " + mode + " 0 4");
    Line(sheetName);
    Body(RVWriteListStyles(LRoot.Style.ListStyles));
  }
  if (FOptions.Has(rvfoSaveDocProperties)) {
    if (!LDoc.DocProperties.empty()) {
      Line("-9 " + std::to_string(LDoc.DocProperties.size()) + " 0 0 0 0 5");
      for (const std::u16string& p : LDoc.DocProperties) Line(RVFEncodeString(p));
    }
    // Unlike the document properties, this record is written even when empty, with a count of 0.
    Line("-9 " + std::to_string(LDoc.PageParams.size()) + " 0 0 0 0 7");
    for (const auto& [name, value] : LDoc.PageParams) NameValue(name, value);
  }
  for (const TRVRawRecord& r : LDoc.DocRecords) Raw(r);
  if (FOptions.Has(rvfoSaveLayout)) {
    TRVLayoutInfo shortForm;
    shortForm.Kind = 1;
    // Stored layout wins. Without it a nested document gets kind 1, which leaves out the margins
    // block, and a root document gets the defaults.
    const TRVLayoutInfo layout = LDoc.Layout ? *LDoc.Layout : FSub ? shortForm : TRVLayoutInfo{};
    Line("-9 2 0 0 " + mode + " 0 3");
    Line("");
    Body(RVWriteLayout(layout));
  }
}

std::string TRVFWriter::Run() {
  Header();
  const std::vector<TRVItem>& items = LDoc.Items;
  if (items.empty()) {
    // An empty document is stored as one text record holding a single empty line.
    Line("0 1 0 0 0 0");
    Line("");
  }
  size_t i = 0;
  while (i < items.size()) {
    // Text stops its run before an item that has a checkpoint, so each such item comes up here as
    // the start of a step and its checkpoint is not skipped.
    if (items[i].Checkpoint) Checkpoint(*items[i].Checkpoint);
    if (items[i].IsText() && !items[i].Raw) {
      i = Text(i);
    } else {
      Item(items[i]);
      ++i;
    }
  }
  if (LDoc.EndCheckpoint) Checkpoint(*LDoc.EndCheckpoint);
  // FOut is a member, so without the move it would be copied on return.
  return std::move(FOut);
}

void PutInt32(std::string& aOut, int32_t aValue) {
  for (int i = 0; i < 4; ++i) aOut.push_back(char(uint32_t(aValue) >> (8 * i)));
}

}  // namespace

// Layout is a kind, a size and then the payload.
std::string RVWriteLayout(const TRVLayoutInfo& aLayout) {
  const bool split = aLayout.FirstParaAborted || aLayout.LastParaAborted;
  // The size leaves out the eight bytes of kind and size themselves. The 25 is six 4-byte numbers
  // plus the BiDi byte, and the 16 is the four numbers of the split part. Kind 0 with a split and
  // nothing trailing gives 41, or 49 bytes in all. Any field added below must be counted here too.
  const size_t size = (aLayout.Kind == 0 ? 25 : 0) + (split ? 16 : 0) + aLayout.Trailing.size();
  std::string out;
  PutInt32(out, aLayout.Kind);
  PutInt32(out, int32_t(size));
  if (aLayout.Kind == 0) {
    for (int32_t v : {aLayout.LeftMargin, aLayout.RightMargin, aLayout.TopMargin, aLayout.BottomMargin,
                      aLayout.MinTextWidth, aLayout.MaxTextWidth})
      PutInt32(out, v);
    out.push_back(char(aLayout.BiDiMode));
  }
  if (split)
    for (int32_t v : {aLayout.FirstParaAborted, aLayout.LastParaAborted, aLayout.FirstMarkerListNo,
                      aLayout.FirstMarkerLevel})
      PutInt32(out, v);
  out += aLayout.Trailing;
  return out;
}

std::string RVFSaveNested(const TRVDocument& aDoc, const TRVDocument& aRoot, TRVFOptions aOptions) {
  return TRVFWriter(aDoc, aRoot, aOptions).Run();
}

// Passing the document as its own root makes the writer treat it as not nested.
std::string RVFSave(const TRVDocument& aDoc, TRVFOptions aOptions) {
  return TRVFWriter(aDoc, aDoc, aOptions).Run();
}
