/*
 * Holds the page manager's header lock for a scope; Unlock clears the pointer before releasing, so
 * a second call or the destructor releases nothing further.
 */
#include "QDBHeaderLock.h"

#include "QDBDiskPageManager.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"

TQDBDBHeaderLock::TQDBDBHeaderLock(TQDBDiskPageManager& aPageManager, int32_t aErrorCode)
    : LPageManager(&aPageManager) {
  if (!RetryLock(4500, 20, [&] { return aPageManager.LockDBHeader(); })) QDBRaise(aErrorCode, "Database is locked");
}

void TQDBDBHeaderLock::Unlock() {
  if (!LPageManager) return;
  TQDBDiskPageManager* pm = LPageManager;
  LPageManager = nullptr;
  pm->UnlockDBHeader();
}
