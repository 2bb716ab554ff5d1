// Fuzzes the HTML importer: any bytes are pasted HTML.
//
// Whatever the importer makes must be a document the RVF writer stores
// and the reader takes back to the same bytes, with one listed location per
// picture item, and the exporters must take it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RVExport.h"
#include "RVFile.h"
#include "RVHTMLImport.h"

static size_t CountPictures(const std::vector<TRVItem>& aItems) {
  size_t n = 0;
  for (const TRVItem& item : aItems) {
    n += item.StyleNo == rvsPicture;
    if (item.Table)
      for (const TRVTableCell& cell : item.Table->Cells)
        if (cell.Data) n += CountPictures(cell.Data->Items);
  }
  return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string html(reinterpret_cast<const char*>(aData), aSize);
  const TRVHTMLImport import = RVImportHTML(html);
  if (CountPictures(import.Doc.Items) != import.Pictures.size()) abort();
  const std::string bytes = RVFSave(import.Doc);
  TRVDocument back;
  RVFLoad(bytes, back);
  if (RVFSave(back) != bytes) abort();
  RVGetPlainText(import.Doc);
  RVMakeHTML(import.Doc);
  return 0;
}
