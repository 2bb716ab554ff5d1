/*
 * Converts text, paragraph and list styles to and from the property collections in which a style
 * sheet is stored. Each style type has one descriptor table that drives both directions: writing
 * turns an object into a property list, wraps the lists in a collection value and serialises it,
 * and reading runs the same steps backwards into freshly built objects. Properties the tables do
 * not take up travel along in each object's Extra list. Identifier tables sit underneath and turn
 * integers, enumerations and sets into names and back. The remaining functions build the starting
 * sheet, look styles up by name and reduce styles for comparison. The constant tables are never
 * changed after they are set up.
 */
#include "RVStyle.h"

#include "RVProps.h"

// ---- identifier tables of the class library ----

static const TRVNamedValue kColorValues[] = {
    {"clBlack", 0x000000}, {"clMaroon", 0x000080}, {"clGreen", 0x008000},
    {"clOlive", 0x008080}, {"clNavy", 0x800000}, {"clPurple", 0x800080},
    {"clTeal", 0x808000}, {"clGray", 0x808080}, {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF}, {"clLime", 0x00FF00}, {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000}, {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF}, {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF}, {"clMedGray", 0xA4A0A0},
    {"clScrollBar", TColor(0xFF000000)}, {"clBackground", TColor(0xFF000001)},
    {"clActiveCaption", TColor(0xFF000002)}, {"clInactiveCaption", TColor(0xFF000003)},
    {"clMenu", TColor(0xFF000004)}, {"clWindow", TColor(0xFF000005)},
    {"clWindowFrame", TColor(0xFF000006)}, {"clMenuText", TColor(0xFF000007)},
    {"clWindowText", TColor(0xFF000008)}, {"clCaptionText", TColor(0xFF000009)},
    {"clActiveBorder", TColor(0xFF00000A)}, {"clInactiveBorder", TColor(0xFF00000B)},
    {"clAppWorkSpace", TColor(0xFF00000C)}, {"clHighlight", TColor(0xFF00000D)},
    {"clHighlightText", TColor(0xFF00000E)}, {"clBtnFace", TColor(0xFF00000F)},
    {"clBtnShadow", TColor(0xFF000010)}, {"clGrayText", TColor(0xFF000011)},
    {"clBtnText", TColor(0xFF000012)}, {"clInactiveCaptionText", TColor(0xFF000013)},
    {"clBtnHighlight", TColor(0xFF000014)}, {"cl3DDkShadow", TColor(0xFF000015)},
    {"cl3DLight", TColor(0xFF000016)}, {"clInfoText", TColor(0xFF000017)},
    {"clInfoBk", TColor(0xFF000018)}, {"clHotLight", TColor(0xFF00001A)},
    {"clGradientActiveCaption", TColor(0xFF00001B)},
    {"clGradientInactiveCaption", TColor(0xFF00001C)},
    {"clMenuHighlight", TColor(0xFF00001D)}, {"clMenuBar", TColor(0xFF00001E)},
    {"clNone", clNone}, {"clDefault", clDefault}};
// Only the value list is filled; the ordinal list is null with count 0. The table therefore serves
// RVNamedIntValue and RVReadNamedInt, while RVEnumValue would find no name in it and give back a
// plain integer. The charset and cursor tables are built the same way.
const TRVNames kRVColorNames{nullptr, 0, kColorValues, sizeof(kColorValues) / sizeof(kColorValues[0])};

// Charset numbers have gaps, so name and value are stored as pairs instead of relying on position.
// A charset that is not listed still survives a round trip, because it is written as a number and
// numbers are accepted on reading.
static const TRVNamedValue kCharsetValues[] = {
    {"ANSI_CHARSET", 0}, {"DEFAULT_CHARSET", 1}, {"SYMBOL_CHARSET", 2},
    {"MAC_CHARSET", 77}, {"SHIFTJIS_CHARSET", 128}, {"HANGEUL_CHARSET", 129},
    {"JOHAB_CHARSET", 130}, {"GB2312_CHARSET", 134}, {"CHINESEBIG5_CHARSET", 136},
    {"GREEK_CHARSET", 161}, {"TURKISH_CHARSET", 162}, {"VIETNAMESE_CHARSET", 163},
    {"HEBREW_CHARSET", 177}, {"ARABIC_CHARSET", 178}, {"BALTIC_CHARSET", 186},
    {"RUSSIAN_CHARSET", 204}, {"THAI_CHARSET", 222}, {"EASTEUROPE_CHARSET", 238},
    {"OEM_CHARSET", 255}};
