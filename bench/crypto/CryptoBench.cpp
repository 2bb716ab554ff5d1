// bench_crypto: page encryption throughput of AES-128 in cmCTS over the data
// bytes of 4096-byte pages, against OpenSSL's AES-128 through EVP in the same
// run. Each page is encrypted and then decrypted: a page write is exactly
// that (the cached copy is restored) and a page read is one decryption, so
// the figure covers both directions equally.
//
// The peer is OpenSSL's AES-128-CBC-CTS (the same serial chaining and the
// same byte count, odd tail included); where a build lacks it, AES-128-CBC
// over the whole blocks. Both sides keep their key schedule and reset only
// the chain per page. Runs alternate between the two sides; the medians are
// compared.
//
// Second goal (PageManagerBench.cpp): pages written, committed and read back
// through the disk page manager, encrypted against plain.
//
// Options: --pages N (default 4000), --reps R (default 9), --data BYTES (page
// data size, default 4056), --pm-pages N (page-manager pages, default 2000),
// --quick (a few seconds at most).
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "QDBSecurity.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TOptions {
  size_t Pages = 4000;
  int Reps = 9;
  size_t Data = 4056;
  size_t PMPages = 2000;
};

TOptions Parse(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "option %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--quick") {
      o.Pages = 300;
      o.Reps = 3;
      o.PMPages = 200;
    } else if (a == "--pages") {
      o.Pages = std::strtoul(next(), nullptr, 10);
    } else if (a == "--reps") {
      o.Reps = std::atoi(next());
    } else if (a == "--pm-pages") {
      o.PMPages = std::strtoul(next(), nullptr, 10);
    } else if (a == "--data") {
      o.Data = std::strtoul(next(), nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: bench_crypto [--quick] [--pages N] [--reps R] [--data BYTES] [--pm-pages N]\n");
      std::exit(2);
    }
  }
  if (o.Pages == 0 || o.PMPages == 0 || o.Reps < 1 || o.Data < 16) {
    std::fprintf(stderr, "bench_crypto: sizes must be positive (data >= 16)\n");
    std::exit(2);
  }
  return o;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class TOpenSSLPages {
public:
  TOpenSSLPages(const uint8_t* Key, size_t Data) : FEnc(EVP_CIPHER_CTX_new()), FDec(EVP_CIPHER_CTX_new()) {
    FCipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC-CTS", nullptr);
    FCts = FCipher != nullptr;
    if (!FCts) FCipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    FBytes = FCts ? Data : Data / 16 * 16;
    const uint8_t iv[16] = {0};
    EVP_EncryptInit_ex2(FEnc, FCipher, Key, iv, nullptr);
    EVP_DecryptInit_ex2(FDec, FCipher, Key, iv, nullptr);
    EVP_CIPHER_CTX_set_padding(FEnc, 0);
    EVP_CIPHER_CTX_set_padding(FDec, 0);
    FOut.resize(Data + 32);
  }
  ~TOpenSSLPages() {
    EVP_CIPHER_CTX_free(FEnc);
    EVP_CIPHER_CTX_free(FDec);
    EVP_CIPHER_free(FCipher);
  }
  size_t Bytes() const { return FBytes; }
  EVP_CIPHER_CTX* Encryptor() { return FEnc; }
  const char* Name() const { return FCts ? "AES-128-CBC-CTS" : "AES-128-CBC"; }
  void Code(EVP_CIPHER_CTX* ctx, uint8_t* p) {
    static const uint8_t iv[16] = {0};
    int n = 0, m = 0;
    EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv, -1, nullptr);
    EVP_CipherUpdate(ctx, FOut.data(), &n, p, int(FBytes));
    EVP_CipherFinal_ex(ctx, FOut.data() + n, &m);
    std::memcpy(p, FOut.data(), FBytes);
  }
  void Page(uint8_t* p) {
    Code(FEnc, p);
    Code(FDec, p);
  }

private:
  EVP_CIPHER* FCipher = nullptr;
  EVP_CIPHER_CTX* FEnc;
  EVP_CIPHER_CTX* FDec;
  bool FCts = false;
  size_t FBytes = 0;
  std::vector<uint8_t> FOut;
};

}  // namespace

