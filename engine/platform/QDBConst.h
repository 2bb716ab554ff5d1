// QDBConst: the engine's error texts and the codes that code tests.
//
// The texts are the engine's own, kept exactly (spelling included) because
// users quote them and handlers compare them. Texts with %d and %s are
// format texts for the formatted form of EQDBException; their arguments
// are named in the text. Each text is given once, with the codes of the
// raise sites that carry it in the comment above it. A code names a raise
// site, not a kind of failure; only the codes below the texts are ever
// tested by other code.
//
// Thread safety: constants only.
#pragma once

#include <cstdint>

// Engine memory manager.
// 30001, 30002, 30005; 30482
constexpr const char* SQDBInvalidPointer = "Invalid pointer";
// 30004
constexpr const char* SQDBMemoryLimitExceeded = "Memory limit exceeded (Limit = %d bytes)";
// 30014
constexpr const char* SQDBReallocMemError = "ReallocMem error: %s";
// 30015
constexpr const char* SQDBGetMemError = "GetMem error: %s";
// 30137
constexpr const char* SQDBMemoryOverrunDetected = "Memory overrun detected";
// 30138
constexpr const char* SQDBFreeAndNillMemError = "FreeAndNillMem error: %s";
// 30286
constexpr const char* SQDBCannotAllocate0Bytes = "Cannot allocate 0 bytes";
// 30340
constexpr const char* SQDBUnknownGetMemMethodType = "Unknown GetMem method type: %d";

// Streams and BLOB compression.
// 10079, 10080, 10083, 10091, 10094, 10099, 10102, 10103; code given by the calling operation; 10128, 10129, 10141, 10509
constexpr const char* SQDBCannotSetStreamPositionTo = "Cannot set stream position to %d. Position = %d, Size = %d";
// 10081, 10082
constexpr const char* SQDBStreamSizeToo = "Stream size = %d too small. Should be at least = %d";
// 10085
constexpr const char* SQDBCompressBufferFailed = "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d";
// 10086, 10146, 10148; code given by the calling operation; 10117, 10130, 10142, 10510
constexpr const char* SQDBCannotReadFromStream = "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
// 10087
constexpr const char* SQDBDecompressBufferFailed = "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d";
// 10088
constexpr const char* SQDBDecompressBufferFailedUncompSize = "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d";
// 10089
constexpr const char* SQDBDecompressBufferFailedCheckSum = "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d";
// 10090
constexpr const char* SQDBCannotReadFromStreamReadSize = "Cannot read from stream. ReadSize = %d";
// 10092, 10093
constexpr const char* SQDBInvalidStreamSize = "Invalid stream size = %d. Should be = %d";
// 10095, 10096; 10125
constexpr const char* SQDBErrorWritingToStream = "Error writing to stream";
// 10097, 10100, 10101, 10147, 10149; code given by the calling operation; 10145, 10508
constexpr const char* SQDBCannotWriteToStream = "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
// 10098
constexpr const char* SQDBInvalidExtensionSize = "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d";
// 10104
constexpr const char* SQDBCannotCreateFile = "Cannot create file. FileName = %s";
// 10105
constexpr const char* SQDBCannotOpenFile = "Cannot open file. FileName = %s, Mode = %d";
// 10418, 10419; 20149; 10420
constexpr const char* SQDBStreamBlockSize = "Stream block size = 0 is not allowed";

