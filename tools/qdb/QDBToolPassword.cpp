#include "QDBToolPassword.h"

#include <iostream>
#include <iterator>
#include <stdexcept>

#include "QDBCipherPageEncryption.h"

const std::vector<std::string> kQDBPasswordOptions = {"--password-file", "--cipher"};

namespace {

// Accepts any password and decrypts nothing: only plain structures are read.
class TInspectEncryption : public TQDBPageEncryption {
public:
  uint8_t CryptoAlgorithm() const override { return 0; }
  void InitCryptoHeader(TQDBCryptoHeader&) override {}
  bool CheckCryptoHeader(const TQDBCryptoHeader&) override { return true; }
  void EncryptPage(uint8_t*, size_t, int32_t) override { throw std::runtime_error("file opened for inspection only"); }
  bool DecryptPage(uint8_t*, size_t, int32_t) override { return false; }
};

std::string ReadAllFrom(const std::string& aSource) {
  if (aSource == "-") return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  TQDBFileHandle h = QDB_INVALID_HANDLE;
  if (int e = QDBFileSystem().OpenFile(aSource, osaRead, ossDenyNone, h))
    throw std::runtime_error("cannot read the password file '" + aSource + "': " + QDBSysErrorText(e));
  std::string text;
  uint64_t size = 0;
  int e = QDBFileSystem().GetSize(h, size);
  if (e == 0 && size > 4096) e = EFBIG;
  if (e == 0) {
    text.resize(size_t(size));
    size_t done = 0;
    e = QDBFileSystem().ReadAt(h, text.data(), text.size(), 0, done);
    text.resize(done);
  }
  QDBFileSystem().CloseFile(h);
  if (e) throw std::runtime_error("cannot read the password file '" + aSource + "': " + QDBSysErrorText(e));
  return text;
}

}  // namespace

TQDBCryptoAlgorithm QDBToolCipher(const TQDBToolArgs& aArgs, TQDBCryptoAlgorithm aDefault) {
  if (!aArgs.Has("--cipher")) return aDefault;
  TQDBCryptoAlgorithm a;
  const std::string name = aArgs.Value("--cipher");
  if (!QDBCryptoAlgorithmFromName(name, a)) {
    std::string known;
    for (int i = 0; i < kQDBCryptoAlgorithmCount; ++i)
      known += std::string(i ? ", " : "") + QDBCryptoAlgorithmInfo(TQDBCryptoAlgorithm(i)).Name;
    throw std::runtime_error("unknown cipher '" + name + "' (one of " + known + ")");
  }
  return a;
}

bool QDBToolHasPassword(const TQDBToolArgs& aArgs) { return aArgs.Has("--password-file"); }

TQDBPassword QDBToolReadPassword(const TQDBToolArgs& aArgs) {
  std::string text = ReadAllFrom(aArgs.Value("--password-file"));
  TQDBPassword p = QDBPasswordFromUtf8(text, QDBToolCipher(aArgs));
  std::fill(text.begin(), text.end(), '\0');
  if (p.IsEmpty()) throw std::runtime_error("the password file holds an empty password");
  return p;
}

std::unique_ptr<TQDBDiskPageManager> QDBOpenForInspection(const std::string& aFileName, bool& aRepairNeeded,
                                                          const TQDBToolArgs* aArgs) {
  if (!QDBFileSystem().FileExists(aFileName)) throw std::runtime_error("'" + aFileName + "' does not exist");
  std::unique_ptr<TQDBPageEncryption> enc;
  if (aArgs && QDBToolHasPassword(*aArgs))
    enc = QDBPageEncryptionFor(QDBToolReadPassword(*aArgs));
  else
    enc = std::make_unique<TInspectEncryption>();
  auto m = std::make_unique<TQDBDiskPageManager>();
  bool readOnly = true, multiUser = false;
  m->OpenDatabase(aFileName, std::move(enc), readOnly, aRepairNeeded, false, multiUser);
  return m;
}
