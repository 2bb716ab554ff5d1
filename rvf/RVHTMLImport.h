// RVHTMLImport: HTML (as pasted from the clipboard) read into the RVF
// document model.
//
// What callers may rely on:
// - The result is a document of its own: its style sheet holds the text,
//   paragraph and list styles its items use, found or added once each (two
//   runs that look the same share a style). Text without a font of its own
//   is in the default proportional font; pre, code, tt, kbd and samp are in
//   the default fixed-pitch font.
// - Kept: text (entities decoded, white space collapsed as a browser does,
//   kept inside pre), bold, italic, underline, strike-out, sub- and
//   superscript, font face, size and colour, background colour, the style
//   attribute's font and colour declarations, headings, paragraphs and line
//   breaks, alignment, ordered and unordered lists (nested), tables (nested,
//   with merged cells, cell colours and borders), horizontal lines and
//   hyperlinks (the target kept as the item's tag).
// - Pictures: every img with a src becomes a picture item without data, in
//   document order; Pictures lists their locations in the same order
//   (depth first through table cells). Nothing here opens a file or the
//   network: fetching a location, if at all, is the caller's business.
// - Scripts, styles, the head and comments are dropped. Clipboard HTML that
//   marks a fragment (<!--StartFragment--> ... <!--EndFragment-->) is read
//   from that fragment only.
// - Any byte string is accepted: malformed markup is read as a browser
//   would roughly read it, invalid UTF-8 becomes U+FFFD, and nesting deeper
//   than the bounds below is flattened instead of recursing.
//
// Thread safety: reentrant; no shared state.
#pragma once

#include <string>
#include <vector>

#include "RVDocument.h"

struct TRVHTMLImportOptions {
  std::u16string ProportionalFont = u"Times New Roman";
  std::u16string FixedFont = u"Courier New";
  int32_t DefaultSize = 12;  // points; HTML's "medium"
};

struct TRVHTMLImport {
  TRVDocument Doc;
  std::vector<std::u16string> Pictures;  // src of each picture item, in document order
};

// Tables nested deeper than this are read as the text of their cells;
// elements nested deeper than kMaxElementDepth add no further formatting.
constexpr size_t kRVHTMLMaxTableDepth = 16;
// Cells beyond the last column join the cell before them; a table whose
// grid would hold more cells than kRVHTMLMaxTableCells is read as one
// paragraph per cell.
constexpr size_t kRVHTMLMaxTableColumns = 256;
constexpr size_t kRVHTMLMaxTableCells = 65536;
constexpr size_t kRVHTMLMaxElementDepth = 256;

// aHTML is UTF-8.
TRVHTMLImport RVImportHTML(const std::string& aHTML, const TRVHTMLImportOptions& aOptions = {});

// An HTML colour value (#rgb, #rrggbb, rgb(r, g, b) or one of the named
// colours) as a TColor; false when it names none.
bool RVParseHTMLColor(const std::u16string& aText, TColor& aColor);
