// Fuzzes the RVF reader and the component-stream reader with one input.
//
// Every reader must either succeed or throw ERVFError, and every exporter
// must take whatever loads. A document that
// loads must save, load again and save to the same bytes, so that what a
// user loads can always be written back without loss; RVF inserted into a
// document must leave it savable and loadable; a component value that reads
// must write back to exactly the bytes it was read from.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RVExport.h"
#include "RVFile.h"
#include "RVImport.h"
#include "RVPersist.h"
#include "RVRTF.h"
#include "RVStyle.h"

static void CheckDocument(const std::string& aBytes, TRVFOptions aOptions) {
  TRVDocument doc;
  TRVFLoadResult result;
  try {
    RVFLoad(aBytes, doc, aOptions, &result);
  } catch (const ERVFError&) {
    return;
  }
  RVGetPlainText(doc);
  RVMakeHTML(doc);
  RVMakeTextFile(doc, teANSI);
  RVMakeTextFile(doc, teUnicode);
  // The RTF of any document is 7-bit with balanced groups.
  int depth = 0;
  bool escaped = false;
  for (const unsigned char c : RVMakeRTF(doc)) {
    if (c >= 0x80) std::abort();
    if (escaped) escaped = false;
    else if (c == '\\') escaped = true;
    else if (c == '{') ++depth;
    else if (c == '}' && --depth < 0) std::abort();
  }
  if (depth != 0) std::abort();
  TRVFOptions save = RVFEditorOptions();
  save.Bits = (save.Bits & ~(uint64_t(1) << rvfoSaveBinary)) | (result.Saved.Bits & (uint64_t(1) << rvfoSaveBinary));
  const std::string first = RVFSave(doc, save);
  TRVDocument again;
  try {
    RVFLoad(first, again, aOptions);
  } catch (const ERVFError&) {
    std::abort();  // a document we wrote does not load
  }
  if (RVFSave(again, save) != first) std::abort();
}

// RVF inserted into another document: whatever the style mode, the target
// with the inserted items must save as a document that loads.
static void CheckInsert(const std::string& aBytes, TRVFStyleLoadMode aMode) {
  TRVDocument target;
  std::vector<TRVItem> items;
  try {
    items = RVFLoadForInsert(aBytes, target, aMode, aMode);
  } catch (const ERVFError&) {
    return;
  }
  target.Items = std::move(items);
  TRVDocument again;
  try {
    RVFLoad(RVFSave(target), again);
  } catch (const ERVFError&) {
    std::abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string bytes(reinterpret_cast<const char*>(aData), aSize);
  CheckDocument(bytes, RVFEditorOptions());
  if (aSize > 0 && aData[0] & 1) {
    TRVFOptions lenient = RVFEditorOptions();
    lenient.Include(rvfoConvUnknownStylesToZero).Include(rvfoIgnoreUnknownPicFmt);
    CheckDocument(bytes, lenient);
  }
  if (aSize > 0) CheckInsert(bytes, TRVFStyleLoadMode(aData[aSize - 1] % 3));

  try {
    TRVPersistReader r(bytes);
    const TRVPValue v = r.ReadValue();
    TRVPersistWriter w;
    w.WriteValue(v);
    if (w.Data() != bytes.substr(0, r.Position())) std::abort();
  } catch (const ERVFError&) {
  }
  try {
    TRVPersistReader r(bytes);
    const TRVPComponent c = r.ReadComponent(true);
    TRVPersistWriter w;
    w.WriteComponent(c, true);
    if (w.Data() != bytes.substr(0, r.Position())) std::abort();
  } catch (const ERVFError&) {
  }
  try {
    RVReadTextStyles(bytes);
  } catch (const ERVFError&) {
  }
  try {
    RVReadParaStyles(bytes);
  } catch (const ERVFError&) {
  }
  try {
    RVReadListStyles(bytes);
  } catch (const ERVFError&) {
  }
  try {
    TRVStyle style = TRVStyle::EditorDefault();
    size_t budget = TRVFReadContext::kMaxCellsPerLoad;
    TRVFLoadResult result;
    TRVFReadContext ctx;
    ctx.Options = RVFEditorOptions();
    ctx.LStyle = &style;
    ctx.LCellBudget = &budget;
    ctx.LResult = &result;
    RVReadTableStream(bytes, ctx);
  } catch (const ERVFError&) {
  }
  RVRTFToPlainText(bytes);
  return 0;
}
