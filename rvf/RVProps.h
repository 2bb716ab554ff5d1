// RVProps: the table-driven mapping between model objects and their
// published properties in a component stream (internal to the rvf library).
//
// Each class lists its properties in stream order with a kind, a default and
// accessors. Writing emits a property only when it differs from its default
// (kinds marked Always are always written). Reading assigns every property
// it can interpret; a property it does not know, or whose value it cannot
// interpret, is kept verbatim in the object's Extra list and written back
// after the known ones, so nothing a stream carries is lost.
//
// Thread safety: the tables are constant; functions are reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RVPersist.h"

struct TRVNamedValue {
  const char* Name;
  int32_t Value;
};

struct TRVNames {
  const char* const* Names = nullptr;
  size_t Count = 0;
  const TRVNamedValue* Values = nullptr;
  size_t ValueCount = 0;
};

enum TRVPropKind : uint8_t {
  pkInt,      // integer; Names.Values may name some values (colours, charsets, cursors)
  pkBool,
  pkEnum,     // ordinal, written as the identifier Names.Names[ordinal]
  pkSet,      // bit i = member Names.Names[i]
  pkString,
  pkIdentRef, // component reference: vaIdent name, or vaNil when empty
  pkCustom    // collections and other structured values: ToValue/FromValue
};

template <class T>
struct TRVPropDesc {
  const char* Name;
  TRVPropKind Kind;
  int64_t Default;
  bool Always;
  TRVNames Names;
  int64_t (*Get)(const T&) = nullptr;
  void (*Set)(T&, int64_t) = nullptr;
  std::u16string* (*Str)(T&) = nullptr;
  // pkCustom: Type vaNull means "not written".
  TRVPValue (*ToValue)(const T&) = nullptr;
  bool (*FromValue)(T&, const TRVPValue&) = nullptr;
};

// Colour, charset and cursor identifiers of the class library.
extern const TRVNames kRVColorNames;
extern const TRVNames kRVCharsetNames;
extern const TRVNames kRVCursorNames;

// Value of a named-integer or enumeration property, as the class library
// writes it.
TRVPValue RVNamedIntValue(int64_t aValue, const TRVNames& aNames);
bool RVReadNamedInt(const TRVPValue& aValue, const TRVNames& aNames, int64_t& aOut);
TRVPValue RVEnumValue(int64_t aOrdinal, const TRVNames& aNames);
bool RVReadEnum(const TRVPValue& aValue, const TRVNames& aNames, int64_t& aOut);
TRVPValue RVSetValue(uint64_t aBits, const TRVNames& aNames);
bool RVReadSet(const TRVPValue& aValue, const TRVNames& aNames, uint64_t& aOut);

template <class T, size_t N>
void RVWriteProps(const T& aObject, const TRVPropDesc<T> (&aDescs)[N], const std::string& aPrefix,
                  std::vector<TRVPProperty>& aOut) {
  T& obj = const_cast<T&>(aObject);
  for (const TRVPropDesc<T>& d : aDescs) {
    TRVPValue v;
    switch (d.Kind) {
      case pkInt: {
        const int64_t x = d.Get(aObject);
        if (x == d.Default && !d.Always) continue;
        v = RVNamedIntValue(x, d.Names);
        break;
      }
      case pkBool: {
        const int64_t x = d.Get(aObject);
        if (x == d.Default && !d.Always) continue;
        v = TRVPValue::MakeBool(x != 0);
        break;
      }
      case pkEnum: {
        const int64_t x = d.Get(aObject);
        if (x == d.Default && !d.Always) continue;
        v = RVEnumValue(x, d.Names);
        break;
      }
      case pkSet: {
        const int64_t x = d.Get(aObject);
        if (x == d.Default && !d.Always) continue;
        v = RVSetValue(uint64_t(x), d.Names);
        break;
      }
      case pkString: {
        const std::u16string& s = *d.Str(obj);
        if (s.empty() && !d.Always) continue;
        v = TRVPValue::MakeString(s);
        break;
      }
      case pkIdentRef: {
        const std::u16string& s = *d.Str(obj);
        if (s.empty() && !d.Always) continue;
        v = s.empty() ? TRVPValue::MakeNil() : TRVPValue::MakeIdent(std::string(s.begin(), s.end()));
        break;
      }
      case pkCustom:
        v = d.ToValue(aObject);
        if (v.Type == vaNull) continue;
        break;
    }
    aOut.push_back({aPrefix + d.Name, std::move(v)});
  }
}

// Assigns one property; false when it names no known property of the class
// or its value does not fit the property.
template <class T, size_t N>
bool RVReadProp(T& aObject, const TRVPropDesc<T> (&aDescs)[N], const std::string& aPrefix,
                const TRVPProperty& aProp) {
  if (aProp.Name.compare(0, aPrefix.size(), aPrefix) != 0) return false;
  const std::string name = aProp.Name.substr(aPrefix.size());
  for (const TRVPropDesc<T>& d : aDescs) {
    if (name != d.Name) continue;
    const TRVPValue& v = aProp.Value;
    int64_t x = 0;
    switch (d.Kind) {
      case pkInt:
        if (!RVReadNamedInt(v, d.Names, x) || x < INT32_MIN || x > INT32_MAX) return false;
        d.Set(aObject, x);
        return true;
      case pkBool:
        if (v.Type != vaTrue && v.Type != vaFalse) return false;
        d.Set(aObject, v.Type == vaTrue);
        return true;
      case pkEnum:
        if (!RVReadEnum(v, d.Names, x)) return false;
        d.Set(aObject, x);
        return true;
      case pkSet: {
        uint64_t bits = 0;
        if (!RVReadSet(v, d.Names, bits)) return false;
        d.Set(aObject, int64_t(bits));
        return true;
      }
      case pkString:
        return v.GetString(*d.Str(aObject));
      case pkIdentRef:
        if (v.Type == vaNil) {
          d.Str(aObject)->clear();
          return true;
        }
        if (v.Type != vaIdent) return false;
        *d.Str(aObject) = std::u16string(v.Bytes.begin(), v.Bytes.end());
        return true;
      case pkCustom:
        return d.FromValue(aObject, v);
    }
  }
  return false;
}

#define RV_NAMES(arr) TRVNames{arr, sizeof(arr) / sizeof(arr[0]), nullptr, 0}
#define RV_FIELD_INT(T, Name, Field, Kind, Def, Always, Names)                      \
  TRVPropDesc<T> {                                                                  \
    Name, Kind, Def, Always, Names, [](const T& o) -> int64_t { return int64_t(o.Field); }, \
        [](T& o, int64_t v) { o.Field = decltype(o.Field)(v); }                     \
  }
#define RV_FIELD_SET(T, Name, Field, Def, Names)                                    \
  TRVPropDesc<T> {                                                                  \
    Name, pkSet, Def, false, Names, [](const T& o) -> int64_t { return int64_t(o.Field.Bits); }, \
        [](T& o, int64_t v) { o.Field.Bits = uint64_t(v); }                         \
  }
#define RV_FIELD_STR(T, Name, Field, Kind, Always)                                  \
  TRVPropDesc<T> {                                                                  \
    Name, Kind, 0, Always, TRVNames{}, nullptr, nullptr,                            \
        [](T& o) -> std::u16string* { return &o.Field; }                            \
  }
#define RV_FIELD_CUSTOM(T, Name, To, From) \
  TRVPropDesc<T> { Name, pkCustom, 0, false, TRVNames{}, nullptr, nullptr, nullptr, To, From }
