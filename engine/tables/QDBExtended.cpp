#include "QDBExtended.h"

#include <bit>
#include <cstring>

#include "QDBByteOrder.h"

namespace {

constexpr uint64_t kIntegerBit = uint64_t(1) << 63;
constexpr uint64_t kDoubleFraction = (uint64_t(1) << 52) - 1;
constexpr uint64_t kDoubleQuietBit = uint64_t(1) << 51;
constexpr uint64_t kDefaultNaN = 0x7FF8000000000000ull;

void Put(uint8_t* b, bool sign, uint32_t exponent, uint64_t significand) {
  QDBPutU64(b, significand);
  QDBPutU16(b + 8, uint16_t((sign ? 0x8000u : 0u) | (exponent & 0x7FFFu)));
}

void Get(const uint8_t* b, bool& sign, uint32_t& exponent, uint64_t& significand) {
  significand = QDBGetU64(b);
  const uint16_t se = QDBGetU16(b + 8);
  sign = (se & 0x8000u) != 0;
  exponent = se & 0x7FFFu;
}

// Shifts v right by s bits (s >= 1) rounding to nearest, ties to even.
uint64_t ShiftRoundEven(uint64_t v, int s) {
  if (s >= 65) return 0;
  if (s == 64) {
    const uint64_t half = kIntegerBit;
    return (v > half) ? 1 : 0;  // a tie rounds to the even value 0
  }
  const uint64_t kept = v >> s;
  const uint64_t rest = v & ((uint64_t(1) << s) - 1);
  const uint64_t half = uint64_t(1) << (s - 1);
  if (rest > half || (rest == half && (kept & 1))) return kept + 1;
  return kept;
}

double FromBits(uint64_t bits) { return std::bit_cast<double>(bits); }

}  // namespace

void QDBDoubleToExtended(double aValue, uint8_t aBytes[kQDBExtendedSize]) {
  const uint64_t bits = std::bit_cast<uint64_t>(aValue);
  const bool sign = (bits >> 63) != 0;
  const uint32_t e = uint32_t((bits >> 52) & 0x7FF);
  const uint64_t f = bits & kDoubleFraction;
  if (e == 0x7FF) {
    // Infinity keeps only the integer bit; a NaN payload moves to the top.
    Put(aBytes, sign, 0x7FFF, kIntegerBit | (f << 11));
    return;
  }
  if (e == 0) {
    if (f == 0) {
      Put(aBytes, sign, 0, 0);
      return;
    }
    // A double subnormal is f * 2^-1074; normalise so the top set bit of f
    // becomes the integer bit.
    const int p = 63 - std::countl_zero(f);
    Put(aBytes, sign, uint32_t(p - 1074 + 16383), f << (63 - p));
    return;
  }
  Put(aBytes, sign, e - 1023 + 16383, kIntegerBit | (f << 11));
}

double QDBExtendedToDouble(const uint8_t aBytes[kQDBExtendedSize]) {
  bool sign;
  uint32_t e;
  uint64_t m;
  Get(aBytes, sign, e, m);
  const uint64_t signBit = sign ? (uint64_t(1) << 63) : 0;
  if (e == 0x7FFF) {
    if (!(m & kIntegerBit)) return FromBits(kDefaultNaN);
    const uint64_t payload = m & ~kIntegerBit;
    if (payload == 0) return FromBits(signBit | (uint64_t(0x7FF) << 52));
    uint64_t f = (payload >> 11) & kDoubleFraction;
    if (f == 0) f = kDoubleQuietBit;
    return FromBits(signBit | (uint64_t(0x7FF) << 52) | f);
  }
  if (e != 0 && !(m & kIntegerBit)) return FromBits(kDefaultNaN);
  if (m == 0) return FromBits(signBit);
  // Value = m * 2^(E - 63) with E the unbiased exponent; denormals (and
  // pseudo-denormals) use the minimum exponent.
  const int E = (e == 0 ? 1 : int(e)) - 16383;
  if (!(m & kIntegerBit)) {
    // A denormal lies far below the smallest double subnormal: it rounds
    // to zero (m < 2^63 is less than half of 2^-1074).
    return FromBits(signBit);
  }
  if (E > 1023) return FromBits(signBit | (uint64_t(0x7FF) << 52));
  if (E >= -1022) {
    uint64_t m53 = ShiftRoundEven(m, 11);
    int ee = E;
    if (m53 >> 53) {
      m53 >>= 1;
      ++ee;
    }
    if (ee > 1023) return FromBits(signBit | (uint64_t(0x7FF) << 52));
    return FromBits(signBit | (uint64_t(ee + 1023) << 52) | (m53 & kDoubleFraction));
  }
  // Subnormal result: fraction = m * 2^(E - 63 + 1074). A carry into bit 52
  // lands in the exponent field and yields the smallest normal, as it should.
  const int s = -1011 - E;
  const uint64_t f = ShiftRoundEven(m, s);
  return FromBits(signBit | f);
}

namespace {

// Orders valid encodings by magnitude: exponent, then significand. Values
// of equal magnitude may be encoded differently only as denormals versus
// pseudo-denormals, which the normalisation below unifies.
struct Magnitude {
  uint32_t Exponent;
  uint64_t Significand;
};

Magnitude Normalise(uint32_t e, uint64_t m) {
  if (e == 0) e = 1;  // denormals share the minimum exponent
  return {e, m};
}

}  // namespace

int QDBCompareExtended(const uint8_t aLeft[kQDBExtendedSize], const uint8_t aRight[kQDBExtendedSize]) {
  bool sa, sb;
  uint32_t ea, eb;
  uint64_t ma, mb;
  Get(aLeft, sa, ea, ma);
  Get(aRight, sb, eb, mb);
  auto isNaN = [](uint32_t e, uint64_t m) {
    return (e == 0x7FFF && (m & ~kIntegerBit) != 0) || (e == 0x7FFF && !(m & kIntegerBit)) ||
           (e != 0 && e != 0x7FFF && !(m & kIntegerBit));
  };
  const bool na = isNaN(ea, ma), nb = isNaN(eb, mb);
  if (na || nb) return na && nb ? 0 : (na ? -1 : 1);
  const bool za = ea == 0 && ma == 0, zb = eb == 0 && mb == 0;
  if (za && zb) return 0;
  // Sign decides unless both are of the same sign; a zero has no sign here.
  const int signA = za ? 0 : (sa ? -1 : 1);
  const int signB = zb ? 0 : (sb ? -1 : 1);
  if (signA != signB) return signA < signB ? -1 : 1;
  // Same sign, both non-zero: compare magnitudes, inverted for negatives.
  Magnitude a = Normalise(ea, ma), b = Normalise(eb, mb);
  int c = 0;
  if (a.Exponent != b.Exponent)
    c = a.Exponent < b.Exponent ? -1 : 1;
  else if (a.Significand != b.Significand)
    c = a.Significand < b.Significand ? -1 : 1;
  return signA < 0 ? -c : c;
}