// Database file, pages, internal files, locks, and the on-disk record and BLOB pages.
// 10459, 10460, 30399, 30436, 30437, 30441, 30443
constexpr const char* SQDBErrorDatabaseFileIsNotOpened = "Error - database file is not opened.";
// 10461, 10462
constexpr const char* SQDBErrorDatabaseFileIsInUse = "Error - database file %s is in use.";
// 10470
constexpr const char* SQDBInvalidFileFormat = "Invalid file format. Found signature: '%s', expected: '%s'";
// 10471
constexpr const char* SQDBInvalidPageNo = "Invalid PageNo = %d";
// 10476, 10477
constexpr const char* SQDBErrorInvalidPageOffset = "Error - invalid page offset = %d, page size = %d";
// 12 codes from 10483 to 20139; 10384, 10385; 40 codes from 10001 to 10511; 10399, 10414; 10308, 10513; 69 codes from 10034 to 10514
constexpr const char* SQDBNilPointerOccured = "Nil pointer occured";
// 10512
constexpr const char* SQDBCannotRepairPageIndexForLargeTable = "Cannot repair page index for large table. Table name: \"%s\"";
// 20038
constexpr const char* SQDBInvalidPageBuffer = "Invalid page buffer. Buffer is Nil";
// 20039
constexpr const char* SQDBInvalidPageModification = "Invalid page modification";
// 20064, 20301; 15 codes from 20104 to 20293
constexpr const char* SQDBInvalidPageNumber = "Invalid page number";
// 20085
constexpr const char* SQDBInvalidPage = "Invalid page";
// 20086
constexpr const char* SQDBCannotWriteUsedPage = "Cannot write used page";
// 20087
constexpr const char* SQDBInvalidIndexPage = "Invalid index page";
// 20088
constexpr const char* SQDBCannotRemoveUsedPage = "Cannot remove used page";
// 20090
constexpr const char* SQDBPageIsUsedByOtherSession = "Page is used by other session";
// 20093, 20096, 20240, 20241, 30484
constexpr const char* SQDBCannotUnlockSessionsFile = "Cannot unlock sessions file";
// 20094
constexpr const char* SQDBCannotConnectSession = "Cannot connect session. Maximum connections quantity exceeded or database is open in single-user mode";
// 20095
constexpr const char* SQDBCannotDisconnectSession = "Cannot disconnect session";
// 20097
constexpr const char* SQDBCannotFreeNonCommitedPages = "Cannot free non-commited pages";
// 20128, 20142; 10025, 10131, 10132
constexpr const char* SQDBErrorCreatingTableNoFields = "Error creating table - no fields were specified";
// 20129, 20130, 20131, 20161, 20176; 20044, 20045, 20076, 20077; 20058, 20151, 20221, 20222, 20273; 20054, 20055, 20254
constexpr const char* SQDBPointerIsNil = "Pointer is nil";
// 20140
constexpr const char* SQDBInvalidNumberOfRecordsOnPage = "Invalid number of records on page";
// 20141
constexpr const char* SQDBCannotAddRecordToPage = "Cannot add record to page. Page is full";
// 20143
constexpr const char* SQDBRecordNotFoundOnPage = "Record not found. PageNo=%d, PageRecordCount=%d";
// 20144, 20145, 20146, 20147, 20148
constexpr const char* SQDBRecordNotFound = "Record not found";
// 20150
constexpr const char* SQDBBlobCacheNotReleased = "Blob cache not released";
// 20152
constexpr const char* SQDBSomeSessionPagesNotReleased = "Some session pages not released";
// 20153
constexpr const char* SQDBInvalidPageType = "Invalid page type. Possible data corruption. Expecting type %d, but found %d";
// 20155
constexpr const char* SQDBInvalidPageTypeFound = "Invalid PageType found: %d but expecting: %d";
// 20156, 30389
constexpr const char* SQDBOperationOnClosedInternalFile = "Cannot perform this operation (%s) on closed internal file";
// 20157, 30383
constexpr const char* SQDBCannotCreateInternalFile = "Cannot create Internal file. File already exists. StartPageNo=%d";
// 20158
constexpr const char* SQDBCannotWriteAfterEndOfFile = "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d";
// 20159
constexpr const char* SQDBSeekPositionBiggerThenFileSize = "Seek position bigger then file size. FileSize=%d. Position=%d";
// 20162, 20291
constexpr const char* SQDBCannotReadBLOBFieldValue = "Cannot read BLOB field value";
// 20164
constexpr const char* SQDBInvalidTableHeaderData = "Invalid table header data";
// 20165
constexpr const char* SQDBTSortedPageListDeleteNo = "TSortedPageList.Delete - no elements in array!";
// 20166
constexpr const char* SQDBTSortedPageListDeleteElement = "TSortedPageList.Delete - element not found, key = %d, itemCount = %d";
// 20167
constexpr const char* SQDBPageNotFound = "Page not found";
// 20171
constexpr const char* SQDBCannotFindBlobField = "Cannot find blob field";
// 20172
constexpr const char* SQDBInvalidBlobFieldID = "Invalid blob field ID";
// 20174
constexpr const char* SQDBCannotCreateTableRecordTooLarge = "Cannot create table. Record is too large to fit in current database page. Please increase page size of database file or decrease record size";
// 20186
constexpr const char* SQDBInvalidSessionID = "Invalid Session ID";
// 20187
constexpr const char* SQDBTableFileCompressionError = "Table file compression error";
// 20189
constexpr const char* SQDBTableFileDecompressionError = "Table file decompression error. Possible table corruption";
// 20196
constexpr const char* SQDBCannotWriteChanges = "Cannot write changes. Database file was modified by external application";
// 20200
constexpr const char* SQDBCannotSetTableLockRepair = "Cannot set table lock. Try to repair database or to increase number of allowed connections";
// 20201, 20234
constexpr const char* SQDBSomeTableLocksStillExist = "Some table locks still exist";
// 20202
constexpr const char* SQDBCannotRemoveTableLock = "Cannot remove table lock. Lock not found";
// 20203
constexpr const char* SQDBCannotSetTableLock = "Cannot set table lock";
// 20204; 20226, 20227
constexpr const char* SQDBCannotUnlockTable = "Cannot unlock table";
// 20205
constexpr const char* SQDBCannotLockRecord = "Cannot lock record";
// 20206
constexpr const char* SQDBCannotUnlockRecord = "Cannot unlock record";
// 20208; 20228
constexpr const char* SQDBCannotAccessTableOpenByUser = "Cannot access table '%s' in exclusive mode. Table is open by another user";
// 20209
constexpr const char* SQDBCannotOpenTable = "Cannot open table '%s'. Table is locked";
// 20210
constexpr const char* SQDBDatabaseTablesAreLocked = "Database tables are locked";
// 20211
constexpr const char* SQDBCannotUnlockDatabaseTables = "Cannot unlock database tables";
// 20213, 20230, 20231, 20232, 20236
constexpr const char* SQDBDatabaseIsLocked = "Database is locked";
// 20214, 20215, 20216, 20217, 20218, 20219, 20220; 20223, 20224, 20225
constexpr const char* SQDBTableIsLocked = "Table is locked";
// 20233
constexpr const char* SQDBCannotCommitChanges = "Cannot commit changes. Locks of modified tables failed";
// 20239: our own code (the catalogue has none for it).
constexpr const char* SQDBCannotCommitFailedChanges =
    "Cannot commit changes. A record operation failed part-way; the changes can only be rolled back";
