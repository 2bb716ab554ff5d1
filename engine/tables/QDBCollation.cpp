// The fixed 8-bit collation (see QDBCollation.h).
#include "QDBCollation.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

// Builds the weights. Bytes that are neither letters nor digits keep their
// byte order and sort before digits, digits before letters. Each letter
// group lists its members as lower/upper pairs (a blank for a missing
// case), the position in the group being the accent weight.
std::array<TQDBAnsiWeights, 256> BuildWeights() {
  std::array<TQDBAnsiWeights, 256> w{};
  for (int b = 0; b < 256; ++b) w[size_t(b)] = {uint16_t(1 + b), 0, 0};
  const uint16_t kDigitBase = 300, kLetterBase = 400;
  for (int d = 0; d < 10; ++d) w[size_t('0' + d)] = {uint16_t(kDigitBase + d), 0, 0};
  w[0xB9] = {uint16_t(kDigitBase + 1), 1, 0};  // superscript one
  w[0xB2] = {uint16_t(kDigitBase + 2), 1, 0};
  w[0xB3] = {uint16_t(kDigitBase + 3), 1, 0};

  struct TGroup {
    char Base;
    const char* Members;  // pairs lower, upper in code page 1252; ' ' = none
  };
  static const TGroup kGroups[] = {
      {'a', "aA\xE1\xC1\xE0\xC0\xE2\xC2\xE4\xC4\xE3\xC3\xE5\xC5\xE6\xC6\xAA "},
      {'c', "cC\xE7\xC7"},
      {'d', "dD\xF0\xD0"},
      {'e', "eE\xE9\xC9\xE8\xC8\xEA\xCA\xEB\xCB"},
      {'f', "fF\x83 "},
      {'i', "iI\xED\xCD\xEC\xCC\xEE\xCE\xEF\xCF"},
      {'n', "nN\xF1\xD1"},
      {'o', "oO\xF3\xD3\xF2\xD2\xF4\xD4\xF6\xD6\xF5\xD5\xF8\xD8\x9C\x8C\xBA "},
      {'s', "sS\x9A\x8A\xDF "},
      {'u', "uU\xFA\xDA\xF9\xD9\xFB\xDB\xFC\xDC"},
      {'y', "yY\xFD\xDD\xFF\x9F"},
      {'z', "zZ\x9E\x8E"},
  };
  for (int l = 0; l < 26; ++l) {
    w[size_t('a' + l)] = {uint16_t(kLetterBase + l), 0, 0};
    w[size_t('A' + l)] = {uint16_t(kLetterBase + l), 0, 1};
  }
  for (const auto& g : kGroups) {
    const uint16_t p = uint16_t(kLetterBase + (g.Base - 'a'));
    const std::string m = g.Members;
    for (size_t k = 0; k + 1 < m.size(); k += 2) {
      const uint8_t s = uint8_t(k / 2);
      if (m[k] != ' ') w[uint8_t(m[k])] = {p, s, 0};
      if (m[k + 1] != ' ') w[uint8_t(m[k + 1])] = {p, s, 1};
    }
  }
  // Thorn sorts as a letter of its own after z.
  w[0xFE] = {uint16_t(kLetterBase + 26), 0, 0};
  w[0xDE] = {uint16_t(kLetterBase + 26), 0, 1};
  return w;
}

const std::array<TQDBAnsiWeights, 256>& Weights() {
  static const std::array<TQDBAnsiWeights, 256> w = BuildWeights();
  return w;
}

struct TPrimaryRanks {
  uint16_t Rank[256];
  TPrimaryRanks() {
    const auto& w = Weights();
    uint16_t primaries[256];
    for (int b = 0; b < 256; ++b) primaries[b] = w[size_t(b)].Primary;
    uint16_t sorted[256];
    std::copy(primaries, primaries + 256, sorted);
    std::sort(sorted, sorted + 256);
    uint16_t* const end = std::unique(sorted, sorted + 256);
    for (int b = 0; b < 256; ++b) Rank[b] = uint16_t(std::lower_bound(sorted, end, primaries[b]) - sorted);
  }
};

}  // namespace

const TQDBAnsiWeights* QDBAnsiWeights() { return Weights().data(); }

const uint16_t* QDBAnsiPrimaryRanks() {
  static const TPrimaryRanks kRanks;
  return kRanks.Rank;
}

int QDBCompareAnsiText(const uint8_t* a, size_t na, const uint8_t* b, size_t nb, bool aCaseInsensitive) {
  const auto& w = Weights();
  const size_t n = na < nb ? na : nb;
  for (size_t i = 0; i < n; ++i)
    if (w[a[i]].Primary != w[b[i]].Primary) return w[a[i]].Primary < w[b[i]].Primary ? -1 : 1;
  if (na != nb) return na < nb ? -1 : 1;
  for (size_t i = 0; i < n; ++i)
    if (w[a[i]].Secondary != w[b[i]].Secondary) return w[a[i]].Secondary < w[b[i]].Secondary ? -1 : 1;
  if (aCaseInsensitive) return 0;
  for (size_t i = 0; i < n; ++i)
    if (w[a[i]].Tertiary != w[b[i]].Tertiary) return w[a[i]].Tertiary < w[b[i]].Tertiary ? -1 : 1;
  return 0;
}
