// QDBHeaderLock: the database header lock of a disk file held for a scope.
//
// What callers may rely on:
// - The constructor takes the lock as every user of the header takes it
//   (up to 4500 tries, 20 ms apart) and raises aErrorCode "Database is
//   locked" when another process keeps it; nothing is held then.
// - The destructor releases it, however the scope is left. The lock is
//   counted by the page manager: a guard taken where the lock is already
//   held adds one hold and releases only that one.
// - Unlock releases early; Keep leaves the hold in place for its owner to
//   release later with UnlockDBHeader (a transaction that holds the lock
//   across calls). After either the guard does nothing.
// - A guard moves, never copies: the moved-from guard holds nothing.
//
// Thread safety: as the page manager's (external synchronisation).
#pragma once

#include <cstdint>

class TQDBDiskPageManager;

class TQDBDBHeaderLock {
public:
  TQDBDBHeaderLock(TQDBDiskPageManager& aPageManager, int32_t aErrorCode);
  TQDBDBHeaderLock(TQDBDBHeaderLock&& aOther) noexcept : LPageManager(aOther.LPageManager) {
    aOther.LPageManager = nullptr;
  }
  TQDBDBHeaderLock(const TQDBDBHeaderLock&) = delete;
  TQDBDBHeaderLock& operator=(const TQDBDBHeaderLock&) = delete;
  TQDBDBHeaderLock& operator=(TQDBDBHeaderLock&&) = delete;
  ~TQDBDBHeaderLock() { Unlock(); }

  void Unlock();
  void Keep() { LPageManager = nullptr; }

private:
  TQDBDiskPageManager* LPageManager;
};