// 20235
constexpr const char* SQDBCannotOpenDatabaseInMultiUserAnd = "Cannot open database in multi-user and signle-user mode at the same time";
// 20237
constexpr const char* SQDBInvalidDatabaseFormat = "Invalid database format";
// 20242
constexpr const char* SQDBCannotAccessTableOpenByCursors = "Cannot access table '%s' in exclusive mode. Table is open by another cursors";
// 20248
constexpr const char* SQDBInvalidBlobFieldSize = "Invalid blob field size";
// 20290
constexpr const char* SQDBCannotAddBlob = "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, SizeInBlobPageIndex=%d";
// 20299
constexpr const char* SQDBErrorReadingDatabaseFilePage = "Error reading database file page. Page No: %d, type %d";
// 20300
constexpr const char* SQDBErrorGettingThTableFilePage = "Error getting %d-th table file page. Probably database is corrupted and needs repair.";
// 30040; 30035, 30036, 30037, 30038, 30040, 30058; 30039; 30350
constexpr const char* SQDBNotImplementedYet = "Not implemented yet";
// 30361
constexpr const char* SQDBCannotCreateFileError = "Cannot create file: '%s' Error code: %d. ErrorMessage: %s";
// 30362
constexpr const char* SQDBCannotDeleteFile = "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s";
// 30364
constexpr const char* SQDBCannotOpenFileError = "Cannot open file:'%s' Error code: %d. ErrorMessage: %s";
// 30365
constexpr const char* SQDBCannotCloseFile = "Cannot close file:'%s' Error code: %d. ErrorMessage: %s";
// 30366
constexpr const char* SQDBUnknownAccessMode = "Unknown Access mode: '%d'";
// 30367
constexpr const char* SQDBUnknownShareMode = "Unknown Share mode: '%d'";
// 30370
constexpr const char* SQDBCannotTruncateFileToBytes = "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s";
// 30371
constexpr const char* SQDBCannotGetFileSizeForFile = "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s";
// 30373
constexpr const char* SQDBCannotGetFilePosition = "Cannot Get File Position. FileName='%s' ErrorCode:%d. ErrorMessage: %s";
// 30374
constexpr const char* SQDBCannotCreateFileWithBlankFileName = "Cannot create file with blank FileName";
// 30376
constexpr const char* SQDBOperationOnClosedFile = "Cannot perform this operation (%s) on a closed file";
// 30377
constexpr const char* SQDBOperationOnOpenedFile = "Cannot perform this operation (%s) on a opened file";
// 30378
constexpr const char* SQDBCannotRenameFileToErrorCode = "Cannot rename file '%s' to '%s' ErrorCode:%d. ErrorMessage: %s";
// 30379
constexpr const char* SQDBCannotFlushFileBuffersForFile = "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s";
// 30382
constexpr const char* SQDBUnknownPageType = "Unknown Page Type: (%d)";
// 30387
constexpr const char* SQDBCannotReadInternalFile = "Cannot Read internal file. FileSize=%d. ReadSize=%d";
// 30392
constexpr const char* SQDBErrorCreatingSystemDirectory = "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.";
// 30393
constexpr const char* SQDBTableListFileAlreadyOpened = "Table list file already opened.";
// 30395; 30247
constexpr const char* SQDBCannotCreateTableExists = "Cannot create table. Table '%s' already exists";
// 30396, 30397, 30405
constexpr const char* SQDBTableNotExists = "Table '%s' not exists.";
// 30401
constexpr const char* SQDBCannotGetNextObjectID = "Cannot get NextObjectID. File area is Locked.";
// 30425
constexpr const char* SQDBPageAlreadyUsed = "Page: %d already used";
// 30427
constexpr const char* SQDBPageAlreadyFree = "Page: %d already free";
// 30430, 30431
constexpr const char* SQDBPageCannotBeAddressed = "Page: %d cannot be addressed. TotalPageCount=%d";
// 30434
constexpr const char* SQDBCannotDeletePFSOrEAMPage = "Cannot delete PFS or EAM page. PageNo=%d";
// 30445
constexpr const char* SQDBCannotOpenDatabase = "Cannot open database - incorrect password";
// 30446
constexpr const char* SQDBDecryptPageError = "Decrypt page error. Check CRC failed. PageNo: %d";
// code given by the calling operation
constexpr const char* SQDBCannotSetFilePositionTo = "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d";
// code given by the calling operation
constexpr const char* SQDBCannotReadFromFile = "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. ErrorMessage: %s";
// code given by the calling operation
constexpr const char* SQDBCannotWriteToFile = "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. ErrorMessage: %s";
// code given by the calling operation
constexpr const char* SQDBWrongPageType = "Wrong page type. Found '%s', but expecting: '%s'";

