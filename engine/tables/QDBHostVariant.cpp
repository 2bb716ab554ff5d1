/*
 * Converts between the host's tagged variant and the engine's typed value, with one switch for
 * each direction. Storing goes from the host tag to a typed setter and narrows the 64-bit integer
 * or double held in the variant. Reading goes from the engine's base type to the factory of the
 * matching host kind. The two are not exact inverses: currency comes back as double, and a UTF-16
 * string as an OLE string.
 */
#include "QDBHostVariant.h"

#include "QDBConst.h"
#include "QDBExcept.h"

// The tag picks the accessor. A variant made by OfType with a mapped code, such as hvtInteger,
// holds no value, so its accessor throws std::bad_variant_access instead of reaching 30113.
void QDBSetVariant(TQDBVariant& aValue, const TQDBHostVariant& aHost) {
  switch (aHost.VarType()) {
    case hvtEmpty:
    // Passing the current type back lets the value become null without changing its type.
    case hvtNull: aValue.SetNull(aValue.DataType()); return;
    case hvtSmallint: aValue.SetAsSmallint(int16_t(aHost.IntValue())); return;
    case hvtInteger: aValue.SetAsInteger(int32_t(aHost.IntValue())); return;
    case hvtSingle: aValue.SetAsSingle(float(aHost.FloatValue())); return;
    case hvtDouble: aValue.SetAsDouble(aHost.FloatValue()); return;
    case hvtCurrency: aValue.SetAsCurrency(aHost.FloatValue()); return;
    case hvtDate: aValue.SetAsTDateTime(aHost.FloatValue()); return;
    case hvtOleStr:
    case hvtUString: aValue.SetAsWideString(aHost.WideValue()); return;
    case hvtBoolean: aValue.SetAsBoolean(aHost.BoolValue()); return;
    case hvtShortInt: aValue.SetAsShortint(int8_t(aHost.IntValue())); return;
    case hvtByte: aValue.SetAsByte(uint8_t(aHost.IntValue())); return;
    case hvtWord: aValue.SetAsWord(uint16_t(aHost.IntValue())); return;
    case hvtLongWord: aValue.SetAsCardinal(uint32_t(aHost.IntValue())); return;
    case hvtInt64: aValue.SetAsInt64(aHost.IntValue()); return;
    case hvtString: aValue.SetAsAnsiString(aHost.StringValue()); return;
    default: QDBRaise(30113, SQDBUnsupportedVariantType, {std::to_string(aHost.VarType())});
  }
}

TQDBHostVariant QDBGetVariant(const TQDBVariant& aValue) {
  // Tested before the type, so a null of a base type without a host kind still gives the null
  // variant, not 30114.
  if (aValue.IsNull()) return TQDBHostVariant::Null();
  switch (aValue.DataType()) {
    case bftSignedInt16: return TQDBHostVariant::Smallint(aValue.AsSmallint());
    case bftSignedInt32: return TQDBHostVariant::Integer(aValue.AsInteger());
    case bftSingle: return TQDBHostVariant::Single(aValue.AsSingle());
    case bftDouble:
    case bftCurrency: return TQDBHostVariant::Double(aValue.AsDouble());
    case bftDate: return TQDBHostVariant::Date(aValue.AsTDate());
    case bftTime: return TQDBHostVariant::Date(aValue.AsTTime());  // on day 0
    case bftDateTime: return TQDBHostVariant::Date(aValue.AsTDateTime());
    case bftWideVarchar: return TQDBHostVariant::OleStr(aValue.AsWideString());
    case bftLogical: return TQDBHostVariant::Boolean(aValue.AsBoolean());
    case bftSignedInt8: return TQDBHostVariant::ShortInt(aValue.AsShortint());
    case bftUnsignedInt8: return TQDBHostVariant::Byte(aValue.AsByte());
    case bftUnsignedInt16: return TQDBHostVariant::Word(aValue.AsWord());
    case bftUnsignedInt32: return TQDBHostVariant::LongWord(aValue.AsCardinal());
    case bftSignedInt64: return TQDBHostVariant::Int64(aValue.AsInt64());
    case bftVarchar: return TQDBHostVariant::String(aValue.AsAnsiString());
    case bftBlob: return TQDBHostVariant::String(aValue.AsBytes());
    default: QDBRaise(30114, SQDBUnsupportedVariantType, {QDBDataTypeName(aValue.DataType())});
  }
}
