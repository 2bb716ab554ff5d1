/*
 * Turns error codes and texts into the finished messages of the engine's exceptions and throws
 * them. The standard base classes take their text at construction, so it is composed by functions
 * called from the initialiser lists. The raise functions only build and throw these exceptions.
 */
#include "QDBExcept.h"

namespace {
const char* const kNativeSuffix = " - Native error: ";

// Takes the text as it stands rather than as a format, so a percent sign in it survives. Code 42
// is appended as 00042, and -42 as -00042.
std::string ComposePlain(int32_t code, const std::string& msg) {
  return msg + kNativeSuffix + QDBFormat("%.5d", {code});
}

// Formats text and suffix separately, so arguments that do not fit affect only the text and the
// code is still appended. Code 42 is padded with spaces to five characters.
std::string ComposeFormatted(int32_t code, const std::string& fmt, const TQDBFormatArgs& args) {
  return QDBFormat(fmt, args) + kNativeSuffix + QDBFormat("%5d", {code});
}
}  // namespace

EQDBException::EQDBException(int32_t NativeErrorCode, const std::string& ErrorMsg)
    : std::runtime_error(ComposePlain(NativeErrorCode, ErrorMsg)), FNativeError(NativeErrorCode) {}

EQDBException::EQDBException(int32_t NativeErrorCode, const std::string& Msg, const TQDBFormatArgs& Args)
    : std::runtime_error(ComposeFormatted(NativeErrorCode, Msg, Args)), FNativeError(NativeErrorCode) {}

std::string EQDBEngineError::MessageForCode(int32_t code, const std::string& callerText) {
  switch (code) {
    case -1: return "Error adding record";
    case -2: return "Error updating record";
    case -3: return "Error deleting record";
    case -4: return "Error updating record - record was modified by other process";
    case -5: return "Error deleting record - record was modified by other process";
    case -6: return "Error updating record - record was deleted by other process";
    case -7: return "Error deleting record - record was deleted by other process";
    case -8: return callerText;
    case -9: return "Cannot update record in temporary mode";
    case -10: return "Cannot delete record in temporary mode";
    case -11: return "Cannot cancel operation in temporary mode";
    case -12: return "Record is locked";
    case -13: return "Table is locked";
    default: return {};
  }
}

// The prefix and number go only into what(), while FErrorMessage keeps the bare text. For a code
// outside the table, such as 5, that text is empty and what() ends with the number and a space.
EQDBEngineError::EQDBEngineError(int32_t ErrorCode, const std::string& ErrMessage)
    : EDatabaseError("QDB Engine Error # " + std::to_string(ErrorCode) + " " + MessageForCode(ErrorCode, ErrMessage)),
      FErrorCode(ErrorCode),
      FErrorMessage(MessageForCode(ErrorCode, ErrMessage)) {}

void QDBCheckEngineResult(int32_t ErrorCode, const std::string& ErrMessage) {
  if (ErrorCode != 0) throw EQDBEngineError(ErrorCode, ErrMessage);
}

void QDBRaise(int32_t Code, const std::string& Msg) { throw EQDBException(Code, Msg); }

void QDBRaise(int32_t Code, const std::string& Msg, const TQDBFormatArgs& Args) {
  throw EQDBException(Code, Msg, Args);
}

EListError::EListError(int64_t aIndex)
    : std::out_of_range(QDBFormat("List index out of bounds (%d)", {aIndex})), FIndex(aIndex) {}
