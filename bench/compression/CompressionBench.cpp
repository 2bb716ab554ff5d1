// bench_compression: size and speed of every algorithm and mode of the
// engine's buffer compression, against the `bzip2 -9` and `gzip -9` tools
// run on the same bytes in the same run.
//
// Data sets: English text (the licence texts under /usr/share/common-licenses
// concatenated, as `cat *` would) and a binary mix (structured records, a
// slice of this program's own executable and random bytes). Every codec runs
// once per repetition, the codecs alternating; the best time of the
// repetitions counts. The command-line tools are timed from start to exit
// with their output read through a pipe; their input is a private
// temporary file written beforehand.
//
// Options: --quick (small inputs, fewer modes, one repetition), --reps N,
// --text-file PATH, --binary-size BYTES.
//
// The goals compare PPM mode 5 with `bzip2 -9` on the text: compressed size
// ratio (lower is better) and compression speed ratio (higher is better).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "QDBCompression.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> ReadFile(const std::string& aName) {
  std::ifstream f(aName, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> LicenceText() {
  const std::string dir = "/usr/share/common-licenses";
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<uint8_t> all;
  for (const std::string& n : names) {
    std::vector<uint8_t> v = ReadFile(dir + "/" + n);
    all.insert(all.end(), v.begin(), v.end());
  }
  return all;
}

std::vector<uint8_t> BinaryMix(size_t aSize) {
  std::vector<uint8_t> v;
  v.reserve(aSize);
  // Records as a table page would hold them.
  for (uint32_t i = 0; v.size() < aSize * 4 / 10; ++i) {
    uint32_t rec[6] = {i, 1000 + i % 97, i * 2654435761u >> 22, 0, 0x3F800000u + (i % 13) * 0x80000u, 0};
    for (uint32_t w : rec)
      for (int k = 0; k < 4; ++k) v.push_back(uint8_t(w >> (8 * k)));
  }
  // Machine code.
  std::vector<uint8_t> exe = ReadFile("/proc/self/exe");
  size_t want = aSize * 3 / 10;
  for (size_t i = 0; i < want && !exe.empty(); ++i) v.push_back(exe[(exe.size() / 4 + i) % exe.size()]);
  // Already-compressed or encrypted content.
  std::mt19937 rng(42);
  while (v.size() < aSize) v.push_back(uint8_t(rng()));
  v.resize(aSize);
  return v;
}

struct TResult {
  size_t Size = 0;
  double CompressSec = 1e30;
  double DecompressSec = 1e30;
  bool Ok = true;
};

// Runs a command on the file and returns the number of bytes it printed.
size_t RunTool(const std::string& aCommand, double& aSeconds) {
  auto t0 = Clock::now();
  FILE* p = popen(aCommand.c_str(), "r");
  if (!p) return 0;
  size_t total = 0;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) total += n;
  int rc = pclose(p);
  aSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return rc == 0 ? total : 0;
}

struct TCodec {
  std::string Name;
  TQDBCompressionAlgorithm Algorithm;  // acaNone for the tools
  int Mode;
  std::string Tool;
};

