// QDBScope: scope guards for the clean-up that has to run however a block
// is left.
//
// What callers may rely on:
// - TQDBOnExit runs its action when the guard goes out of scope, on a
//   normal exit and while an exception unwinds alike.
// - TQDBOnFailure runs its action only while an exception leaves the scope
//   in which the guard was made; a normal exit (also an early return) skips
//   it.
// - TQDBRestore puts a variable back to the value it had when the guard was
//   made, on every exit.
// - Guards are destroyed, and so run, in the reverse order of their
//   declaration: a guard declared after a lock guard runs while the lock is
//   still held.
// - An action never lets an exception out of a guard: while one exception
//   unwinds, the original error is the one the caller gets, and a failure
//   of the clean-up itself is dropped. Actions that may fail on the normal
//   path and whose failure matters are written out, not put in a guard.
//
// Thread safety: a guard belongs to the block that made it.
#pragma once

#include <exception>
#include <utility>

template <class F>
class TQDBOnExit {
public:
  explicit TQDBOnExit(F aAction) : FAction(std::move(aAction)) {}
  TQDBOnExit(const TQDBOnExit&) = delete;
  TQDBOnExit& operator=(const TQDBOnExit&) = delete;
  ~TQDBOnExit() {
    try {
      FAction();
    } catch (...) {
    }
  }

private:
  F FAction;
};

template <class F>
class TQDBOnFailure {
public:
  explicit TQDBOnFailure(F aAction) : FAction(std::move(aAction)), FUncaught(std::uncaught_exceptions()) {}
  TQDBOnFailure(const TQDBOnFailure&) = delete;
  TQDBOnFailure& operator=(const TQDBOnFailure&) = delete;
  ~TQDBOnFailure() {
    if (std::uncaught_exceptions() <= FUncaught) return;
    try {
      FAction();
    } catch (...) {
    }
  }

private:
  F FAction;
  int FUncaught;
};

template <class T>
class TQDBRestore {
public:
  explicit TQDBRestore(T& aVariable) : LVariable(aVariable), FSaved(aVariable) {}
  TQDBRestore(T& aVariable, T aValue) : LVariable(aVariable), FSaved(aVariable) { LVariable = std::move(aValue); }
  TQDBRestore(const TQDBRestore&) = delete;
  TQDBRestore& operator=(const TQDBRestore&) = delete;
  ~TQDBRestore() { LVariable = std::move(FSaved); }

private:
  T& LVariable;
  T FSaved;
};