// B-tree indexes.
// 20020, 20024
constexpr const char* SQDBInternalIndexError = "Internal index error";
// 20025, 20112
constexpr const char* SQDBIndexErrorPage = "Index error: page is empty";
// 20027, 20250
constexpr const char* SQDBIndexErrorCannot = "Index error: cannot delete entry. Entry not found";
// 20028, 20029, 20030, 20031, 20194
constexpr const char* SQDBIndexIntegrityError = "Index integrity error. PageNo=%d EntryNo=%d";
// 20032
constexpr const char* SQDBIndexIntegrityErrorCircular = "Index integrity error. Circular links. PageNo=%d EntryNo=%d";
// 20033, 20034
constexpr const char* SQDBIndexIntegrityErrorInvlaid = "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d";
// 20043; 20049, 20050; 20047
constexpr const char* SQDBCannotFindIndexField = "Cannot find index field '%s'";
// 20051, 20052
constexpr const char* SQDBInvalidIndexKeyPath = "Invalid index key path";
// 20053
constexpr const char* SQDBInvalidGetRecordModeForIndex = "Invalid 'get record' mode for index: grmCurrent";
// 20068, 20069, 20099, 20101, 20103, 20107, 20108
constexpr const char* SQDBIndexErrorInvalid = "Index error: invalid position";
// 20070, 20071, 20100, 20102, 20115, 20116, 20117, 20118
constexpr const char* SQDBIndexErrorInvalidPage = "Index error: invalid page number";
// 20074
constexpr const char* SQDBCannotRetrieveRecordFromEmptyIndex = "Cannot retrieve record from empty index";
// 20075, 20113
constexpr const char* SQDBCannotSetRecNoGreaterThanRecordCount = "Cannot set RecNo greater than RecordCount";
// 20078
constexpr const char* SQDBIndexErrorInvalidParams = "Index error: invalid params";
// 20106
constexpr const char* SQDBCannotAddDataItemToPage = "Cannot add data item to page. Page is full";
// 20170
constexpr const char* SQDBCannotRetrieveRecordForIndex = "Cannot retrieve record for index";
// 20292
constexpr const char* SQDBInvalidTableRecordPageIndexOrMostUpdated = "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, MostUpdated.RecordCount=%d";
// 20295
constexpr const char* SQDBCannotIndexBLOBField = "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please use CAST(blob_field, string) function to convert BLOB field to a string expression before indexing.";

