// THash::CalcFile, apart from the other hashes because it is the one part
// of the cipher framework that reads files (through the platform layer).
#include <vector>

#include "QDBCipher.h"
#include "QDBPlatform.h"

std::string THash::CalcFile(THashClass aClass, const std::string& FileName, TStringFormatCode Format) {
  TQDBFileSystem& fs = QDBFileSystem();
  TQDBFileHandle f = QDB_INVALID_HANDLE;
  if (fs.OpenFile(FileName, osaRead, ossDenyNone, f) != 0) throw ECipherException("Cannot open file: " + FileName);
  auto h = aClass();
  h->Init();
  std::vector<uint8_t> buf(65536);
  uint64_t pos = 0;
  for (;;) {
    size_t done = 0;
    if (fs.ReadAt(f, buf.data(), buf.size(), pos, done) != 0 && done == 0) {
      fs.CloseFile(f);
      throw ECipherException("Cannot read file: " + FileName);
    }
    h->Calc(buf.data(), done);
    pos += done;
    if (done < buf.size()) break;
  }
  fs.CloseFile(f);
  h->Done();
  return h->DigestStr(Format);
}

