// A fresh temporary folder per test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TTestDir {
public:
  TTestDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qbcore.XXXXXX").string();
    FPath = ::mkdtemp(tmpl.data());
  }
  ~TTestDir() {
    std::error_code ec;
    // The overload with an error code doesn't throw when the removal fails, which matters in a
    // destructor.
    std::filesystem::remove_all(FPath, ec);
  }
  std::string operator/(const std::string& aName) const { return (std::filesystem::path(FPath) / aName).string(); }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

inline std::string ReadFileText(const std::string& aPath) {
  // Binary mode keeps CRLF as stored, so tests can compare exact bytes.
  std::ifstream f(aPath, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteFileText(const std::string& aPath, const std::string& aText) {
  std::ofstream f(aPath, std::ios::binary);
  f << aText;
}