const TRVNames kRVCharsetNames{nullptr, 0, kCharsetValues, sizeof(kCharsetValues) / sizeof(kCharsetValues[0])};

// Cursor numbers run downwards from 0, and -5 has no entry. The default JumpCursor of a text
// style, 101, is not listed either, so it takes the integer form, whereas -21 becomes crHandPoint.
static const TRVNamedValue kCursorValues[] = {
    {"crDefault", 0}, {"crNone", -1}, {"crArrow", -2}, {"crCross", -3},
    {"crIBeam", -4}, {"crSizeNESW", -6}, {"crSizeNS", -7}, {"crSizeNWSE", -8},
    {"crSizeWE", -9}, {"crUpArrow", -10}, {"crHourGlass", -11}, {"crDrag", -12},
    {"crNoDrop", -13}, {"crHSplit", -14}, {"crVSplit", -15}, {"crMultiDrag", -16},
    {"crSQLWait", -17}, {"crNo", -18}, {"crAppStart", -19}, {"crHelp", -20},
    {"crHandPoint", -21}, {"crSizeAll", -22}};
const TRVNames kRVCursorNames{nullptr, 0, kCursorValues, sizeof(kCursorValues) / sizeof(kCursorValues[0])};

// Searches by value and takes the first match. For colours, 0x0000FF gives clRed, while 0x123456
// has no entry and falls through to the integer form, so no value is lost for want of a name.
TRVPValue RVNamedIntValue(int64_t aValue, const TRVNames& aNames) {
  for (size_t i = 0; i < aNames.ValueCount; ++i)
    if (aNames.Values[i].Value == aValue) return TRVPValue::MakeIdent(aNames.Values[i].Name);
  return TRVPValue::MakeInt(aValue);
}

// Counterpart of RVNamedIntValue that accepts both of its forms.
bool RVReadNamedInt(const TRVPValue& aValue, const TRVNames& aNames, int64_t& aOut) {
  // An integer is taken as it stands, without checking that the table lists it; this is what lets
  // unnamed colours, charsets and cursors be read back.
  if (aValue.GetInt(aOut)) return true;
  if (aValue.Type != vaIdent) return false;
  // Names must match exactly, including case. An unknown identifier ends in false, so the caller
  // can tell it from a real value such as 0.
  for (size_t i = 0; i < aNames.ValueCount; ++i)
    if (aValue.Bytes == aNames.Values[i].Name) {
      aOut = aNames.Values[i].Value;
      return true;
    }
  return false;
}

TRVPValue RVEnumValue(int64_t aOrdinal, const TRVNames& aNames) {
  // The sign is tested before the cast, since a negative ordinal turned into size_t would become a
  // huge index. With the alignment names, 2 gives rvaCenter, while 7 lies past the four names and
  // is written as the integer 7.
  if (aOrdinal >= 0 && size_t(aOrdinal) < aNames.Count) return TRVPValue::MakeIdent(aNames.Names[aOrdinal]);
  return TRVPValue::MakeInt(aOrdinal);
}

bool RVReadEnum(const TRVPValue& aValue, const TRVNames& aNames, int64_t& aOut) {
  // The enumerations in RVStyle.h are stored in a uint8_t, so an integer must fit 0 to 255. It
  // need not have a name: 7 is accepted for an alignment, and RVEnumValue writes it as 7 again. On
  // a false result aOut may already hold the refused number, so it must be used only after true.
  if (aValue.GetInt(aOut)) return aOut >= 0 && aOut < 256;
  if (aValue.Type != vaIdent) return false;
  for (size_t i = 0; i < aNames.Count; ++i)
    if (aValue.Bytes == aNames.Names[i]) {
      aOut = int64_t(i);
      return true;
    }
  return false;
}

// Bit i stands for the name at position i, and names come out in ascending bit order. With the
// font style names, 5 (binary 101) becomes fsBold and fsUnderline; 0 becomes an empty set.
TRVPValue RVSetValue(uint64_t aBits, const TRVNames& aNames) {
  std::vector<std::string> names;
  // The limit of 64 keeps the shift within the width of aBits, since shifting a 64-bit value by 64
  // or more is undefined. The shift binds tighter than the mask, so this tests bit i alone.
  for (size_t i = 0; i < aNames.Count && i < 64; ++i)
    if (aBits >> i & 1) names.push_back(aNames.Names[i]);
  return TRVPValue::MakeSet(std::move(names));
}

