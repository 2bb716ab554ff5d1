// QDBCRC32: the engine's checksum.
//
// The reflected CRC-32 table (polynomial 0xEDB88320) run from an initial
// value of 0 with no final inversion ("abc" gives 0xCA6598D0; not the
// zip/PNG checksum). Page checksums of encrypted files and compressed BLOB
// blocks store it, so it never changes. Calls chain:
// QDBCRC32(b, n2, QDBCRC32(a, n1)) is the CRC of a then b, and an empty
// buffer gives the seed.
//
// Thread safety: pure functions, safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t QDBCRC32(const void* Data, size_t Size, uint32_t CRC = 0);
// The table form, which QDBCRC32 uses where the processor lacks carry-less
// multiplication; both give the same value for every input.
uint32_t QDBCRC32Table(const void* Data, size_t Size, uint32_t CRC = 0);
