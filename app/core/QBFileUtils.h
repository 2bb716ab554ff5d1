// QBFileUtils: the small file and shell helpers of the notes program.
//
// What callers may rely on:
// - GetAppDir ends with a separator; GetAppDataDir does not. Both give
//   absolute paths (the per-user folder is $XDG_CONFIG_HOME, else
//   ~/.config).
// - GetFileSize64 never throws: -1 when no regular file is at the path.
// - FormatFileSize prints at most two decimals, drops trailing zeros and
//   prints no digit for a zero integer part ("#.##"), then a blank and the
//   unit. The decimal separator is the current C locale's unless given.
// - CopyFileTo copies through a new file beside the target that is renamed
//   over it, so a failed copy leaves the target as it was; failures raise
//   EQBFileError.
// - MakeTempFileName creates the file it names (exclusively, mode 0600),
//   so no other process can take the name between the choice and its use.
// - OpenWithShell hands only http:, https: and mailto: targets to the
//   desktop; anything else is refused with false and nothing is started.
//   The handler can be replaced (the desktop program routes it through
//   its toolkit); the default runs xdg-open without a shell.
//
// Thread safety: the functions are safe for concurrent use, except that
// SetOpenWithShellHandler must not race OpenWithShell.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

class EQBFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

std::string GetAppDir();
std::string GetAppDataDir();
std::string GetTempDir();
int64_t GetFileSize64(const std::string& aPath);
bool FileExists(const std::string& aPath);
std::string FormatFileSize(int64_t aSize);
std::string FormatFileSize(int64_t aSize, char aDecimalSeparator);
// The current C locale's decimal separator (its first byte).
char LocaleDecimalSeparator();
void CopyFileTo(const std::string& aSource, const std::string& aDest);
std::string MakeTempFileName(const std::string& aExt);
// Creates the folder and its parents; false when it cannot be made.
bool ForceDirectories(const std::string& aDir);

// True for the targets OpenWithShell accepts.
bool IsShellTarget(const std::string& aTarget);
bool OpenWithShell(const std::string& aTarget);
using TQBShellHandler = std::function<bool(const std::string&)>;
void SetOpenWithShellHandler(TQBShellHandler aHandler);