// Table data, cursors, memory and temporary tables, metadata and constraints.
// 12 codes from 10000 to 20193; 10306, 10307, 10376, 10377, 10378
constexpr const char* SQDBInvalidFieldNumber = "Invalid field number - FieldNo = %d, FieldCount = %d";
// 10002
constexpr const char* SQDBErrorGettingFieldData = "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d";
// 10011, 10124
constexpr const char* SQDBInvalidRecordSize = "Invalid record size = 0";
// 10019, 10127
constexpr const char* SQDBErrorRetrievingRecord = "Error retrieving record";
// 10027, 10028, 10073, 10151
constexpr const char* SQDBTableNotFound = "Table not found, table name = %s";
// 10115, 10116
constexpr const char* SQDBCannotWriteToReadOnlyStream = "Cannot write to read only stream";
// 10115
constexpr const char* SQDBBLOBFieldAlreadyOpened = "BLOB field already opened. FieldNo = %d, FieldName = %s";
// 10126
constexpr const char* SQDBInvalidRecordCount = "Invalid record count = %d. Limit is %d";
// 10150
constexpr const char* SQDBCannotRenameTable = "Cannot rename table '%s'. Table is open by another dataset";
// 10276, 10277, 10278, 10279, 10321; 10330, 10332, 10338
constexpr const char* SQDBErrorDifferentListLengths = "Error - different list lengths. L1 = %d, L2 = %d";
// 10322
constexpr const char* SQDBNoFieldsWereSpecifiedWhileSettingProjection = "No fields were specified while setting projection";
// 10323; 10305
constexpr const char* SQDBCannotFindField = "Cannot find field %s";
// 10324
constexpr const char* SQDBCannotFindIndexByID = "Cannot find index by ID = %d";
// 10382
constexpr const char* SQDBInvalidConditionNumber = "Invalid condition number = %d, count = %d";
// 10386, 10387, 10414, 10415, 10432
constexpr const char* SQDBCannotFindRecordPositionInIndex = "Cannot find record position in index %d, RecordID = %d %d";
// 10392, 10393, 10396, 10397, 20037
constexpr const char* SQDBPageAllocationNotReleased = "Page allocation not released";
// 10421
constexpr const char* SQDBBLOBBlockSizeShouldBe0For = "BLOB block size should be > 0 for field %s";
// 10424
constexpr const char* SQDBDuplicateFieldName = "Duplicate field name %s";
// 20017
constexpr const char* SQDBCannotDeleteTable = "Cannot delete table '%s'. Table is open by another dataset";
// 20018
constexpr const char* SQDBIndexNotFound = "Index not found";
// 20021
constexpr const char* SQDBCannotDeleteIndex = "Cannot delete index '%s'. Index not found";
// 20022
constexpr const char* SQDBCannotCreateIndex = "Cannot create index '%s'. Index already exists";
// 20092
constexpr const char* SQDBCannotCreateDatabase = "Cannot create database. Database is already open";
// 20132, 20133, 20134
constexpr const char* SQDBTableNameNotFound = "Table '%s' not found";
// 20160
constexpr const char* SQDBAutoincMaxValueExceededForField = "Autoinc max value exceeded for field '%s'";
// 20229
constexpr const char* SQDBDatabaseIsNotWithinATransaction = "Database is not within a transaction. Cannot perform operation";
// 20258
constexpr const char* SQDBNoActiveIndexIsSetForKey = "No active index is set for Key search. Set Table.IndexName to the index on search fields.";
// 20298
constexpr const char* SQDBDatabasePasswordIsInvalid = "Database password is invalid.";
// 30007, 30008; 30466
constexpr const char* SQDBUnsupportedDataType = "Unsupported data type '%s'";
// 30012
constexpr const char* SQDBNoSequenceLastValueInSessionForSequence = "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first";
// 30024, 30028, 30329, 30402, 30403; 30031, 30032
constexpr const char* SQDBFieldNoNotFound = "Field #%d not found";
// 30026, 30330
constexpr const char* SQDBConstraintNotNull = "Constraint '%s' violated. Value in field '%s' cannot be null";
// 30027, 30331, 30332, 30343, 30345; 30115, 30197, 30337; 30259; 30349
constexpr const char* SQDBFieldNotFound = "Field '%s' not found";
// 30029
constexpr const char* SQDBConstraintLower = "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'";
// 30030
constexpr const char* SQDBConstraintGreater = "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'";
// 30316
constexpr const char* SQDBUnknownConstraintType = "Unknown Constraint Type: '%d'";
// 30319
constexpr const char* SQDBPrimaryKeyConstraintViolated = "Primary Key constraint '%s' violated. Duplicate found.";
// 30320
constexpr const char* SQDBConstraintUniqueViolated = "Constraint unique '%s' violated. Duplicate found.";
// 30325, 30326; 20190
constexpr const char* SQDBIndexNameNotFound = "Index '%s' not found";
// 30339
constexpr const char* SQDBTheMethodNotOverridedInClass = "The method '%s' not overrided in class '%s'";
// 30344, 30346
constexpr const char* SQDBCannotRenameField = "Cannot rename field '%s'. Field '%s' already exists";
// 30451
constexpr const char* SQDBTableAlreadyExists = "Table %s already exists";
// 30452
constexpr const char* SQDBCannotRenameTableIntoItself = "Cannot rename table '%s' into itself";

// Field types, typed values and conversions.
// 10388
constexpr const char* SQDBInvalidScanCondition = "Invalid scan condition - indexID = %d, count = %d";
// 10394, 10395, 10428, 10429
constexpr const char* SQDBInvalidBitNo = "Invalid bit no = %d, number of bits = %d";
// 10413
constexpr const char* SQDBInvalidItemNumber = "Invalid item number - ItemNo = %d, ItemCount = %d";
// 20048; 20046
constexpr const char* SQDBInvalidIndexName = "Invalid index name '%s'";
// 20056
constexpr const char* SQDBBufferSizeExceeded = "Buffer size exceeded";
// 30016, 30140, 30359; 30110, 30202
constexpr const char* SQDBValueIsNull = "Value is Null";
// 30044
constexpr const char* SQDBCannotCompareIncompatibleDataTypes = "Cannot compare Incompatible DataTypes: '%s' and '%s'";
// 30045
constexpr const char* SQDBUnknownReturnCode = "Unknown return code: %d";
// 30047, 30050, 30289
constexpr const char* SQDBUnknownDataType = "Unknown DataType: '%s'";
// 30054
constexpr const char* SQDBCannotCopyDataIntoNewMemory = "Cannot copy data into new memory";
// 30113, 30114
constexpr const char* SQDBUnsupportedVariantType = "Unsupported Variant Type %s";
// 30123
constexpr const char* SQDBCannotInvertValueWithNotNumericType = "Cannot invert value with not numeric type '%s'";
// 30124, 30125, 30126, 30127; 30132, 30133
constexpr const char* SQDBNotNumericArgumentInNumericOperator = "Not numeric argument in numeric operator '%s'";
// 30128
constexpr const char* SQDBDivisionError = "Division error: %s";
// 30129
constexpr const char* SQDBAMPMWordExpected = "AM/PM word expected, but '%s' found";

