// QDBPPM: the engine's PPM coder (prediction by partial matching).
//
// Stream format: a 4-byte little-endian parameter word
//   0x6000 | ((MemoryMiB - 1) << 4) | (Order - 1)
// followed by the output of a carry-less range coder driven by a context
// model of the given maximum order (1..16) and working memory (1..256 MiB).
// The model keeps a suffix-linked tree of contexts with symbol counts.
// Contexts with one symbol are coded from a table of adaptive binary
// probabilities; contexts with more symbols take their escape estimate from
// adaptive secondary-estimation cells (chosen by the context's own escape
// count, or, after an escape, with the symbols of the higher contexts
// excluded, by how many remain). Two further adaptive estimates sharpen the
// model on repeated text: a correction table over the binary probabilities,
// and a first yes/no decision for the symbol a context saw last. Unseen
// symbols are coded uniformly in the order -1 context, whose escape marks
// the end of the data. When the memory is used up the tree is rebuilt from
// nothing, identically on both sides.
//
// What callers may rely on: a stream decompresses to exactly what was
// compressed; any other byte string decodes to some bytes or fails with
// EPPMError, never writing more than aMaxOutSize bytes nor reading outside
// its input (the PPM stream has no checksum of its own: callers that need
// one keep it, as the BLOB block headers do). The output depends only on
// the input, order and memory.
//
// Thread safety: safe for concurrent use. All coding runs under one
// process-wide lock because the model's working memory is shared (it is kept
// between calls so that small blocks do not pay for a fresh allocation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "QDBMemory.h"

class EPPMError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

constexpr int kPPMMinOrder = 1;
constexpr int kPPMMaxOrder = 16;
constexpr int kPPMMinMemoryMiB = 1;
constexpr int kPPMMaxMemoryMiB = 256;

// The parameter word that opens every PPM stream.
uint32_t QDBPPMParameterWord(int aOrder, int aMemoryMiB);
// Splits a parameter word; false when it is not one.
bool QDBPPMParseParameterWord(uint32_t aWord, int& aOrder, int& aMemoryMiB);

// Compresses aSize bytes (aSize may be 0). The output block holds aOutSize
// bytes (its capacity may be larger). Throws EPPMError for bad parameters.
TQDBMemPtr QDBPPMCompress(const void* aData, size_t aSize, int aOrder, int aMemoryMiB, size_t& aOutSize);

// Decompresses a whole PPM stream. aOutSize is the expected size on entry
// (0 when unknown; used as the first buffer size) and the decoded size on
// return. Throws EPPMError for a damaged stream or output beyond aMaxOutSize.
TQDBMemPtr QDBPPMDecompress(const void* aData, size_t aSize, size_t& aOutSize, size_t aMaxOutSize);
