// The parts of QDBSecurity that need the platform layer: the random source
// for new control blocks and the code-page conversion of passwords.
#include <cstring>

#include "QDBPlatform.h"
#include "QDBSecurity.h"

void QDBCreateControlBlock(const TQDBPassword& aPassword, uint8_t aControlBlock[kQDBControlBlockSize],
                           uint32_t& aControlBlockCRC) {
  uint8_t random[kQDBControlBlockSize];
  QDBRandomBytes(random, sizeof random);
  QDBCreateControlBlock(aPassword, random, aControlBlock, aControlBlockCRC);
  ProtectBuffer(random, sizeof random);
}

TQDBPassword QDBPasswordFromUtf8(const std::string& Utf8, TQDBCryptoAlgorithm Algorithm) {
  std::string text = Utf8;
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  TQDBPassword p(QDBUtf8ToAnsi(text), Algorithm);
  ProtectBuffer(text.data(), text.size());
  return p;
}