// Expressions and functions.
// 10404, 10405
constexpr const char* SQDBAmbiguousFieldReferenceTo = "Ambiguous field reference to '%s'";
// 20057, 20255
constexpr const char* SQDBInvalidIndexForSearch = "Invalid index for search";
// 20246
constexpr const char* SQDBSubqueryMustHaveOnlyOneResultField = "Subquery must have only one result field, but subquery's FieldCount=%d";
// 20247
constexpr const char* SQDBSubqueryMustHaveOnlyOneRow = "Subquery must have only one row";
// 20249
constexpr const char* SQDBSubqueryMustHaveOneRow = "Subquery must have one row, but it contains 0 rows";
// 50 codes from 20261 to 30506; 25 codes from 30167 to 30495
constexpr const char* SQDBTokenExpectedBut = "Token '%s' expected, but '%s' found at line %d, column %d";
// 15 codes from 20262 to 30505
constexpr const char* SQDBArgumentExpectedForFunctionAtLine = "Argument expected for function '%s' at line %d, column %d";
// 20267
constexpr const char* SQDBCommaExpectedBut = "comma (\",\") expected but not found at line %d, column %d";
// 20276
constexpr const char* SQDBCOALESCEArgumentsAreMissingAtLine = "COALESCE arguments are missing at line %d, column %d";
// 20283
constexpr const char* SQDBDateStringExpectedYYYYMMDD = "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d";
// 20285, 20287
constexpr const char* SQDBTimeStringExpectedHH = "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d";
// 20294
constexpr const char* SQDBInvalidEscapeCharacterLength = "Invalid escape character length (should be a single character) at line %d, column %d";
// 30063, 30118, 30136, 30497; 16 codes from 30148 to 30459; code given by the calling operation
constexpr const char* SQDBUnexpectedEndOfSQLCommandFoundAt = "Unexpected end of SQL command found at line %d, column %d";
// 30064; 30246, 30293, 30294
constexpr const char* SQDBUnexpectedTokenFoundAtLine = "Unexpected token '%s' found at line %d, column %d";
// 30066, 30069, 30070
constexpr const char* SQDBBooleanExpressionExpected = "Boolean expression expected, but '%s' found at line %d, column %d";
// 30077
constexpr const char* SQDBCannotConvertAnExpressionToSpecifiedType = "Cannot convert an expression to specified type: '%s'";
// 30092, 30480
constexpr const char* SQDBStringArgumentExpectedForFunction = "String argument expected for function '%s', but '%s' found at line %d, column %d";
// 30096, 30109
constexpr const char* SQDBConstDateFormatStringExpected = "Const DateFormat string expected, but '%s' found at line %d, column %d";
// 30112
constexpr const char* SQDBCountOfFieldNames = "Count of FieldNames (%d) not equal counts of KeyValues (%d)";
// 30116, 30117, 30121, 30130, 30131, 30134, 30287, 30338
constexpr const char* SQDBUnknownOperator = "Unknown operator: '%s'";
// 30119; 14 codes from 30145 to 30490
constexpr const char* SQDBBlankSQLCommand = "Blank SQL command";
// 30120
constexpr const char* SQDBNotStringArgumentInFunction = "Not string argument in function '%s'";
// 30196
constexpr const char* SQDBDatasetAndAONotAssigned = "Dataset and AO not assigned";
// 30198
constexpr const char* SQDBNodeIsNotAField = "Node is not a field";
// 30283, 30284
constexpr const char* SQDBCannotDetermineExpressionType = "Cannot determine expression type";
// 30467
constexpr const char* SQDBInputExpressionForCASEFunctionExpected = "Input expression for CASE function expected, but '%s' found at line %d, column %d";
// 30469, 30476
constexpr const char* SQDBWhenExpressionForCASEFunctionExpected = "When Expression for CASE function expected, but '%s' found at line %d, column %d";
// 30471, 30477
constexpr const char* SQDBElseResultExpressionForCASEFunctionExpected = "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d";
// 30474
constexpr const char* SQDBSearchConditionForCASEFunctionExpected = "Search Condition for CASE function expected, but '%s' found at line %d, column %d";
// 30492; 20256, 30059
constexpr const char* SQDBMissingSymbolAtLine = "Missing symbol ')' at line %d, column %d";

