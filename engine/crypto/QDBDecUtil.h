// QDBDecUtil: text encodings of binary values for the cipher framework.
//
// A string format turns bytes into text and back. Digests and keys are
// shown through them (THash::DigestStr). Formats, selected by their code:
//   fmtCOPY    the bytes unchanged
//   fmtHEX     upper-case hexadecimal, two digits per byte
//   fmtHEXL    lower-case hexadecimal
//   fmtMIME64  Base64 with the alphabet of RFC 2045, '=' padding, no line breaks
//   fmtUU      uuencode lines (length character, then 4 characters per 3
//              bytes, at most 45 bytes per line, lines joined by CR LF,
//              zero written as '`'), without the begin/end wrapper
//   fmtXX      the same lines with the xxencode alphabet
// Decoding accepts what encoding produces plus the usual variants (either
// letter case in hexadecimal, LF line ends, CR/LF/blanks between Base64
// characters, ' ' for zero in uuencode). Text that is not valid raises
// EStringFormat and yields nothing; IsValid tests without raising.
//
// Thread safety: the format objects are immutable; safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

class EStringFormat : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum TStringFormatCode : uint8_t { fmtCOPY, fmtHEX, fmtHEXL, fmtMIME64, fmtUU, fmtXX };

class TStringFormat {
public:
  virtual ~TStringFormat() = default;
  // Bytes to text.
  virtual std::string ToStr(const void* Value, size_t Len) const = 0;
  // Text to bytes; EStringFormat when Value is not valid in this format.
  virtual std::string StrTo(const std::string& Value) const = 0;
  virtual bool IsValid(const std::string& Value) const;
  virtual const char* Name() const = 0;
  virtual TStringFormatCode Format() const = 0;
};

class TStringFormat_COPY : public TStringFormat {
public:
  std::string ToStr(const void* Value, size_t Len) const override;
  std::string StrTo(const std::string& Value) const override;
  const char* Name() const override { return "Copy"; }
  TStringFormatCode Format() const override { return fmtCOPY; }
};

class TStringFormat_HEX : public TStringFormat {
public:
  std::string ToStr(const void* Value, size_t Len) const override;
  std::string StrTo(const std::string& Value) const override;
  const char* Name() const override { return "Hexadecimal"; }
  TStringFormatCode Format() const override { return fmtHEX; }

protected:
  virtual const char* Digits() const { return "0123456789ABCDEF"; }
};

class TStringFormat_HEXL : public TStringFormat_HEX {
public:
  const char* Name() const override { return "Hexadecimal lower case"; }
  TStringFormatCode Format() const override { return fmtHEXL; }

protected:
  const char* Digits() const override { return "0123456789abcdef"; }
};

class TStringFormat_MIME64 : public TStringFormat {
public:
  std::string ToStr(const void* Value, size_t Len) const override;
  std::string StrTo(const std::string& Value) const override;
  const char* Name() const override { return "MIME Base 64"; }
  TStringFormatCode Format() const override { return fmtMIME64; }
};

class TStringFormat_UU : public TStringFormat {
public:
  std::string ToStr(const void* Value, size_t Len) const override;
  std::string StrTo(const std::string& Value) const override;
  const char* Name() const override { return "UU Coding"; }
  TStringFormatCode Format() const override { return fmtUU; }

protected:
  // 64 characters for the values 0..63.
  virtual const char* Alphabet() const;
  // Value of character c, or -1.
  virtual int ValueOf(char c) const;
};

class TStringFormat_XX : public TStringFormat_UU {
public:
  const char* Name() const override { return "XX Coding"; }
  TStringFormatCode Format() const override { return fmtXX; }

protected:
  const char* Alphabet() const override;
  int ValueOf(char c) const override;
};

// The format object of a code; EStringFormat for an unknown code.
const TStringFormat& StringFormat(TStringFormatCode Format);

// Bytes to text in Format.
std::string StrToFormat(const void* Value, size_t Len, TStringFormatCode Format);
// Text in Format back to bytes; EStringFormat on invalid text.
std::string FormatToStr(const std::string& Value, TStringFormatCode Format);
bool IsValidFormat(const std::string& Value, TStringFormatCode Format);

// Overwrites a secret in memory in a way the optimiser keeps.
void ProtectBuffer(void* Buffer, size_t Size);