// All or nothing: one member without a name in the table refuses the whole set. The bits are
// gathered in a local first, so aOut keeps its old value on failure.
bool RVReadSet(const TRVPValue& aValue, const TRVNames& aNames, uint64_t& aOut) {
  if (aValue.Type != vaSet) return false;
  uint64_t bits = 0;
  for (const std::string& member : aValue.Names) {
    size_t i = 0;
    while (i < aNames.Count && member != aNames.Names[i]) ++i;
    // Reaching Count means the search found no match. A position of 64 or more could not be held
    // in the result, and the shift below would be undefined for it.
    if (i == aNames.Count || i >= 64) return false;
    // Or-ing makes a repeated member harmless and the order of members irrelevant: fsUnderline
    // followed by fsBold gives 4 | 1 = 5.
    bits |= uint64_t(1) << i;
  }
  aOut = bits;
  return true;
}

// ---- enumeration and set member names ----

static const char* const kFontStyleNames[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
// In this and the other name arrays the position of a name is its ordinal, or its bit number in a
// set, so the order must match the enumerations in RVStyle.h. Inserting or moving a name would
// silently change the meaning of stored ordinals and of values in memory; new names belong at the
// end, together with the enumeration.
static const char* const kHoverEffectNames[] = {"rvheUnderline"};
static const char* const kStyleExNames[] = {"rvfsOverline", "rvfsAllCaps"};
static const char* const kProtectNames[] = {
    "rvprStyleProtect", "rvprStyleSplitProtect", "rvprModifyProtect", "rvprDeleteProtect",
    "rvprConcateProtect", "rvprRVFInsertProtect", "rvprDoNotAutoSwitch", "rvprParaStartProtect",
    "rvprSticking", "rvprSticking2", "rvprSticking3", "rvprStickToTop", "rvprStickToBottom"};
static const char* const kTextOptionNames[] = {"rvteoHTMLCode", "rvteoRTFCode", "rvteoDocXCode",
                                               "rvteoHidden", "rvteoDocXInRunCode"};
static const char* const kBiDiNames[] = {"rvbdUnspecified", "rvbdLeftToRight", "rvbdRightToLeft"};
static const char* const kSubSuperNames[] = {"rvsssNormal", "rvsssSubscript", "rvsssSuperScript"};
static const char* const kUnderlineNames[] = {
    "rvutNormal", "rvutThick", "rvutDouble", "rvutDotted", "rvutThickDotted", "rvutDashed",
    "rvutThickDashed", "rvutLongDashed", "rvutThickLongDashed", "rvutDashDotted",
    "rvutThickDashDotted", "rvutDashDotDotted", "rvutThickDashDotDotted"};
// No enumeration backs these bits; ModifiedProperties is a set over uint8_t and this array alone
// gives its bits their names. There are 34 names, the last being bit 33, so the set does not fit a
// 32-bit integer.
static const char* const kFontInfoPropNames[] = {
    "rvfiFontName", "rvfiSize", "rvfiCharset", "rvfiUnicode", "rvfiBold", "rvfiItalic",
    "rvfiUnderline", "rvfiStrikeout", "rvfiOverline", "rvfiAllCaps", "rvfiSubSuperScriptType",
    "rvfiVShift", "rvfiColor", "rvfiBackColor", "rvfiJump", "rvfiHoverBackColor",
    "rvfiHoverColor", "rvfiHoverUnderline", "rvfiJumpCursor", "rvfiNextStyleNo",
    "rvfiProtection", "rvfiCharScale", "rvfiBaseStyleNo", "rvfiBiDiMode", "rvfiCharSpacing",
    "rvfiHTMLCode", "rvfiRTFCode", "rvfiDocXCode", "rvfiDocXInRunCode", "rvfiHidden",
    "rvfiUnderlineType", "rvfiUnderlineColor", "rvfiHoverUnderlineColor", "rvfiCustom"};
static const char* const kAlignmentNames[] = {"rvaLeft", "rvaRight", "rvaCenter", "rvaJustify"};
static const char* const kLineSpacingNames[] = {"rvlsPercent", "rvlsSpaceBetween",
                                                "rvlsLineHeightAtLeast", "rvlsLineHeightExact"};
static const char* const kBorderStyleNames[] = {"rvbNone", "rvbSingle", "rvbDouble",
                                                "rvbTriple", "rvbThickInside", "rvbThickOutside"};
static const char* const kParaOptionNames[] = {
    "rvpaoNoWrap", "rvpaoReadOnly", "rvpaoStyleProtect", "rvpaoDoNotWantReturns",
    "rvpaoKeepLinesTogether", "rvpaoKeepWithNext", "rvpaoWidowOrphanControl"};
// Names the bits of ModifiedProperties1, with the sides in the order left, top, right, bottom.
// That differs from the property table of TParaInfo, which goes left, right, top, bottom, so the
// two must not be aligned with each other.
static const char* const kParaProp1Names[] = {
    "rvpiFirstIndent", "rvpiLeftIndent", "rvpiRightIndent", "rvpiSpaceBefore",
    "rvpiSpaceAfter", "rvpiAlignment", "rvpiNextParaNo", "rvpiDefStyleNo", "rvpiLineSpacing",
    "rvpiLineSpacingType", "rvpiBackground_Color", "rvpiBackground_BO_Left",
    "rvpiBackground_BO_Top", "rvpiBackground_BO_Right", "rvpiBackground_BO_Bottom",
    "rvpiBorder_Color", "rvpiBorder_Style", "rvpiBorder_Width", "rvpiBorder_InternalWidth",
    "rvpiBorder_BO_Left", "rvpiBorder_BO_Top", "rvpiBorder_BO_Right", "rvpiBorder_BO_Bottom",
    "rvpiBorder_Vis_Left", "rvpiBorder_Vis_Top", "rvpiBorder_Vis_Right",
    "rvpiBorder_Vis_Bottom"};
// Names the bits of ModifiedProperties2, a separate set that counts from bit 0 again: rvpiNoWrap
// is bit 0 here, just as rvpiFirstIndent is bit 0 of the first set.
static const char* const kParaProp2Names[] = {
    "rvpiNoWrap", "rvpiReadOnly", "rvpiStyleProtect", "rvpiDoNotWantReturns",
    "rvpiKeepLinesTogether", "rvpiKeepWithNext", "rvpiTabs", "rvpiBiDiMode",
    "rvpiOutlineLevel", "rvpiWidowOrphanControl", "rvpiCustom"};
static const char* const kTabAlignNames[] = {"rvtaLeft", "rvtaRight", "rvtaCenter"};
static const char* const kListTypeNames[] = {
    "rvlstBullet", "rvlstPicture", "rvlstImageList", "rvlstDecimal", "rvlstLowerAlpha",
    "rvlstUpperAlpha", "rvlstLowerRoman", "rvlstUpperRoman", "rvlstImageListCounter",
    "rvlstUnicodeBullet"};
static const char* const kMarkerAlignNames[] = {"rvmaLeft", "rvmaRight", "rvmaCenter"};
// The default option value 3 in the level table is bits 0 and 1 of this list, rvloContinuous and
// rvloLevelReset, and matches the initializer of TRVListLevel::Options.
static const char* const kListLevelOptionNames[] = {"rvloContinuous", "rvloLevelReset",
                                                    "rvloLegalStyleNumbering"};

// RVReadEnum lets through alignments up to 255, so values past the four names can occur and must
// not be used as an index. The underlying type is unsigned, so no test for negative values is
// needed.
const char* RVAlignmentName(TRVAlignment aAlignment) {
  return aAlignment < 4 ? kAlignmentNames[aAlignment] : "?";
}

// ---- property tables, in stream order ----

#define T TFontInfo
// In rows whose flag is false, the default must equal the member initializer in RVStyle.h. A
// property that is absent from a stream leaves the initializer in place, so if the two drifted
// apart, a value left out on writing would come back as a different one. The same holds for the
// other property tables.
static const TRVPropDesc<T> kFontInfoProps[] = {
    RV_FIELD_INT(T, "BaseStyleNo", BaseStyleNo, pkInt, -1, false, TRVNames{}),
    RV_FIELD_STR(T, "StyleName", StyleName, pkString, true),
    RV_FIELD_INT(T, "Standard", Standard, pkBool, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "StyleTemplateId", StyleTemplateId, pkInt, -1, false, TRVNames{}),
    RV_FIELD_INT(T, "Charset", Charset, pkInt, 1, false, kRVCharsetNames),
    RV_FIELD_STR(T, "FontName", FontName, pkString, true),
    RV_FIELD_INT(T, "Size", Size, pkInt, 10, false, TRVNames{}),
    RV_FIELD_SET(T, "Style", Style, 0, RV_NAMES(kFontStyleNames)),
    RV_FIELD_INT(T, "VShift", VShift, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "Color", Color, pkInt, clWindowText, false, kRVColorNames),
    RV_FIELD_INT(T, "BackColor", BackColor, pkInt, clNone, false, kRVColorNames),
    RV_FIELD_INT(T, "HoverBackColor", HoverBackColor, pkInt, clNone, false, kRVColorNames),
    RV_FIELD_INT(T, "HoverColor", HoverColor, pkInt, clNone, false, kRVColorNames),
    RV_FIELD_SET(T, "HoverEffects", HoverEffects, 0, RV_NAMES(kHoverEffectNames)),
    RV_FIELD_SET(T, "StyleEx", StyleEx, 0, RV_NAMES(kStyleExNames)),
    RV_FIELD_INT(T, "Jump", Jump, pkBool, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "JumpCursor", JumpCursor, pkInt, 101, false, kRVCursorNames),
    RV_FIELD_INT(T, "CharScale", CharScale, pkInt, 100, false, TRVNames{}),
    RV_FIELD_INT(T, "CharSpacing", CharSpacing, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "BiDiMode", BiDiMode, pkEnum, 0, false, RV_NAMES(kBiDiNames)),
    RV_FIELD_INT(T, "SubSuperScriptType", SubSuperScriptType, pkEnum, 0, false, RV_NAMES(kSubSuperNames)),
    RV_FIELD_SET(T, "Protection", Protection, 0, RV_NAMES(kProtectNames)),
    RV_FIELD_SET(T, "Options", Options, 0, RV_NAMES(kTextOptionNames)),
    RV_FIELD_INT(T, "UnderlineType", UnderlineType, pkEnum, 0, false, RV_NAMES(kUnderlineNames)),
    RV_FIELD_INT(T, "UnderlineColor", UnderlineColor, pkInt, clNone, false, kRVColorNames),
    RV_FIELD_INT(T, "HoverUnderlineColor", HoverUnderlineColor, pkInt, clNone, false, kRVColorNames),
    RV_FIELD_INT(T, "NextStyleNo", NextStyleNo, pkInt, -1, false, TRVNames{}),
    RV_FIELD_INT(T, "Unicode", Unicode, pkBool, 0, true, TRVNames{}),
    RV_FIELD_SET(T, "ModifiedProperties", ModifiedProperties, 0, RV_NAMES(kFontInfoPropNames)),
};
#undef T

// T is a macro only around each table and is undefined again afterwards, because the templates
// below use T as a parameter name. The tab table has to come before the paragraph table, whose
// Tabs row refers to it.
#define T TRVTabInfo
static const TRVPropDesc<T> kTabProps[] = {
    RV_FIELD_INT(T, "Align", Align, pkEnum, 0, false, RV_NAMES(kTabAlignNames)),
    RV_FIELD_INT(T, "Position", Position, pkInt, 0, true, TRVNames{}),
    RV_FIELD_STR(T, "Leader", Leader, pkString, true),
};
#undef T

// Yields one object's properties as a list: first those described by the table, then the ones kept
// in Extra.
template <class T, size_t N>
static std::vector<TRVPProperty> ToProps(const T& aObject, const TRVPropDesc<T> (&aDescs)[N]) {
  std::vector<TRVPProperty> props;
  RVWriteProps(aObject, aDescs, "", props);
  // Extras go after all known properties, in the order they were read. A property that stood
  // between known ones in the source stream therefore moves to the end when written back.
  props.insert(props.end(), aObject.Extra.begin(), aObject.Extra.end());
  return props;
}

// Builds an object from its property list. It starts from a default-constructed T, so whatever the
// list does not mention keeps its initializer.
template <class T, size_t N>
static T FromProps(const std::vector<TRVPProperty>& aProps, const TRVPropDesc<T> (&aDescs)[N]) {
  T obj;
  for (const TRVPProperty& p : aProps)
    if (!RVReadProp(obj, aDescs, "", p)) obj.Extra.push_back(p);
  return obj;
}

// Wraps each object's property list as one collection item, in vector order. That order matters
// because styles refer to each other by number. An empty vector still gives a value of type
// vaCollection, with no items.
template <class T, size_t N>
static TRVPValue CollectionValue(const std::vector<T>& aItems, const TRVPropDesc<T> (&aDescs)[N]) {
  TRVPValue v;
  v.Type = vaCollection;
  for (const T& item : aItems) v.Items.push_back(ToProps(item, aDescs));
  return v;
}

// Replaces the content of aOut; it does not append. Tabs inside a paragraph style and levels
// inside a list style are read through here too, each with its own table.
template <class T, size_t N>
static bool ReadCollection(const TRVPValue& aValue, const TRVPropDesc<T> (&aDescs)[N], std::vector<T>& aOut) {
  if (aValue.Type != vaCollection) return false;
  // Items are collected apart and moved over only once all of them are built, so an exception on
  // the way leaves aOut as it was.
  std::vector<T> items;
  for (const auto& props : aValue.Items) items.push_back(FromProps(props, aDescs));
  aOut = std::move(items);
  return true;
}

#define T TParaInfo
// Dotted names such as Border.VisibleBorders.Left reach into nested structs, but in the stored
// form each is a single flat property of the paragraph. The Tabs row yields a default-constructed
// value for an empty list instead of an empty collection.
static const TRVPropDesc<T> kParaInfoProps[] = {
    RV_FIELD_INT(T, "BaseStyleNo", BaseStyleNo, pkInt, -1, false, TRVNames{}),
    RV_FIELD_STR(T, "StyleName", StyleName, pkString, true),
    RV_FIELD_INT(T, "Standard", Standard, pkBool, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "StyleTemplateId", StyleTemplateId, pkInt, -1, false, TRVNames{}),
    RV_FIELD_INT(T, "FirstIndent", FirstIndent, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "LeftIndent", LeftIndent, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "RightIndent", RightIndent, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "SpaceBefore", SpaceBefore, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "SpaceAfter", SpaceAfter, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "Alignment", Alignment, pkEnum, 0, false, RV_NAMES(kAlignmentNames)),
    RV_FIELD_INT(T, "Border.Width", Border.Width, pkInt, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "Border.InternalWidth", Border.InternalWidth, pkInt, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "Border.Color", Border.Color, pkInt, clWindowText, false, kRVColorNames),
    RV_FIELD_INT(T, "Border.Style", Border.Style, pkEnum, 0, false, RV_NAMES(kBorderStyleNames)),
    RV_FIELD_INT(T, "Border.VisibleBorders.Left", Border.VisibleBorders.Left, pkBool, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "Border.VisibleBorders.Right", Border.VisibleBorders.Right, pkBool, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "Border.VisibleBorders.Top", Border.VisibleBorders.Top, pkBool, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "Border.VisibleBorders.Bottom", Border.VisibleBorders.Bottom, pkBool, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "Border.BorderOffsets.Left", Border.BorderOffsets.Left, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "Border.BorderOffsets.Right", Border.BorderOffsets.Right, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "Border.BorderOffsets.Top", Border.BorderOffsets.Top, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "Border.BorderOffsets.Bottom", Border.BorderOffsets.Bottom, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "Background.Color", Background.Color, pkInt, clNone, false, kRVColorNames),
    RV_FIELD_INT(T, "Background.BorderOffsets.Left", Background.BorderOffsets.Left, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "Background.BorderOffsets.Right", Background.BorderOffsets.Right, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "Background.BorderOffsets.Top", Background.BorderOffsets.Top, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "Background.BorderOffsets.Bottom", Background.BorderOffsets.Bottom, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "LineSpacing", LineSpacing, pkInt, 100, false, TRVNames{}),
    RV_FIELD_INT(T, "LineSpacingType", LineSpacingType, pkEnum, 0, false, RV_NAMES(kLineSpacingNames)),
    RV_FIELD_SET(T, "Options", Options, 0, RV_NAMES(kParaOptionNames)),
    RV_FIELD_INT(T, "BiDiMode", BiDiMode, pkEnum, 0, false, RV_NAMES(kBiDiNames)),
    RV_FIELD_INT(T, "OutlineLevel", OutlineLevel, pkInt, 0, false, TRVNames{}),
    RV_FIELD_CUSTOM(
        T, "Tabs",
        [](const T& o) { return o.Tabs.empty() ? TRVPValue{} : CollectionValue(o.Tabs, kTabProps); },
        [](T& o, const TRVPValue& v) { return ReadCollection(v, kTabProps, o.Tabs); }),
    RV_FIELD_INT(T, "NextParaNo", NextParaNo, pkInt, -1, false, TRVNames{}),
    RV_FIELD_INT(T, "DefStyleNo", DefStyleNo, pkInt, -1, false, TRVNames{}),
    RV_FIELD_SET(T, "ModifiedProperties1", ModifiedProperties1, 0, RV_NAMES(kParaProp1Names)),
    RV_FIELD_SET(T, "ModifiedProperties2", ModifiedProperties2, 0, RV_NAMES(kParaProp2Names)),
};
#undef T

#define T TRVListLevel
// Like the paragraph table, this one flattens its nested struct: the marker font is stored as
// separate Font properties of the level. It must precede the list table, whose Levels row uses it.
static const TRVPropDesc<T> kListLevelProps[] = {
    RV_FIELD_INT(T, "ListType", ListType, pkEnum, 0, false, RV_NAMES(kListTypeNames)),
    RV_FIELD_INT(T, "StartFrom", StartFrom, pkInt, 1, false, TRVNames{}),
    RV_FIELD_STR(T, "ImageList", ImageList, pkIdentRef, true),
    RV_FIELD_INT(T, "ImageIndex", ImageIndex, pkInt, 0, false, TRVNames{}),
    RV_FIELD_STR(T, "FormatString", FormatString, pkString, true),
    RV_FIELD_STR(T, "FormatStringW", FormatStringW, pkString, true),
    RV_FIELD_INT(T, "LeftIndent", LeftIndent, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "FirstIndent", FirstIndent, pkInt, 10, false, TRVNames{}),
    RV_FIELD_INT(T, "MarkerIndent", MarkerIndent, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "MarkerAlignment", MarkerAlignment, pkEnum, 0, false, RV_NAMES(kMarkerAlignNames)),
    RV_FIELD_CUSTOM(
        T, "Picture.Data", [](const T& o) { return o.Picture.value_or(TRVPValue{}); },
        [](T& o, const TRVPValue& v) {
          // Anything but binary data is refused, and Picture then stays as it was.
          if (v.Type != vaBinary) return false;
          // The whole value is stored, type included and contents uninterpreted, so the getter
          // above can hand it back unchanged.
          o.Picture = v;
          return true;
        }),
    RV_FIELD_INT(T, "Font.Charset", Font.Charset, pkInt, 1, false, kRVCharsetNames),
    RV_FIELD_INT(T, "Font.Color", Font.Color, pkInt, clWindowText, false, kRVColorNames),
    RV_FIELD_INT(T, "Font.Height", Font.Height, pkInt, 0, true, TRVNames{}),
    RV_FIELD_STR(T, "Font.Name", Font.Name, pkString, true),
    RV_FIELD_SET(T, "Font.Style", Font.Style, 0, RV_NAMES(kFontStyleNames)),
    RV_FIELD_SET(T, "Options", Options, 3, RV_NAMES(kListLevelOptionNames)),
};
#undef T

#define T TRVListInfo
// Levels nests a full collection inside each list style. Unlike Tabs, its getter always returns a
// collection, so a list without levels gives an empty one.
static const TRVPropDesc<T> kListInfoProps[] = {
    RV_FIELD_INT(T, "BaseStyleNo", BaseStyleNo, pkInt, -1, false, TRVNames{}),
    RV_FIELD_STR(T, "StyleName", StyleName, pkString, true),
    RV_FIELD_INT(T, "Standard", Standard, pkBool, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "StyleTemplateId", StyleTemplateId, pkInt, -1, false, TRVNames{}),
    RV_FIELD_CUSTOM(
        T, "Levels", [](const T& o) { return CollectionValue(o.Levels, kListLevelProps); },
        [](T& o, const TRVPValue& v) { return ReadCollection(v, kListLevelProps, o.Levels); }),
    RV_FIELD_INT(T, "OneLevelPreview", OneLevelPreview, pkBool, 0, false, TRVNames{}),
};
#undef T

// ---- tables ----

template <class T, size_t N>
static std::string WriteTable(const std::vector<T>& aStyles, const TRVPropDesc<T> (&aDescs)[N]) {
  TRVPersistWriter w;
  // A table is a single collection value with nothing before or after it; ReadTable insists on
  // both. A sheet without styles still writes an empty collection, not an empty string.
  w.WriteValue(CollectionValue(aStyles, aDescs));
  return w.Take();
}

template <class T, size_t N>
static std::vector<T> ReadTable(const std::string& aBytes, const TRVPropDesc<T> (&aDescs)[N]) {
  // The emptiness test has to come first, as it guards the access to the first byte. An empty
  // string is thus an error and not a table with no styles.
  if (aBytes.empty() || uint8_t(aBytes[0]) != vaCollection)
    throw ERVFError("style table does not start with 0x0E");
  TRVPersistReader r(aBytes);
  TRVPValue v = r.ReadValue();
  // One value must use up all the bytes; leftovers mean the input is not a plain style table, so
  // it is rejected as a whole.
  if (!r.AtEnd()) r.Fail("bytes after the style table");
  std::vector<T> out;
  // The result needs no check, because the first byte has already shown that the value is a
  // collection.
  ReadCollection(v, aDescs, out);
  return out;
}

// Each style type uses the same descriptor table for writing and reading, which is what makes the
// two directions agree. A new property needs a field in the struct and a row in that table, and no
// change here.
std::string RVWriteTextStyles(const std::vector<TFontInfo>& aStyles) { return WriteTable(aStyles, kFontInfoProps); }
std::string RVWriteParaStyles(const std::vector<TParaInfo>& aStyles) { return WriteTable(aStyles, kParaInfoProps); }
std::string RVWriteListStyles(const std::vector<TRVListInfo>& aStyles) { return WriteTable(aStyles, kListInfoProps); }
std::vector<TFontInfo> RVReadTextStyles(const std::string& aBytes) { return ReadTable(aBytes, kFontInfoProps); }
std::vector<TParaInfo> RVReadParaStyles(const std::string& aBytes) { return ReadTable(aBytes, kParaInfoProps); }
std::vector<TRVListInfo> RVReadListStyles(const std::string& aBytes) { return ReadTable(aBytes, kListInfoProps); }

// Gives the bare property list of one style, Extra included, without the collection around it. The
// result is not input for RVReadTextStyles.
std::vector<TRVPProperty> RVFontInfoToProperties(const TFontInfo& aStyle) { return ToProps(aStyle, kFontInfoProps); }
std::vector<TRVPProperty> RVParaInfoToProperties(const TParaInfo& aStyle) { return ToProps(aStyle, kParaInfoProps); }

TRVStyle TRVStyle::EditorDefault() {
  TRVStyle s;
  TFontInfo normal;
  normal.StyleName = u"Normal text";
  normal.FontName = u"Arial";
  normal.Unicode = true;
  // The position in the vector is the style's number: this text style is 0, and the paragraph
  // styles below become 0 and 1 in the order they are pushed. ListStyles stays empty, so looking
  // up a list style in this sheet gives -1.
  s.TextStyles.push_back(normal);
  TParaInfo para;
  para.StyleName = u"Paragraph Style";
  s.ParaStyles.push_back(para);
  TParaInfo centered;
  centered.StyleName = u"Centered";
  centered.Alignment = rvaCenter;
  s.ParaStyles.push_back(centered);
  return s;
}

// Compares names exactly, including case, from the front, so the lowest index wins among
// duplicates. An empty name finds the first unnamed style.
template <class T>
static int IndexOfName(const std::vector<T>& aStyles, const std::u16string& aName) {
  for (size_t i = 0; i < aStyles.size(); ++i)
    if (aStyles[i].StyleName == aName) return int(i);
  return -1;
}

int TRVStyle::IndexOfTextStyle(const std::u16string& aName) const { return IndexOfName(TextStyles, aName); }
int TRVStyle::IndexOfParaStyle(const std::u16string& aName) const { return IndexOfName(ParaStyles, aName); }
int TRVStyle::IndexOfListStyle(const std::u16string& aName) const { return IndexOfName(ListStyles, aName); }

// Works on its by-value copy, so the caller's style is unchanged. Two Arial styles of size 10 that
// differ only in name and NextStyleNo become equal; sizes 10 and 12 stay different.
// StyleTemplateId, ModifiedProperties and Extra are not reset, so a difference there still counts.
TFontInfo RVComparableStyle(TFontInfo aStyle) {
  aStyle.StyleName.clear();
  aStyle.Standard = true;
  // The reset values are the struct's own initializers, so a style differing from a default one
  // only in these fields reduces to exactly that default.
  aStyle.BaseStyleNo = aStyle.NextStyleNo = -1;
  return aStyle;
}

TParaInfo RVComparableStyle(TParaInfo aStyle) {
  aStyle.StyleName.clear();
  aStyle.Standard = true;
  // A paragraph style has one more link than a text style, DefStyleNo, and it is reset too. Tabs,
  // borders and background remain and are compared in full.
  aStyle.BaseStyleNo = aStyle.NextParaNo = aStyle.DefStyleNo = -1;
  return aStyle;
}

// List styles carry only one link to clear, BaseStyleNo. The levels stay and are compared in
// order, each with its marker font, format strings and stored picture, so two lists with the same
// levels in a different order do not match.
TRVListInfo RVComparableStyle(TRVListInfo aStyle) {
  aStyle.StyleName.clear();
  aStyle.Standard = true;
  aStyle.BaseStyleNo = -1;
  return aStyle;
}