// SQL lexer, parser and execution.
// 2011
constexpr const char* SQDBNULLExpectedFor = "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d";
// 2156, 30163, 30179, 30187
constexpr const char* SQDBFieldNameExpected = "Field name expected, but '%s' found at line %d, column %d";
// 10303
constexpr const char* SQDBErrorOnOpeningTable = "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s";
// 10304
constexpr const char* SQDBCannotOpenTableInMemory = "Cannot open table %s, InMemory = %d";
// 10309
constexpr const char* SQDBInvalidFieldLink = "Invalid field link: table name = %s, FieldNo = %d";
// 10310, 10312, 10314
constexpr const char* SQDBCannotAccessHiddenField = "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d";
// 10328, 10335, 10340
constexpr const char* SQDBCannotCompareValuesForFields = "Cannot compare values for fields: %s, %s. Error: %s";
// 10331, 10332
constexpr const char* SQDBInvalidFieldForJoinOperation = "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";
// 10334
constexpr const char* SQDBBothJoinFieldsAreFromTheSame = "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.";
// 10336
constexpr const char* SQDBInvalidUnionType = "Invalid union type = %d";
// 10337, 10339
constexpr const char* SQDBEmptyFieldList = "Empty field list, item count = %d";
// 10341
constexpr const char* SQDBCannotFindFieldInTable = "Cannot find field %s in table %s";
// 10342
constexpr const char* SQDBFieldIsNotIncludedInGROUPBY = "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = %d, Found field name = '%s'";
// 10403
constexpr const char* SQDBErrorImportingTable = "Error importing table. Cannot copy data due to error: %s\r\n";
// 10407, 10408, 10409, 10411, 10412
constexpr const char* SQDBFieldNameExpectedBut = "Field name expected, but expression '%s...' found at line %d, column %d";
// 20243
constexpr const char* SQDBInvalidFieldNumberInORDERBYClause = "Invalid field number in ORDER BY clause: %d";
// 20244
constexpr const char* SQDBHavingConditionIsNotApplicable = "'Having' condition is not applicable";
// 20245
constexpr const char* SQDBInvalidFieldForGROUPBY = "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";
// 20259
constexpr const char* SQDBNumberOfFieldNamesDoesNotEqual = "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d";
// 20260
constexpr const char* SQDBEndOfSQLCommandExpected = "End of SQL command expected, but '%s' found at line %d, column %d";
// 20269
constexpr const char* SQDBExpressionNameDisplayName = "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly expression is not aggregate, but it uses fields not included into group fields";
// 20270
constexpr const char* SQDBONConditionForJOINIsNotApplicable = "ON condition for JOIN is not applicable";
// 20272
constexpr const char* SQDBUNIONSubselectCannotContainINTOCaluse = "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union select ...) instead";
// 30060
constexpr const char* SQDBUnexpectedSymbolFoundAtLine = "Unexpected symbol ')' found at line %d, column %d";
// 30061
constexpr const char* SQDBUnterminatedStringAtLine = "Unterminated string at line %d, column %d";
// 30062
constexpr const char* SQDBInvalidNumericSymbolAtLine = "Invalid numeric symbol '%s' at line %d, column %d";
// 30144
constexpr const char* SQDBSearchConditionIsNotApplicable = "Search condition is not applicable";
// 30147, 30149, 30151
constexpr const char* SQDBObjectTypeKeywordExpected = "Object type keyword expected, but '%s' found at line %d, column %d";
// 30153, 30154, 30156
constexpr const char* SQDBSQLTokenExpected = "SQL token expected, but '%s' found at line %d, column %d";
// 30158, 30159, 30291
constexpr const char* SQDBIntegerExpectedBut = "Integer expected, but '%s' found at line %d, column %d";
// 30160
constexpr const char* SQDBExpressionExpectedBut = "Expression expected, but '%s' found at line %d, column %d";
// 30164
constexpr const char* SQDBFieldListExpected = "Field list expected, but '%s' found at line %d, column %d";
// 30176, 30182, 30183, 30230, 30498
constexpr const char* SQDBTableNameExpected = "Table name expected, but '%s' found at line %d, column %d";
// 30190, 30191
constexpr const char* SQDBSortSpecificationExpected = "Sort specification expected, but '%s' found at line %d, column %d";
// 30195
constexpr const char* SQDBColumnFromORDERBYClauseNotFound = "Column '%s' from ORDER BY clause not found";
// 30232
constexpr const char* SQDBUnknownFieldTypeAtLine = "Unknown field type '%s' at line %d, column %d";
// 30248
constexpr const char* SQDBErrorCreatingTable = "Error creating table: '%s'";
// 30250
constexpr const char* SQDBErrorDroppingTable = "Error dropping table: '%s'";
// 30252, 30253
constexpr const char* SQDBADDDROPOr = "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d";
// 30265
constexpr const char* SQDBErrorAlteringTable = "Error altering table: '%s'";
// 30268
constexpr const char* SQDBINDEXKeywordExpected = "'INDEX' keyword expected, but '%s' found at line %d, column %d";
// 30269
constexpr const char* SQDBIndexNameExpected = "index name expected, but '%s' found at line %d, column %d";
// 30271
constexpr const char* SQDBONKeywordExpected = "'ON' keyword expected, but '%s' found at line %d, column %d";
// 30273
constexpr const char* SQDBSymbolExpectedBut = "'(' symbol expected, but '%s' found at line %d, column %d";
// 30295
constexpr const char* SQDBUnsupportedAutoincDataType = "Unsupported Autoinc DataType (%s) found at line %d, column %d";
// 30297, 30357
constexpr const char* SQDBErrorParsingParameterAtLine = "Error parsing parameter '%s' at line %d, column %d";
// 30299
constexpr const char* SQDBDefaultValueForColumnDeclaredTwice = "default value for column '%s' declared twice";
// 30327
constexpr const char* SQDBInvalidTableNameInReference = "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s";
// 30347
constexpr const char* SQDBRestructureTableError = "Restructure table error: '%s'";
// 30351
constexpr const char* SQDBFieldByNameAlreadyExists = "Field by name '%s' already exists";
// 30356
constexpr const char* SQDBParameterValueUndefined = "Parameter Value undefined (FieldName='%s', Type='%s')";
// 30358
constexpr const char* SQDBValueForParameterNotFound = "Value for parameter '%s' not found";
// 30491
constexpr const char* SQDBErrorTruncatingTable = "Error truncating table: '%s'";