void Measure(const TCodec& c, const std::vector<uint8_t>& aData, const std::string& aFile, TResult& r) {
  if (c.Algorithm == acaNone) {
    double sec = 0;
    size_t n = RunTool(c.Tool + " -9 -c < '" + aFile + "'", sec);
    if (n == 0) r.Ok = false;
    r.Size = n;
    r.CompressSec = std::min(r.CompressSec, sec);
    double dsec = 0;
    // Decompression of the tool's own output.
    std::string packed = aFile + "." + c.Tool;
    RunTool(c.Tool + " -9 -c < '" + aFile + "' > '" + packed + "'", sec);
    RunTool(c.Tool + " -d -c < '" + packed + "'", dsec);
    ::unlink(packed.c_str());
    r.DecompressSec = std::min(r.DecompressSec, dsec);
    return;
  }
  TQDBCompressedStreamBlockHeader h;
  TQDBMemPtr packed;
  auto t0 = Clock::now();
  bool ok = CompressBuffer(c.Algorithm, uint8_t(c.Mode), aData.data(), aData.size(), h, packed);
  auto t1 = Clock::now();
  if (!ok) {
    r.Ok = false;
    return;
  }
  size_t outSize = aData.size();
  TQDBMemPtr restored;
  auto t2 = Clock::now();
  ok = DecompressBuffer(c.Algorithm, packed.get(), size_t(h.CompressedSize), outSize, restored);
  auto t3 = Clock::now();
  if (!ok || outSize != aData.size() || std::memcmp(restored.get(), aData.data(), outSize) != 0) r.Ok = false;
  r.Size = size_t(h.CompressedSize);
  r.CompressSec = std::min(r.CompressSec, std::chrono::duration<double>(t1 - t0).count());
  r.DecompressSec = std::min(r.DecompressSec, std::chrono::duration<double>(t3 - t2).count());
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int reps = 5;
  std::string textFile;
  size_t binarySize = 1 << 20;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--text-file" && i + 1 < argc) {
      textFile = argv[++i];
    } else if (a == "--binary-size" && i + 1 < argc) {
      binarySize = size_t(std::atoll(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--reps N] [--text-file PATH] [--binary-size BYTES]\n", argv[0]);
      return 2;
    }
  }
  if (quick) {
    reps = 1;
    binarySize = 64 * 1024;
  }
  std::vector<uint8_t> text = textFile.empty() ? LicenceText() : ReadFile(textFile);
  if (text.empty()) {
    std::fprintf(stderr, "no text to compress\n");
    return 1;
  }
  if (quick && text.size() > 96 * 1024) text.resize(96 * 1024);

  std::vector<TCodec> codecs = {{"bzip2 -9 (tool)", acaNone, 9, "bzip2"}, {"gzip -9 (tool)", acaNone, 9, "gzip"}};
  const std::vector<int> modes = quick ? std::vector<int>{0, 1, 5, 9} : std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (auto a : {acaZLIB, acaBZIP, acaPPM})
    for (int m : modes) {
      if (a == acaBZIP && m == 0) continue;  // no bzip2 block size 0
      codecs.push_back({std::string(QDBCompressionAlgorithmNames[a]) + " mode " + std::to_string(m), a, m, ""});
    }

  const std::vector<std::pair<std::string, std::vector<uint8_t>>> sets = {{"text", text},
                                                                         {"binary", BinaryMix(binarySize)}};
  std::map<std::string, std::vector<TResult>> results;
  bool allOk = true;
  for (const auto& [setName, data] : sets) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/bench_compressionXXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
      std::perror("mkstemp");
      return 1;
    }
    if (write(fd, data.data(), data.size()) != ssize_t(data.size())) {
      std::perror("write");
      return 1;
    }
    close(fd);
    std::string file = name.data();
    std::vector<TResult>& res = results[setName];
    res.assign(codecs.size(), TResult{});
    for (int rep = 0; rep < reps; ++rep)
      for (size_t k = 0; k < codecs.size(); ++k) Measure(codecs[k], data, file, res[k]);
    ::unlink(file.c_str());

    std::printf("\n%s: %zu bytes, best of %d\n", setName.c_str(), data.size(), reps);
    std::printf("%-18s %10s %7s %10s %10s\n", "codec", "bytes", "ratio", "comp MB/s", "dec MB/s");
    for (size_t k = 0; k < codecs.size(); ++k) {
      const TResult& r = res[k];
      // A missing tool leaves its line empty; only the engine's codecs must work.
      if (!r.Ok && codecs[k].Algorithm != acaNone) allOk = false;
      double mb = double(data.size()) / 1e6;
      std::printf("%-18s %10zu %7.4f %10.2f %10.2f%s\n", codecs[k].Name.c_str(), r.Size,
                  double(r.Size) / double(data.size()), mb / r.CompressSec, mb / r.DecompressSec,
                  r.Ok ? "" : codecs[k].Algorithm == acaNone ? "  (tool unavailable)" : "  FAILED");
    }
  }

  auto find = [&](const std::string& aName) {
    for (size_t k = 0; k < codecs.size(); ++k)
      if (codecs[k].Name == aName) return k;
    return size_t(0);
  };
  const TResult& bz = results["text"][find("bzip2 -9 (tool)")];
  const TResult& ppm = results["text"][find("PPM mode 5")];
  if (!bz.Ok || !ppm.Ok || bz.Size == 0 || ppm.CompressSec <= 0) {
    // Without its peer the goal cannot be measured; say so rather than
    // print a ratio that would read as met.
    std::printf("\nno goal figures: bzip2 -9 or PPM mode 5 did not run on the text\n");
    return 1;
  }
  double sizeRatio = double(ppm.Size) / double(bz.Size);
  double speedRatio = bz.CompressSec / ppm.CompressSec;
  std::printf("\n");
  std::printf("goal ppm5_size_vs_bzip2=%.3f target<=0.9\n", sizeRatio);
  std::printf("goal ppm5_speed_vs_bzip2=%.3f target>=0.5\n", speedRatio);
  return allOk ? 0 : 1;
}