int RunPageManagerGoal(size_t aPages, int aReps);

int main(int argc, char** argv) {
  const TOptions o = Parse(argc, argv);
  std::mt19937 rng(42);
  std::vector<uint8_t> pages(o.Pages * o.Data);
  for (auto& b : pages) b = uint8_t(rng());
  const std::vector<uint8_t> original = pages;

  const TQDBPassword pw("bench password", craRijndael_128);
  TQDBPageCipher ours(pw);
  const std::string key = FormatToStr(THash::CalcString(THash_RipeMD128::Create, pw.Password), fmtHEX);
  TOpenSSLPages peer(reinterpret_cast<const uint8_t*>(key.data()), o.Data);

  auto runOurs = [&] {
    for (size_t i = 0; i < o.Pages; ++i) {
      uint8_t* p = pages.data() + i * o.Data;
      ours.EncryptBuffer(craRijndael_128, p, o.Data);
      ours.DecryptBuffer(craRijndael_128, p, o.Data);
    }
  };
  auto runPeer = [&] {
    for (size_t i = 0; i < o.Pages; ++i) peer.Page(pages.data() + i * o.Data);
  };

  // For information: the table code, which processors without the AES
  // instructions run.
  std::unique_ptr<TCipher> portable = QDBCreatePageCipher(pw, craRijndael_128);
  static_cast<TCipher_Rijndael&>(*portable).SetUseHardware(false);
  auto runPortable = [&] {
    for (size_t i = 0; i < o.Pages; ++i) {
      uint8_t* p = pages.data() + i * o.Data;
      portable->Done();
      portable->EncodeBuffer(p, p, o.Data);
      portable->Done();
      portable->DecodeBuffer(p, p, o.Data);
    }
  };

  // Warm-up. Both sides must really encrypt and give the plaintext back.
  std::vector<uint8_t> probe(pages.begin(), pages.begin() + o.Data), probe2 = probe;
  ours.EncryptBuffer(craRijndael_128, probe.data(), o.Data);
  peer.Code(peer.Encryptor(), probe2.data());
  runOurs();
  runPeer();
  runPortable();
  if (pages != original || std::equal(probe.begin(), probe.end(), pages.begin()) ||
      std::equal(probe2.begin(), probe2.end(), pages.begin())) {
    std::fprintf(stderr, "bench_crypto: a side did not encrypt or did not restore the pages\n");
    return 1;
  }
  std::vector<double> tOurs, tPeer, tPortable;
  for (int r = 0; r < o.Reps; ++r) {
    auto t0 = Clock::now();
    runOurs();
    auto t1 = Clock::now();
    runPeer();
    auto t2 = Clock::now();
    runPortable();
    auto t3 = Clock::now();
    tOurs.push_back(std::chrono::duration<double>(t1 - t0).count());
    tPeer.push_back(std::chrono::duration<double>(t2 - t1).count());
    tPortable.push_back(std::chrono::duration<double>(t3 - t2).count());
  }
  const double mbOurs = 2.0 * double(o.Pages * o.Data) / 1e6;
  const double mbPeer = 2.0 * double(o.Pages) * double(peer.Bytes()) / 1e6;
  const double ours_mbs = mbOurs / Median(tOurs), peer_mbs = mbPeer / Median(tPeer);
  std::printf("pages %zu x %zu data bytes, %d repetitions, AES instructions: %s\n", o.Pages, o.Data, o.Reps,
              TCipher_Rijndael::HardwareAvailable() ? "yes" : "no");
  std::printf("QDB AES-128 cmCTS      %9.1f MB/s (encrypt + decrypt)\n", ours_mbs);
  std::printf("QDB AES-128 portable   %9.1f MB/s (encrypt + decrypt)\n", mbOurs / Median(tPortable));
  std::printf("OpenSSL %-15s %9.1f MB/s (encrypt + decrypt)\n", peer.Name(), peer_mbs);
  std::printf("goal aes128_vs_openssl=%.3f target>=0.5\n", ours_mbs / peer_mbs);
  return RunPageManagerGoal(o.PMPages, o.Reps);
}