// Sessions, databases and datasets.
// 10007, 10111
constexpr const char* SQDBDatasetNotInEditOrInsertMode = "Dataset not in edit or insert mode";
// 10026
constexpr const char* SQDBCannotRetrieveRecord = "Cannot retrieve record";
// 10029, 10068, 10075
constexpr const char* SQDBDatasetIsNotOpened = "Dataset is not opened";
// 10030, 10076
constexpr const char* SQDBDatasetIsNotInInsertOrEdit = "Dataset is not in insert or edit mode";
// 10032, 10069, 10077, 10106, 10107
constexpr const char* SQDBDatasetIsInReadOnlyMode = "Dataset is in read only mode";
// 10271
constexpr const char* SQDBCannotPerformLOCATEOnAClosedDataset = "Cannot perform LOCATE on a closed dataset";
// 10325
constexpr const char* SQDBCannotFindIndex = "Cannot find index %s";
// 10515, 30448
constexpr const char* SQDBDbTableAlreadyExists = "Table '%s.%s' already exists";
// 20001
constexpr const char* SQDBErrorCreatingTableHandle = "Error creating table handle";
// 20002
constexpr const char* SQDBInvalidSessionName = "Invalid session name '%s'";
// 20007
constexpr const char* SQDBDatabaseEngineIsNotInitialized = "Database Engine is not initialized";
// 20019
constexpr const char* SQDBFieldIsNotInTheCurrentIndex = "Field %s is not in the current index";
// 20034, 30142
constexpr const char* SQDBNoSQLStatementAvailable = "No SQL statement available";
// 20175, 20177, 20178, 20179, 20180, 20181, 20182, 20183
constexpr const char* SQDBCannotPerformOperationOnADatabaseIn = "Cannot perform '%s' operation on a database in transaction";
// 20199
constexpr const char* SQDBProblemOccuredWhileCopyingTable = "Problem occured while copying table '%s': '%s'";
// 20257
constexpr const char* SQDBInvalidBlobCompressionModeMust = "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create table '%s'";
// 20274
constexpr const char* SQDBMaxConnectionsValueMustBePositive = "MaxConnections value must be positive ( >= 0)";
// 20297
constexpr const char* SQDBCannotCopyTable = "Cannot copy table \"%s\". Field object for field \"%s\" is not created.";
// 30141
constexpr const char* SQDBOperationOnOpenDataset = "Cannot perform this operation on an open dataset";
// 30447
constexpr const char* SQDBCannotCopyTableInto = "Cannot copy table '%s.%s' into it self";
// 30449
constexpr const char* SQDBCreateDatabaseError = "Create database error: '%s'";
// 30450
constexpr const char* SQDBCreateTableError = "Create table '%s.%s' error: '%s'";
// 30453
constexpr const char* SQDBCannotCreateTableWithField = "Cannot create table '%s' with field: %s %s(%d)";
// 30456
constexpr const char* SQDBOperationFailed = "Operation %s failed: %s";
// 30499
constexpr const char* SQDBMissingFieldName = "Missing field name. FieldNo=%d, table '%s'";

// Codes that other code reacts to.
constexpr int32_t kQDBErrIncorrectPassword = 30445;          // open loop asks for another password
constexpr int32_t kQDBErrTableInTransaction = 20182;         // creating a table inside a transaction
constexpr int32_t kQDBErrRestructureInTransaction = 20180;   // the same, met while restructuring
constexpr const char* SQDBRestructureTableOperation = "RestructureTable";

// The engine memory manager's codes.
constexpr int32_t kQDBErrFreeInvalidPointer = 30001;
constexpr int32_t kQDBErrReallocInvalidPointer = 30002;
constexpr int32_t kQDBErrMemoryLimitExceeded = 30004;
constexpr int32_t kQDBErrBlockSizeInvalidPointer = 30005;
constexpr int32_t kQDBErrReallocMem = 30014;
constexpr int32_t kQDBErrGetMem = 30015;
constexpr int32_t kQDBErrMemoryOverrun = 30137;
constexpr int32_t kQDBErrFreeAndNilMem = 30138;
constexpr int32_t kQDBErrAllocateZeroBytes = 30286;
constexpr int32_t kQDBErrUnknownGetMemMethod = 30340;

// The two four-digit codes, raised in the formatted form.
constexpr int32_t kQDBErrNullExpectedForNotNull = 2011;
constexpr int32_t kQDBErrFieldNameExpected = 2156;
