// RVRTF: the rich-text (RTF) export of a document, written from the model
// by our own writer.
//
// What callers may rely on:
// - The output is 7-bit ASCII RTF 1.x with code page 1252: every character
//   above 0x7F is written as \uN (N the signed 16-bit code unit, so a
//   character outside the BMP is two \u words) followed by its Windows-1252
//   byte as the fallback, or '?' when 1252 has none. Braces and
//   backslashes of the text are escaped; control characters are left out.
// - Text styles become font, size, bold, italic, underline, strike-out,
//   colour, background, sub/superscript and caps properties; paragraph
//   styles alignment, indents, spacing and line spacing (pixels at 96 DPI
//   become 15 twips each). Lists get a list table with one list per list
//   style and each marker a \listtext with the same number the HTML export
//   shows. Tables are rows of cells with their spans (merged cells), cell
//   colours and vertical alignment; tables inside cells are nested tables.
// - Hyperlinks are HYPERLINK fields, written only for the targets the HTML
//   export also writes (RVIsSafeLink); other targets leave plain text.
// - PNG and JPEG pictures are embedded as they are, Windows bitmaps as
//   device-independent bitmaps, metafiles as metafiles; a picture RTF has
//   no form for (GIF, icons, unknown bytes) is left out, its alternative
//   text written in its place. Horizontal lines become an empty paragraph
//   with a bottom border; checkpoints become bookmarks.
// - Records the program keeps verbatim (controls, notes and the like) are
//   left out; nothing stored in the document names a file that is opened.
//
// Thread safety: reentrant; no shared state.
#pragma once

#include <filesystem>
#include <string>

#include "RVDocument.h"

std::string RVMakeRTF(const TRVDocument& aDoc);

// Throws std::runtime_error when the file cannot be written.
void RVExportRTF(const TRVDocument& aDoc, const std::filesystem::path& aFile);
