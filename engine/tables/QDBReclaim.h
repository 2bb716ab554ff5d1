// QDBReclaim: frees the pages of a database file that nothing references.
//
// A page the free-space map marks used but that neither the catalogue
// (system directory, active-sessions file, table list, each table's
// metadata, most-updated and table-locks files) nor any table (record page
// index and record pages, BLOB page index, small and large BLOB pages,
// every index B-tree) reaches is leaked: a crash in multi-user mode, where
// the map is written through, or a file from a crash of an earlier version
// leaves such pages behind. Reclaiming frees them all in one commit of the
// engine's session, each with the free page header, so that no later scan
// takes its old contents for live data.
//
// What callers may rely on:
// - Nothing is freed unless the whole file checks without error: a damaged
//   structure may own pages the walk could not follow. Extent entries that
//   disagree with their PFS bits are no obstacle: they are recomputed.
// - Only a handle that has the file to itself (single-user, writable) may
//   reclaim: another connection's transaction may hold pages that no
//   structure names yet. Otherwise nothing is done.
// - The reclaim is one commit: a crash leaves the file as before or with
//   every leaked page free.
//
// Thread safety: takes the database data object's critical section.
#pragma once

#include <cstdint>
#include <string>

class TQDBDiskDatabaseData;

// Frees every leaked page, walking the tables in aSessionID; the number
// freed, or -1 (aWhyNot, when given, says why) when the file may not be
// reclaimed.
int64_t QDBReclaimLeakedPages(TQDBDiskDatabaseData& aData, int32_t aSessionID, std::string* aWhyNot = nullptr);

// Makes the first connection that plays back an interrupted commit reclaim
// what the lost transaction leaked.
void QDBReclaimAfterRecovery(TQDBDiskDatabaseData& aData);
