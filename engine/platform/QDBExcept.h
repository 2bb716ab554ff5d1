// QDBExcept: the engine's exception classes.
//
// Every failure inside the engine raises EQDBException carrying the code of
// the raise site (NativeError). Its message is composed once, in the
// constructor:
//   plain form:     text + " - Native error: " + Format("%.5d", code)
//   formatted form: Format(fmt, args) + " - Native error: " + Format("%5d", code)
// and a format that does not fit its arguments yields the unfilled text
// followed by " Arguments are invalid!" (composing never throws another
// error). EQDBEngineError reports record-operation results -1..-13 of the
// dataset layer.
//
// The classes live at the bottom of the engine (beside the platform layer)
// because every layer, the operating-system wrapper included, raises them.
//
// Thread safety: exception objects carry no shared state.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "QDBFormat.h"

class EQDBException : public std::runtime_error {
public:
  // Plain form.
  EQDBException(int32_t NativeErrorCode, const std::string& ErrorMsg);
  // Formatted form; Args are integers and strings in the order of the directives.
  EQDBException(int32_t NativeErrorCode, const std::string& Msg, const TQDBFormatArgs& Args);

  int32_t NativeError() const { return FNativeError; }

private:
  int32_t FNativeError;
};

// Root of the database errors of the dataset framework.
class EDatabaseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The host list's index error, "List index out of bounds (%d)": raised
// where the engine asks a list for a position it does not have.
class EListError : public std::out_of_range {
public:
  explicit EListError(int64_t aIndex);
  int64_t Index() const { return FIndex; }

private:
  int64_t FIndex;
};

class EQDBEngineError : public EDatabaseError {
public:
  // Code -8 takes ErrMessage; codes outside the table get an empty text.
  EQDBEngineError(int32_t ErrorCode, const std::string& ErrMessage);

  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }

  // The text of a record-operation result code (empty outside -1..-13).
  static std::string MessageForCode(int32_t ErrorCode, const std::string& CallerText);

private:
  int32_t FErrorCode;
  std::string FErrorMessage;
};

// Raises EQDBEngineError unless ErrorCode is 0.
void QDBCheckEngineResult(int32_t ErrorCode, const std::string& ErrMessage = {});

// Throws EQDBException in the plain or formatted form; a shorthand for raise sites.
[[noreturn]] void QDBRaise(int32_t Code, const std::string& Msg);
[[noreturn]] void QDBRaise(int32_t Code, const std::string& Msg, const TQDBFormatArgs& Args);
