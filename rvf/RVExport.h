// RVExport: the text of a document, and export to plain text and HTML.
//
// RVGetPlainText walks the document in order: text items, tabs and, for
// tables, every cell's content (by row, then column), with aBreak between
// paragraphs, line breaks and cells. Search and the text export use it.
//
// The HTML export escapes all document text, writes hyperlinks only for
// targets of harmless schemes (http, https, ftp, mailto, news, file, or
// none), and writes every picture as a file "img<N>.<ext>" in the folder of
// the HTML file — names the exporter makes up, so nothing stored in the
// document decides where a file goes. File names stored in the document are
// never opened.
//
// Thread safety: reentrant; the export functions write only the files
// they name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RVDocument.h"

std::u16string RVGetPlainText(const TRVDocument& aDoc, const std::u16string& aBreak = u"\n");

struct TRVHTMLOptions {
  bool UseStyleSheet = true;  // CSS classes; false: <font>, <b>, <i> and align attributes
  std::u16string Title;
  std::string ImagePrefix = "img";
};

struct TRVHTMLResult {
  std::string HTML;  // UTF-8
  std::vector<std::pair<std::string, std::string>> Files;  // file name, bytes
};

// The page and the picture files it refers to, in memory.
TRVHTMLResult RVMakeHTML(const TRVDocument& aDoc, const TRVHTMLOptions& aOptions = {});

// Writes aHTMLFile and its pictures beside it; returns the files written.
// Throws std::runtime_error when a file cannot be written.
std::vector<std::filesystem::path> RVExportHTML(const TRVDocument& aDoc, const std::filesystem::path& aHTMLFile,
                                                const TRVHTMLOptions& aOptions = {});
// Writes the plain text as UTF-8 with LF line ends.
void RVExportText(const TRVDocument& aDoc, const std::filesystem::path& aFile);

// The text files of "Export Item...": ANSI is Windows-1252 (a character it
// has no byte for becomes '?'), Unicode is UTF-16LE after the byte-order
// mark FF FE; both end lines with CR LF, as the desktop's editors expect.
enum TRVTextEncoding : uint8_t { teUTF8, teANSI, teUnicode };
std::string RVMakeTextFile(const TRVDocument& aDoc, TRVTextEncoding aEncoding);
void RVExportText(const TRVDocument& aDoc, const std::filesystem::path& aFile, TRVTextEncoding aEncoding);

// "Export Item...": one of the formats the user picks, written to aFile
// (HTML with its pictures beside it). Returns the files written; throws
// std::runtime_error when one cannot be written.
enum TRVExportFormat : uint8_t { efRichText, efANSIText, efUnicodeText, efHTMLStyleSheet, efHTMLPlain };
std::vector<std::filesystem::path> RVExportItem(const TRVDocument& aDoc, const std::filesystem::path& aFile,
                                                TRVExportFormat aFormat, const std::u16string& aTitle = u"");
// The file-dialog filters of the formats, in their order, and the extension
// each writes ("rtf", "txt", "txt", "html", "html").
const char* RVExportFilter(TRVExportFormat aFormat);
const char* RVExportExtension(TRVExportFormat aFormat);

// Shared by the exporters.

// The colour a TColor shows, system colours as the default light scheme
// shows them; false for "no colour" and values that name no colour.
bool RVColorToRGB(TColor aColor, uint8_t& aRed, uint8_t& aGreen, uint8_t& aBlue);

// The file extension of a picture's bytes ("png", "jpg", "gif", "bmp",
// "ico", "emf", "wmf", "tif"; "bin" when the bytes show no known form).
std::string RVPictureExtension(const std::string& aClassName, const std::string& aBytes);

struct TRVListMarkerText {
  std::u16string Text;  // the marker's text; empty for a plain bullet
  bool Bullet = false;  // an unnumbered marker
};
// Numbers list markers in document order: a level starts at its first
// marker (or at a marker that resets it) and starts again after a marker of
// a higher level. Markers naming a list style that does not exist are
// plain bullets, levels out of range are clamped.
class TRVListNumbering {
public:
  TRVListMarkerText Next(const TRVStyle& aStyle, const TRVItem& aMarker);

private:
  std::map<int32_t, std::vector<std::optional<int32_t>>> FCounters;
};

// Whether a hyperlink target may be written into an exported page.
bool RVIsSafeLink(const std::u16string& aTarget);
