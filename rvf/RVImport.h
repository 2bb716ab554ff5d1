// RVImport: loading a note body the way the note field does, and the two
// fallbacks it uses.
//
// The note field first tries RVF; when that fails and the bytes look like
// RTF ("{\rtf" at the start) it takes the RTF's plain text; otherwise it
// takes the bytes as plain Windows-1252 text. Fallback documents hold one
// text item per line in text style 0 and paragraph style 0. RTF is reduced
// to its text: formatting, pictures and objects are not kept.
//
// Thread safety: reentrant; no shared state.
#pragma once

#include <string>

#include "RVDocument.h"

enum TRVLoadSource : uint8_t { lsRVF, lsRTF, lsPlainText };

// Never fails; aRVFError receives why the RVF reading failed, if it did.
TRVLoadSource RVLoadNoteBody(const std::string& aBytes, TRVDocument& aDoc,
                             TRVFOptions aOptions = RVFEditorOptions(), std::string* aRVFError = nullptr);

bool RVLooksLikeRTF(const std::string& aBytes);
// The text of an RTF document: paragraphs end with LF; \uN, \'hh (as
// Windows-1252) and the common symbol words are decoded; destinations such
// as font tables, pictures and ignorable groups are skipped. Group nesting
// is bounded, deeper groups are skipped.
std::u16string RVRTFToPlainText(const std::string& aRTF);
// Replaces aDoc's items with the lines of aText (split at CR LF, CR or LF).
void RVSetPlainText(TRVDocument& aDoc, const std::u16string& aText);
