// RVFile: reading and writing RVF documents, binary and text modes.
//
// An RVF stream is a sequence of records; each starts with a header line
// ("StyleNo DataCount ParaNo ItemOptions ReadMode Tag tail...") followed by
// DataCount units: text lines ended by CR LF, binary blocks (32-bit length
// and bytes) or, for Unicode text of a binary stream, UTF-16LE lines ended
// by U+2029. Strings in lines are UTF-8 with CR and LF replaced by the
// bytes 0x01 and 0x02; tags are double-quoted with inner quotes doubled.
//
// RVFLoad reads a whole document. Everything in the stream is untrusted:
// counts and lengths are checked against the bytes that remain, table grids
// and cell nesting are bounded, and nothing named in the document (such as
// a picture's or cell's file name) is ever opened. On failure it throws
// ERVFError ("Invalid RVF format") and leaves the target document as it was.
//
// RVFSave writes a document with the given options. Writing what RVFLoad
// read gives the bytes it read whenever they were written by RVFSave with
// the same options (RVFLoad reports the options the stream shows).
//
// Thread safety: reentrant; no shared state.
#pragma once

#include <string>
#include <vector>

#include "RVDocument.h"
#include "RVPersist.h"

struct TRVFLoadResult {
  int Version = 0;       // major * 10 + minor
  TRVFOptions Saved;     // the save options the stream shows it was written with
  bool UnknownStyles = false;    // a style number was out of range (and became 0)
  bool InvalidPictures = false;  // a picture's bytes do not match its class
  // Set before loading to get the header line and size of every top-level
  // record (for inspection tools).
  bool CollectRecords = false;
  struct TRecord {
    std::string Header;
    size_t Offset = 0, Size = 0;
  };
  std::vector<TRecord> Records;
};

void RVFLoad(const std::string& aBytes, TRVDocument& aDoc, TRVFOptions aOptions = RVFEditorOptions(),
             TRVFLoadResult* aResult = nullptr);

// How the style tables of RVF inserted into an existing document are used.
enum TRVFStyleLoadMode : uint8_t {
  slmIgnore,  // the stream's numbers refer to the target's sheet as they are
  slmMap,     // each style becomes the target's equal style, or 0 when none is equal
              // (added, as with slmMerge, when the target has no style of that kind)
  slmMerge    // as slmMap, but styles without an equal one are appended to the target
};

// Reads RVF that is to be inserted into aTarget and returns its items with
// text style numbers mapped by aTextMode and paragraph and list style
// numbers by aParaMode (styles are equal when they differ at most in name).
// aTarget's items are untouched; with slmMerge its sheet may grow. Nothing
// changes when the stream fails to load.
std::vector<TRVItem> RVFLoadForInsert(const std::string& aBytes, TRVDocument& aTarget, TRVFStyleLoadMode aTextMode,
                                      TRVFStyleLoadMode aParaMode, TRVFOptions aOptions = RVFEditorOptions());

// Throws ERVFError("...", "Cannot write RVF") only for a document that
// cannot be represented: a table whose cells do not tile its grid, a
// property name longer than a short string, an extra property or page
// parameter name that is not printable ASCII without '=', a picture class
// that is not a class name, a non-text item of a kind that has no stored
// form and no kept record.
std::string RVFSave(const TRVDocument& aDoc, TRVFOptions aOptions = RVFEditorOptions());

// A class name as pictures and components are created from: 1 to 255
// letters, digits, '_' and '.', not starting with a digit.
bool RVIsClassName(const std::string& aName);
// The picture classes a document may hold.
bool RVIsKnownPictureClass(const std::string& aClassName);
// Whether the bytes have the file form of that picture class.
bool RVPictureBytesMatchClass(const std::string& aClassName, const std::string& aBytes);

// ---- building blocks, shared by the reader, writer and tests ----

struct TRVFReadContext {
  static constexpr int kMaxDepth = 16;                    // tables inside cells
  static constexpr size_t kMaxCellsPerTable = 1 << 20;    // grid positions
  static constexpr size_t kMaxCellsPerLoad = 1 << 22;

  TRVFOptions Options;
  const TRVStyle* LStyle = nullptr;  // the sheet that style numbers refer to
  int Depth = 0;
  size_t* LCellBudget = nullptr;     // grid positions left for this load
  TRVFLoadResult* LResult = nullptr;
};

// A table stream: "TPF0", the wrapper component TRVTableSW with T (the
// table) and C (rows, columns and the cells with their spans and contents).
TRVTableItem RVReadTableStream(const std::string& aBytes, const TRVFReadContext& aContext);
std::string RVWriteTableStream(const TRVTableItem& aTable, const TRVDocument& aRoot, TRVFOptions aOptions);

// The layout block and back.
TRVLayoutInfo RVReadLayout(const std::string& aBlock);
std::string RVWriteLayout(const TRVLayoutInfo& aLayout);

// Nested documents: cell contents. Style numbers refer to aRoot's sheet.
void RVFLoadNested(const std::string& aBytes, TRVDocument& aDoc, const TRVFReadContext& aContext);
std::string RVFSaveNested(const TRVDocument& aDoc, const TRVDocument& aRoot, TRVFOptions aOptions);

// Line-string encoding: UTF-8 with CR -> 0x01 and LF -> 0x02, and back.
// U+0000, which would end the line, is left out.
std::string RVFEncodeString(const std::u16string& aText);
std::u16string RVFDecodeString(const std::string& aBytes, bool aUTF8 = true);
