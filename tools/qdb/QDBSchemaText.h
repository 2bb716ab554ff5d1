// QDBSchemaText: a table's fields, indexes and constraints as text, in the
// engine's own type names and keywords (qdb schema, .schema of qdb sql).
//
//   table InfoTree
//     field ID AUTOINCLARGEINT
//     field Name WIDESTRING(1023)
//     field ParentID LARGEINT DEFAULT -1
//     field Info BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6
//     index IDS PRIMARY UNIQUE (ID, Name DESC NOCASE)
//     constraint IDS PRIMARY KEY (ID, Name) INDEX IDS
//     constraint NN NOT NULL (Name)
//     constraint CK CHECK (Size) BETWEEN 0 AND 10
//
// Temporary indexes are left out. Names are written in UTF-8.
//
// Thread safety: the table data's (its managers are read).
#pragma once

#include <string>

#include "QDBDiskTable.h"

// The lines above for an open table, each ended by "\n".
std::string QDBTableSchemaText(TQDBDiskTableData& aTable);
