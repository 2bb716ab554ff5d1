// QDBByteOrder: reading and writing numbers at any byte position in a
// fixed byte order, the one way the engine puts values into buffers.
//
// Every stored format of the engine (file and page headers, records, keys,
// BLOB and stream headers, memory block headers) is little-endian; a few
// ciphers define their blocks big-endian. A value is copied through bytes
// (never read through a cast pointer), so the position needs no alignment,
// and on a little-endian host a load or store is a single move.
//
// Thread safety: pure functions.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace QDBByteOrderDetail {
template <class T>
inline T Reversed(T aValue) {
  static_assert(std::is_trivially_copyable_v<T>);
  if constexpr (std::is_integral_v<T> && sizeof(T) == 2) {
    return T(__builtin_bswap16(uint16_t(aValue)));
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 4) {
    return T(__builtin_bswap32(uint32_t(aValue)));
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
    return T(__builtin_bswap64(uint64_t(aValue)));
  } else {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &aValue, sizeof(T));
    for (size_t i = 0; i < sizeof(T) / 2; ++i) {
      const uint8_t t = b[i];
      b[i] = b[sizeof(T) - 1 - i];
      b[sizeof(T) - 1 - i] = t;
    }
    std::memcpy(&aValue, b, sizeof(T));
    return aValue;
  }
}

template <class T, std::endian Order>
inline T Load(const void* aSource) {
  T v;
  std::memcpy(&v, aSource, sizeof(T));
  if constexpr (sizeof(T) > 1 && std::endian::native != Order) v = Reversed(v);
  return v;
}

template <class T, std::endian Order>
inline void Store(void* aTarget, T aValue) {
  if constexpr (sizeof(T) > 1 && std::endian::native != Order) aValue = Reversed(aValue);
  std::memcpy(aTarget, &aValue, sizeof(T));
}
}  // namespace QDBByteOrderDetail

// A value of type T (an integer or a floating-point type) at aSource or
// aTarget, little-endian.
template <class T>
inline T QDBLoadLE(const void* aSource) {
  return QDBByteOrderDetail::Load<T, std::endian::little>(aSource);
}
template <class T>
inline void QDBStoreLE(void* aTarget, T aValue) {
  QDBByteOrderDetail::Store<T, std::endian::little>(aTarget, aValue);
}

// The same, big-endian.
template <class T>
inline T QDBLoadBE(const void* aSource) {
  return QDBByteOrderDetail::Load<T, std::endian::big>(aSource);
}
template <class T>
inline void QDBStoreBE(void* aTarget, T aValue) {
  QDBByteOrderDetail::Store<T, std::endian::big>(aTarget, aValue);
}

// The little-endian fields of the stored records, by width.
inline uint16_t QDBGetU16(const uint8_t* p) { return QDBLoadLE<uint16_t>(p); }
inline uint32_t QDBGetU32(const uint8_t* p) { return QDBLoadLE<uint32_t>(p); }
inline uint64_t QDBGetU64(const uint8_t* p) { return QDBLoadLE<uint64_t>(p); }
inline int16_t QDBGetI16(const uint8_t* p) { return QDBLoadLE<int16_t>(p); }
inline int32_t QDBGetI32(const uint8_t* p) { return QDBLoadLE<int32_t>(p); }
inline void QDBPutU16(uint8_t* p, uint16_t v) { QDBStoreLE(p, v); }
inline void QDBPutU32(uint8_t* p, uint32_t v) { QDBStoreLE(p, v); }
inline void QDBPutU64(uint8_t* p, uint64_t v) { QDBStoreLE(p, v); }
inline void QDBPutI16(uint8_t* p, int16_t v) { QDBStoreLE(p, v); }
inline void QDBPutI32(uint8_t* p, int32_t v) { QDBStoreLE(p, v); }

// The low aCount bytes (at most 8) of an unsigned value, little-endian: the
// fields of a width the format fixes at run time.
inline uint64_t QDBGetLEBytes(const uint8_t* p, int aCount) {
  uint64_t v = 0;
  for (int i = 0; i < aCount; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}
inline void QDBPutLEBytes(uint8_t* p, uint64_t v, int aCount) {
  for (int i = 0; i < aCount; ++i) p[i] = uint8_t(v >> (8 * i));
}
