// QDBExtended: the 10-byte x87 extended float as stored in records and
// values, read and written bit-exactly without relying on the host having
// an 80-bit long double.
//
// Layout (little-endian): bytes 0-7 the 64-bit significand with an explicit
// integer bit (bit 63), bytes 8-9 the sign (bit 15) and a 15-bit exponent
// biased by 16383.
//
// Callers may rely on:
// - QDBDoubleToExtended is exact for every double (zeros, subnormals,
//   infinities and NaN payloads included), and QDBExtendedToDouble gives
//   that double back bit for bit.
// - A stored value a double cannot hold is rounded to the nearest double,
//   ties to even; magnitudes beyond the double range become a signed
//   infinity, magnitudes below it a subnormal or a signed zero. NaNs keep
//   their sign and the top 52 payload bits (a payload that would vanish
//   becomes the quiet bit). Encodings the x87 itself rejects as operands
//   (pseudo-NaN, pseudo-infinity, unnormal: a non-zero exponent with the
//   integer bit clear) read as the default quiet NaN.
// - QDBCompareExtended orders two stored values exactly (no rounding), -0
//   equal to +0, NaNs equal to each other and below every number.
//
// Thread safety: pure functions, safe for concurrent use.
#pragma once

#include <cstdint>

constexpr int kQDBExtendedSize = 10;

void QDBDoubleToExtended(double aValue, uint8_t aBytes[kQDBExtendedSize]);
double QDBExtendedToDouble(const uint8_t aBytes[kQDBExtendedSize]);
// -1, 0 or 1.
int QDBCompareExtended(const uint8_t aLeft[kQDBExtendedSize], const uint8_t aRight[kQDBExtendedSize]);
