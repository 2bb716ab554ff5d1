// RVStyle: the style sheet of a document — text styles (TFontInfo),
// paragraph styles (TParaInfo) and list styles (TRVListInfo) — and their
// stored form, a collection stream whose first byte is 0x0E.
//
// Every published property of the stored classes is a field here with the
// default that decides whether it is written. Properties a stream carries
// that these classes do not know are kept in each item's Extra list and
// written back. Reading a table either replaces the whole table or throws
// ERVFError and leaves the target untouched.
//
// Thread safety: plain values; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "RVPersist.h"

using TColor = int32_t;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
constexpr TColor clWindowText = TColor(0xFF000008);
constexpr TColor clWindow = TColor(0xFF000005);
constexpr TColor clBtnFace = TColor(0xFF00000F);
constexpr TColor clBtnHighlight = TColor(0xFF000014);
constexpr TColor clBtnShadow = TColor(0xFF000010);

// A set of enumeration members: bit i is the member of ordinal i.
template <class E>
struct TRVSet {
  uint64_t Bits = 0;
  constexpr TRVSet() = default;
  constexpr explicit TRVSet(uint64_t aBits) : Bits(aBits) {}
  bool Has(E aMember) const { return Bits >> unsigned(aMember) & 1; }
  TRVSet& Include(E aMember) { Bits |= uint64_t(1) << unsigned(aMember); return *this; }
  TRVSet& Exclude(E aMember) { Bits &= ~(uint64_t(1) << unsigned(aMember)); return *this; }
  bool Empty() const { return Bits == 0; }
  bool operator==(const TRVSet&) const = default;
};

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TRVSet<TFontStyle>;
enum TRVHoverEffect : uint8_t { rvheUnderline };
enum TRVFontStyleEx : uint8_t { rvfsOverline, rvfsAllCaps };
enum TRVProtectOption : uint8_t {
  rvprStyleProtect, rvprStyleSplitProtect, rvprModifyProtect, rvprDeleteProtect,
  rvprConcateProtect, rvprRVFInsertProtect, rvprDoNotAutoSwitch, rvprParaStartProtect,
  rvprSticking, rvprSticking2, rvprSticking3, rvprStickToTop, rvprStickToBottom
};
enum TRVTextOption : uint8_t { rvteoHTMLCode, rvteoRTFCode, rvteoDocXCode, rvteoHidden, rvteoDocXInRunCode };
enum TRVBiDiMode : uint8_t { rvbdUnspecified, rvbdLeftToRight, rvbdRightToLeft };
enum TRVSubSuperScriptType : uint8_t { rvsssNormal, rvsssSubscript, rvsssSuperScript };
enum TRVUnderlineType : uint8_t {
  rvutNormal, rvutThick, rvutDouble, rvutDotted, rvutThickDotted, rvutDashed,
  rvutThickDashed, rvutLongDashed, rvutThickLongDashed, rvutDashDotted,
  rvutThickDashDotted, rvutDashDotDotted, rvutThickDashDotDotted
};

struct TFontInfo {
  int32_t BaseStyleNo = -1;
  std::u16string StyleName;
  bool Standard = true;
  int32_t StyleTemplateId = -1;
  int32_t Charset = 1;  // DEFAULT_CHARSET
  std::u16string FontName = u"Arial";
  int32_t Size = 10;
  TFontStyles Style;
  int32_t VShift = 0;
  TColor Color = clWindowText;
  TColor BackColor = clNone;
  TColor HoverBackColor = clNone;
  TColor HoverColor = clNone;
  TRVSet<TRVHoverEffect> HoverEffects;
  TRVSet<TRVFontStyleEx> StyleEx;
  bool Jump = false;
  int32_t JumpCursor = 101;
  int32_t CharScale = 100;
  int32_t CharSpacing = 0;
  TRVBiDiMode BiDiMode = rvbdUnspecified;
  TRVSubSuperScriptType SubSuperScriptType = rvsssNormal;
  TRVSet<TRVProtectOption> Protection;
  TRVSet<TRVTextOption> Options;
  TRVUnderlineType UnderlineType = rvutNormal;
  TColor UnderlineColor = clNone;
  TColor HoverUnderlineColor = clNone;
  int32_t NextStyleNo = -1;
  bool Unicode = true;
  TRVSet<uint8_t> ModifiedProperties;
  std::vector<TRVPProperty> Extra;
  bool operator==(const TFontInfo&) const = default;
};

enum TRVAlignment : uint8_t { rvaLeft, rvaRight, rvaCenter, rvaJustify };
enum TRVLineSpacingType : uint8_t {
  rvlsPercent, rvlsSpaceBetween, rvlsLineHeightAtLeast, rvlsLineHeightExact
};
enum TRVBorderStyle : uint8_t { rvbNone, rvbSingle, rvbDouble, rvbTriple, rvbThickInside, rvbThickOutside };
enum TRVParaOption : uint8_t {
  rvpaoNoWrap, rvpaoReadOnly, rvpaoStyleProtect, rvpaoDoNotWantReturns,
  rvpaoKeepLinesTogether, rvpaoKeepWithNext, rvpaoWidowOrphanControl
};
enum TRVTabAlign : uint8_t { rvtaLeft, rvtaRight, rvtaCenter };

