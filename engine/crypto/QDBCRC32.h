// QDBCRC32: the engine's CRC-32.
//
// The checksum of encrypted pages, of the password check block and of
// compressed BLOB blocks. It is the reflected CRC-32 table of polynomial
// 0xEDB88320, but with an initial value of 0 and no final inversion, so it
// differs from the zip/PNG checksum ("abc" gives 0xCA6598D0 here). Files
// store this value; it must never change.
//
// Callers may chain calls: QDBCRC32(b, n2, QDBCRC32(a, n1)) equals the CRC
// of a followed by b.
//
// Thread safety: pure function, safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t QDBCRC32(const void* Data, size_t Size, uint32_t CRC = 0);
