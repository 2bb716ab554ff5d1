#include "QDBToolPassword.h"

#include <cstring>
#include <filesystem>
#include <fstream>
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
  // Accepting every header lets an encrypted file be opened without its password; DecryptPage then
  // answers false for its pages.
  bool CheckCryptoHeader(const TQDBCryptoHeader&) override { return true; }
  void EncryptPage(uint8_t*, size_t, int32_t) override { throw std::runtime_error("file opened for inspection only"); }
  bool DecryptPage(uint8_t*, size_t, int32_t) override { return false; }
};

std::string ReadAllFrom(const std::string& aSource) {
  // Standard input is read to its end, so it can supply a password only once per run.
  if (aSource == "-") return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  TQDBFileHandle h = QDB_INVALID_HANDLE;
  if (int e = QDBFileSystem().OpenFile(aSource, osaRead, ossDenyNone, h))
    throw std::runtime_error("cannot read the password file '" + aSource + "': " + QDBSysErrorText(e));
  std::string text;
  uint64_t size = 0;
  int e = QDBFileSystem().GetSize(h, size);
  // More than 4096 bytes is refused before anything is read, so naming a large file by mistake
  // does not load it into memory.
  if (e == 0 && size > 4096) e = EFBIG;
  if (e == 0) {
    text.resize(size_t(size));
    size_t done = 0;
    e = QDBFileSystem().ReadAt(h, text.data(), text.size(), 0, done);
    // Keeps only the bytes really read, in case there were fewer than the size promised.
    text.resize(done);
  }
  // Errors from the size query and the read are kept in e until here, so the handle is closed
  // before the throw below.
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
    // Builds the list of names for the message; this relies on the algorithm values running from 0
    // to the count minus one without gaps.
    for (int i = 0; i < kQDBCryptoAlgorithmCount; ++i)
      known += std::string(i ? ", " : "") + QDBCryptoAlgorithmInfo(TQDBCryptoAlgorithm(i)).Name;
    throw std::runtime_error("unknown cipher '" + name + "' (one of " + known + ")");
  }
  return a;
}

bool QDBToolHasPassword(const TQDBToolArgs& aArgs) { return aArgs.Has("--password-file"); }

TQDBPassword QDBToolReadPasswordFile(const std::string& aSource, TQDBCryptoAlgorithm aAlgorithm) {
  std::string text = ReadAllFrom(aSource);
  TQDBPassword p = QDBPasswordFromUtf8(text, aAlgorithm);
  std::fill(text.begin(), text.end(), '\0');
  if (p.IsEmpty()) throw std::runtime_error("the password file holds an empty password");
  return p;
}

TQDBPassword QDBToolReadPassword(const TQDBToolArgs& aArgs) {
  // Callers test QDBToolHasPassword first; without the option, the source name passed on would be
  // empty.
  return QDBToolReadPasswordFile(aArgs.Value("--password-file"), QDBToolCipher(aArgs));
}

void QDBToolCheckDatabaseFile(const std::string& aFileName) {
  std::error_code ec;
  const std::filesystem::path path(aFileName);
  // The error_code overload does not throw: a path that cannot be examined gives false here and
  // goes on to the next test.
  if (std::filesystem::is_directory(path, ec)) throw std::runtime_error("'" + aFileName + "' is a directory");
  if (!QDBFileSystem().FileExists(aFileName)) throw std::runtime_error("'" + aFileName + "' does not exist");
  const uintmax_t size = std::filesystem::file_size(path, ec);
  // The database header, crypto header, locked bytes and object
  // identifier take 380 bytes before the first page.
  if (!ec && size < 380)
    throw std::runtime_error("'" + aFileName + "' is not a QDB database: " + std::to_string(size) +
                             (size == 1 ? " byte" : " bytes") + ", too short");
}