struct TRVBooleanRect {
  bool Left = true, Right = true, Top = true, Bottom = true;
  bool operator==(const TRVBooleanRect&) const = default;
};
struct TRVRect {
  int32_t Left = 0, Right = 0, Top = 0, Bottom = 0;
  bool operator==(const TRVRect&) const = default;
};
struct TRVBorder {
  int32_t Width = 1;
  int32_t InternalWidth = 1;
  TColor Color = clWindowText;
  TRVBorderStyle Style = rvbNone;
  TRVBooleanRect VisibleBorders;
  TRVRect BorderOffsets;
  bool operator==(const TRVBorder&) const = default;
};
struct TRVBackgroundRect {
  TColor Color = clNone;
  TRVRect BorderOffsets;
  bool operator==(const TRVBackgroundRect&) const = default;
};
struct TRVTabInfo {
  TRVTabAlign Align = rvtaLeft;
  int32_t Position = 0;
  std::u16string Leader;
  std::vector<TRVPProperty> Extra;
  bool operator==(const TRVTabInfo&) const = default;
};

struct TParaInfo {
  int32_t BaseStyleNo = -1;
  std::u16string StyleName;
  bool Standard = true;
  int32_t StyleTemplateId = -1;
  int32_t FirstIndent = 0;
  int32_t LeftIndent = 0;
  int32_t RightIndent = 0;
  int32_t SpaceBefore = 0;
  int32_t SpaceAfter = 0;
  TRVAlignment Alignment = rvaLeft;
  TRVBorder Border;
  TRVBackgroundRect Background;
  int32_t LineSpacing = 100;
  TRVLineSpacingType LineSpacingType = rvlsPercent;
  TRVSet<TRVParaOption> Options;
  TRVBiDiMode BiDiMode = rvbdUnspecified;
  int32_t OutlineLevel = 0;
  std::vector<TRVTabInfo> Tabs;
  int32_t NextParaNo = -1;
  int32_t DefStyleNo = -1;
  TRVSet<uint8_t> ModifiedProperties1;
  TRVSet<uint8_t> ModifiedProperties2;
  std::vector<TRVPProperty> Extra;
  bool operator==(const TParaInfo&) const = default;
};

enum TRVListType : uint8_t {
  rvlstBullet, rvlstPicture, rvlstImageList, rvlstDecimal, rvlstLowerAlpha,
  rvlstUpperAlpha, rvlstLowerRoman, rvlstUpperRoman, rvlstImageListCounter,
  rvlstUnicodeBullet
};
enum TRVMarkerAlignment : uint8_t { rvmaLeft, rvmaRight, rvmaCenter };
enum TRVListLevelOption : uint8_t { rvloContinuous, rvloLevelReset, rvloLegalStyleNumbering };

struct TRVFont {
  int32_t Charset = 1;
  TColor Color = clWindowText;
  int32_t Height = -11;
  std::u16string Name = u"Arial";
  TFontStyles Style;
  bool operator==(const TRVFont&) const = default;
};

struct TRVListLevel {
  TRVListType ListType = rvlstBullet;
  int32_t StartFrom = 1;
  std::u16string ImageList;  // name of an image-list component, empty = nil
  int32_t ImageIndex = 0;
  std::u16string FormatString;
  std::u16string FormatStringW;
  int32_t LeftIndent = 0;
  int32_t FirstIndent = 10;
  int32_t MarkerIndent = 0;
  TRVMarkerAlignment MarkerAlignment = rvmaLeft;
  // The marker picture of rvlstPicture levels: the picture's defined
  // property "Picture.Data" (vaBinary) as stored; unset when there is none.
  std::optional<TRVPValue> Picture;
  TRVFont Font;
  TRVSet<TRVListLevelOption> Options{3};  // rvloContinuous, rvloLevelReset
  std::vector<TRVPProperty> Extra;
  bool operator==(const TRVListLevel&) const = default;
};

struct TRVListInfo {
  int32_t BaseStyleNo = -1;
  std::u16string StyleName;
  bool Standard = true;
  int32_t StyleTemplateId = -1;
  std::vector<TRVListLevel> Levels;
  bool OneLevelPreview = false;
  std::vector<TRVPProperty> Extra;
  bool operator==(const TRVListInfo&) const = default;
};

struct TRVStyle {
  std::vector<TFontInfo> TextStyles;
  std::vector<TParaInfo> ParaStyles;
  std::vector<TRVListInfo> ListStyles;
  bool operator==(const TRVStyle&) const = default;

  // The notes editor's starting sheet: "Normal text" (Arial, Unicode);
  // "Paragraph Style" and "Centered" (centred).
  static TRVStyle EditorDefault();
  // First style of that name, or -1.
  int IndexOfTextStyle(const std::u16string& aName) const;
  int IndexOfParaStyle(const std::u16string& aName) const;
  int IndexOfListStyle(const std::u16string& aName) const;
};

// The stored collection of a table (first byte 0x0E) and back.
std::string RVWriteTextStyles(const std::vector<TFontInfo>& aStyles);
std::string RVWriteParaStyles(const std::vector<TParaInfo>& aStyles);
std::string RVWriteListStyles(const std::vector<TRVListInfo>& aStyles);
std::vector<TFontInfo> RVReadTextStyles(const std::string& aBytes);
std::vector<TParaInfo> RVReadParaStyles(const std::string& aBytes);
std::vector<TRVListInfo> RVReadListStyles(const std::string& aBytes);

// Property lists of single items, for callers that need the stored form.
std::vector<TRVPProperty> RVFontInfoToProperties(const TFontInfo& aStyle);
std::vector<TRVPProperty> RVParaInfoToProperties(const TParaInfo& aStyle);

// A style reduced to how it looks: without its name, the standard flag and
// the numbers that point at other styles of the same sheet. Two styles
// look the same when these are equal; inserting RVF and the editor's
// formatting reuse a style by this test.
TFontInfo RVComparableStyle(TFontInfo aStyle);
TParaInfo RVComparableStyle(TParaInfo aStyle);
TRVListInfo RVComparableStyle(TRVListInfo aStyle);

// Identifier tables used when dumping documents.
const char* RVAlignmentName(TRVAlignment aAlignment);
