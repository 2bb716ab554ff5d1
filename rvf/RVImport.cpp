#include "RVImport.h"

#include <cstring>

#include "RVCodePage.h"
#include "RVFile.h"

bool RVLooksLikeRTF(const std::string& aBytes) {
  size_t i = 0;
  while (i < aBytes.size() && (aBytes[i] == ' ' || aBytes[i] == '\t' || aBytes[i] == '\r' || aBytes[i] == '\n')) ++i;
  return aBytes.compare(i, 5, "{\\rtf") == 0;
}

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Destinations whose contents are not document text.
bool SkippedDestination(const std::string& aWord) {
  // fldinst is listed but a field's result group is not, so a hyperlink loses its instruction and
  // keeps its visible text.
  static const char* const kWords[] = {
      "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "header", "headerl",
      "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "fldinst", "themedata",
      "colorschememapping", "latentstyles", "datastore", "xmlnstbl", "listtable",
      "listoverridetable", "rsidtbl", "generator", "filetbl", "revtbl", "pgdsctbl",
      "bkmkstart", "bkmkend", "private", "userprops", "docvar", "listtext", "pntext",
      "pntxta", "pntxtb", "xe", "tc", "template", "operator", "author", "title", "subject"};
  for (const char* w : kWords)
    if (aWord == w) return true;
  return false;
}

}  // namespace

std::u16string RVRTFToPlainText(const std::string& aRTF) {
  // The stack starts with one base state, so 255 nested groups are read and the 256th is passed
  // over.
  constexpr size_t kMaxGroups = 256;
  struct TState {
    bool Skip = false;
    int UCSkip = 1;
  };
  std::vector<TState> stack{TState{}};
  std::u16string out;
  int pendingSkip = 0;  // fallback characters after \uN still to drop
  size_t deepSkipped = 0;
  auto emit = [&](char16_t c) {
    if (pendingSkip > 0) {
      --pendingSkip;
      return;
    }
    if (!stack.back().Skip) out.push_back(c);
  };
  const size_t n = aRTF.size();
  size_t i = 0;
  while (i < n) {
    const char c = aRTF[i];
    // Only braces are counted here, and the byte after a backslash is stepped over so that \{ or
    // \} does not disturb the count.
    if (deepSkipped) {
      if (c == '{') ++deepSkipped;
      else if (c == '}') --deepSkipped;
      else if (c == '\\') ++i;
      ++i;
      continue;
    }
    if (c == '{') {
      // A group starts as a copy of its parent, inheriting Skip and UCSkip; the pop at its end
      // restores the parent's values.
      if (stack.size() >= kMaxGroups) deepSkipped = 1;
      else stack.push_back(stack.back());
      pendingSkip = 0;
      ++i;
    } else if (c == '}') {
      if (stack.size() <= 1) break;
      stack.pop_back();
      pendingSkip = 0;
      ++i;
    } else if (c == '\r' || c == '\n') {
      ++i;
    } else if (c != '\\') {
      emit(RVAnsiToWide(std::string(1, c))[0]);
      ++i;
    } else if (i + 1 >= n) {
      break;
    } else if (IsLetter(aRTF[i + 1])) {
      size_t j = i + 1;
      std::string word;
      while (j < n && IsLetter(aRTF[j]) && word.size() < 32) word.push_back(aRTF[j++]);
      while (j < n && IsLetter(aRTF[j])) ++j;
      bool hasParam = false;
      long param = 0;
      bool negative = false;
      if (j < n && aRTF[j] == '-') {
        negative = true;
        ++j;
      }
      int digits = 0;
      while (j < n && aRTF[j] >= '0' && aRTF[j] <= '9') {
        // Digits past the ninth are consumed but ignored, which keeps param within a 32-bit long.
        if (digits++ < 9) param = param * 10 + (aRTF[j] - '0');
        hasParam = true;
        ++j;
      }
      if (negative) param = -param;
      if (j < n && aRTF[j] == ' ') ++j;
      i = j;
      if (word == "par" || word == "line" || word == "sect" || word == "row" || word == "page") {
        emit(u'\n');
      } else if (word == "tab" || word == "cell") {
        emit(u'\t');
      } else if (word == "emdash") emit(0x2014);
      else if (word == "endash") emit(0x2013);
      else if (word == "bullet") emit(0x2022);
      else if (word == "lquote") emit(0x2018);
      else if (word == "rquote") emit(0x2019);
      else if (word == "ldblquote") emit(0x201C);
      else if (word == "rdblquote") emit(0x201D);
      else if (word == "uc" && hasParam) stack.back().UCSkip = int(param < 0 ? 0 : param > 8 ? 8 : param);
      else if (word == "u" && hasParam) {
        const long v = param < 0 ? param + 65536 : param;
        pendingSkip = 0;
        emit(char16_t(v & 0xFFFF));
        pendingSkip = stack.back().UCSkip;
      } else if (word == "bin" && hasParam) {
        // Raw bytes follow; they are data, never text or control words.
        const size_t skip = size_t(param < 0 ? 0 : param);
        i = skip > n - i ? n : i + skip;
      } else if (SkippedDestination(word)) {
        stack.back().Skip = true;
      }
    } else {
      // A backslash before CR LF gives one line break, as the LF left over is dropped as a raw
      // line end.
      const char s = aRTF[i + 1];
      i += 2;
      if (s == '*') stack.back().Skip = true;
      else if (s == '\\' || s == '{' || s == '}') emit(char16_t(s));
      else if (s == '~') emit(0x00A0);
      else if (s == '_') emit(u'-');
      else if (s == '\r' || s == '\n') emit(u'\n');
      else if (s == '\'') {
        auto hex = [](char h) {
          return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
        };
        // \'e9 becomes byte 0xE9. Without two hex digits only the \' is dropped and what follows
        // is read as text.
        if (i + 1 < n && hex(aRTF[i]) >= 0 && hex(aRTF[i + 1]) >= 0) {
          emit(RVAnsiToWide(std::string(1, char(hex(aRTF[i]) << 4 | hex(aRTF[i + 1]))))[0]);
          i += 2;
        }
      }
    }
  }
  while (!out.empty() && out.back() == u'\n') out.pop_back();
  return out;
}