void QDBToolRethrowOpenFailure(const std::string& aFileName, const EQDBException& aError) {
  if (aError.NativeError() == 10470)
    throw std::runtime_error("'" + aFileName + "' is not a QDB database: it does not hold the signature \"" +
                             std::string(QDB_DB_SIGNATURE) + "\"");
  // The engine's code does not say whether the file was cut short, so the header is read again
  // here, directly from the file, to tell truncation from other damage.
  if (aError.NativeError() == 20237) {
    // A header at the start whose page count the file does not hold.
    std::ifstream in(aFileName, std::ios::binary);
    uint8_t b[TQDBDBHeader::kSize] = {};
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(aFileName, ec);
    // Succeeds only if a whole header could be read and the file size is known.
    if (in.read(reinterpret_cast<char*>(b), sizeof b) && !ec) {
      TQDBDBHeader h;
      h.Decode(b);
      // The page count is believed only when the signature, header size and page size are
      // plausible. The product is computed in 64 bits so that a large count does not overflow.
      if (std::memcmp(h.Signature, QDB_DB_SIGNATURE, QDB_DB_SIGNATURE_SIZE) == 0 &&
          h.HeaderSize == int16_t(TQDBDBHeader::kSize) && h.PageSize >= TQDBDiskPageManager::kMinPageSize &&
          h.TotalPageCount >= 0 && size < 380 + uint64_t(h.TotalPageCount) * h.PageSize) {
        // Counts whole pages only. With 4096-byte pages and a count of 10, the file needs 380 +
        // 40960 = 41340 bytes; one of 20000 bytes holds (20000 - 380) / 4096 = 4. Sizes below 380
        // are handled apart because the unsigned subtraction would wrap around.
        const uint64_t holds = size < 380 ? 0 : (size - 380) / h.PageSize;
        throw std::runtime_error("'" + aFileName + "' is truncated: the header counts " +
                                 std::to_string(h.TotalPageCount) + " pages, the file holds " + std::to_string(holds));
      }
    }
    throw std::runtime_error("'" + aFileName + "' has a damaged header (" + aError.what() + ")");
  }
  throw aError;
}

std::unique_ptr<TQDBDiskPageManager> QDBOpenForInspection(const std::string& aFileName, bool& aRepairNeeded,
                                                          const TQDBToolArgs* aArgs) {
  // Checked before the password is read, so a wrong file name is reported without consuming
  // standard input. The overload called below checks again for its direct callers.
  QDBToolCheckDatabaseFile(aFileName);
  if (aArgs && QDBToolHasPassword(*aArgs)) {
    const TQDBPassword password = QDBToolReadPassword(*aArgs);
    return QDBOpenForInspection(aFileName, aRepairNeeded, &password);
  }
  // The cast picks the password overload; a bare nullptr would fit both pointer types and be
  // ambiguous.
  return QDBOpenForInspection(aFileName, aRepairNeeded, static_cast<const TQDBPassword*>(nullptr));
}

std::unique_ptr<TQDBDiskPageManager> QDBOpenForInspection(const std::string& aFileName, bool& aRepairNeeded,
                                                          const TQDBPassword* aPassword) {
  QDBToolCheckDatabaseFile(aFileName);
  const bool withPassword = aPassword != nullptr;
  std::unique_ptr<TQDBPageEncryption> enc;
  if (withPassword)
    enc = QDBPageEncryptionFor(*aPassword);
  else
    enc = std::make_unique<TInspectEncryption>();
  auto m = std::make_unique<TQDBDiskPageManager>();
  bool readOnly = true, multiUser = false;
  try {
    m->OpenDatabase(aFileName, std::move(enc), readOnly, aRepairNeeded, false, multiUser);
  } catch (const EQDBException& e) {
    // Does not return, so the code below runs only with an opened file.
    QDBToolRethrowOpenFailure(aFileName, e);
  }
  // Whether the file is encrypted is known only after opening. A needless password is no error,
  // hence a notice on stderr that leaves stdout alone.
  if (withPassword && !m->Encrypted())
    std::cerr << "qdb: notice: '" << aFileName << "' is not encrypted; the password file is not used\n";
  return m;
}
