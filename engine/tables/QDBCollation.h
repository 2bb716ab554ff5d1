// QDBCollation: the fixed collation of 8-bit (code page 1252) text, the one
// order in which typed values compare texts and stored indexes keep their
// keys.
//
// Three levels: letters without regard to accents and case (punctuation and
// symbols before digits before letters), then accents, then case with lower
// case first; texts equal at every level are equal byte for byte, since
// every byte has a weight triple no other byte has. Case-insensitive
// comparison stops after the accent level.
//
// The weight tables are part of the stored index format: changing them
// invalidates existing indexes. No ICU collator is used, not even the root
// one at a fixed strength, because ICU's order moves with its Unicode
// version and an index built on one machine must still be in order on
// another.
//
// Thread safety: the tables are built once, on first use, and only read
// afterwards; every function is safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>

// The three weights of one byte.
struct TQDBAnsiWeights {
  uint16_t Primary;
  uint8_t Secondary;
  uint8_t Tertiary;
};

// The weights of every byte, indexed by the byte.
const TQDBAnsiWeights* QDBAnsiWeights();

// The first-level weights as dense ranks 0, 1, 2...: two bytes have equal
// ranks exactly when they weigh the same on the first level, and the lower
// rank weighs less.
const uint16_t* QDBAnsiPrimaryRanks();

// Compares two texts (<0, 0, >0) under the collation.
int QDBCompareAnsiText(const uint8_t* aLeft, size_t aLeftLength, const uint8_t* aRight, size_t aRightLength,
                       bool aCaseInsensitive);