// CR LF counts as one break, so "a\r\n\nb" yields the items "a", "" and "b". Empty text yields one
// empty item, and a break at the end yields a last empty item.
void RVSetPlainText(TRVDocument& aDoc, const std::u16string& aText) {
  aDoc.Items.clear();
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < aText.size() && aText[end] != u'\r' && aText[end] != u'\n') ++end;
    TRVItem item;
    item.Text = aText.substr(start, end - start);
    if (!RVIsAnsiRepresentable(item.Text)) item.Options.Include(rvioUnicode);
    aDoc.Items.push_back(std::move(item));
    if (end >= aText.size()) break;
    start = end + (aText[end] == u'\r' && end + 1 < aText.size() && aText[end + 1] == u'\n' ? 2 : 1);
  }
}

TRVLoadSource RVLoadNoteBody(const std::string& aBytes, TRVDocument& aDoc, TRVFOptions aOptions,
                             std::string* aRVFError) {
  try {
    RVFLoad(aBytes, aDoc, aOptions);
    return lsRVF;
  } catch (const ERVFError& e) {
    if (aRVFError) *aRVFError = e.Detail();
  }
  // Built separately and moved in, so items that a failed RVFLoad may have left in aDoc do not
  // survive.
  TRVDocument doc;
  const bool rtf = RVLooksLikeRTF(aBytes);
  RVSetPlainText(doc, rtf ? RVRTFToPlainText(aBytes) : RVAnsiToWide(aBytes));
  aDoc = std::move(doc);
  return rtf ? lsRTF : lsPlainText;
}
