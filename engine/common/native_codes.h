// The native error codes the engine raises, each named by what failed. The
// numbers are the engine's public contract: callers, peers and tools test
// them, so a code is never renumbered, and a new failure takes a number of
// its own. The texts stay at the raise sites (or, for the index layer, in
// index/index_error.h beside these codes). Grouped by the layer that raises
// them; a code raised by two layers sits with the lower one.
#pragma once

namespace zid {

// ---- common: the memory manager -------------------------------------------
inline constexpr int kNativeFreeInvalidPointer = 30001;
inline constexpr int kNativeReallocInvalidPointer = 30002;
inline constexpr int kNativeMemSizeInvalidPointer = 30005;
inline constexpr int kNativeReallocFailed = 30014;
inline constexpr int kNativeGetMemFailed = 30015;
inline constexpr int kNativeMemoryOverrun = 30137;
inline constexpr int kNativeAllocZeroBytes = 30286;

// ---- compress: engine streams and the compressed BLOB stream ----------------
inline constexpr int kNativeBlobStreamTooSmall = 10081;
inline constexpr int kNativeBlobStreamHeadersTooSmall = 10082;
inline constexpr int kNativeBlobStreamHeadersSeek = 10083;
inline constexpr int kNativeCompressBlockFailed = 10085;
inline constexpr int kNativeBlobStreamBlockRead = 10086;
inline constexpr int kNativeDecompressBlockFailed = 10087;
inline constexpr int kNativeDecompressSizeMismatch = 10088;
inline constexpr int kNativeDecompressChecksumMismatch = 10089;
inline constexpr int kNativeBlobStreamShortRead = 10090;
inline constexpr int kNativeBlobStreamBadExtension = 10098;
inline constexpr int kNativeBlobStreamBlockSeek = 10099;
inline constexpr int kNativeBlobStreamBlockHeaderWrite = 10100;
inline constexpr int kNativeBlobStreamBlockDataWrite = 10101;
inline constexpr int kNativeBlobStreamOpenSeek = 10103;
inline constexpr int kNativeFileStreamCreate = 10104;
inline constexpr int kNativeFileStreamOpen = 10105;
// Whole-stream copies: a read or a write that moved fewer bytes than asked.
inline constexpr int kNativeStreamRead = 10146;
inline constexpr int kNativeStreamWrite = 10147;
inline constexpr int kNativeStreamZeroBlockSize = 10418;
inline constexpr int kNativeStreamLoadZeroBlockSize = 10419;

// ---- disk: the database file and its operating-system calls ----------------
inline constexpr int kNativeFileCreate = 30361;
inline constexpr int kNativeFileOpen = 30364;   // also a name created when missing
inline constexpr int kNativeFileClose = 30365;  // also a remove or a rename
inline constexpr int kNativeFileAccessMode = 30366;
inline constexpr int kNativeFileShareMode = 30367;
inline constexpr int kNativeFileTruncate = 30370;
inline constexpr int kNativeFileGetSize = 30371;
inline constexpr int kNativeFileSetPosition = 30372;
inline constexpr int kNativeFileGetPosition = 30373;
inline constexpr int kNativeFileBlankName = 30374;
inline constexpr int kNativeFileClosed = 30376;
inline constexpr int kNativeFileAlreadyOpen = 30377;
inline constexpr int kNativeFileFlush = 30379;
inline constexpr int kNativeFileHandleLost = 30503;

// ---- disk: the header, the preamble, pages --------------------------------
inline constexpr int kNativeHeaderReadFileClosed = 10459;
inline constexpr int kNativeHeaderWriteFileClosed = 10460;
inline constexpr int kNativeDatabaseFileInUse = 10461;
inline constexpr int kNativeHeaderWrite = 10462;
inline constexpr int kNativeDatabaseFileInUseAtOpen = 10462;  // an open of a file already open
inline constexpr int kNativeHeaderRead = 10464;
inline constexpr int kNativePageRead = 10468;
inline constexpr int kNativePageWrite = 10469;
inline constexpr int kNativeBadSignature = 10470;
inline constexpr int kNativeInvalidPageNo = 10471;
inline constexpr int kNativePagePartRead = 10474;
inline constexpr int kNativePagePartWrite = 10475;
inline constexpr int kNativePagePartReadOffset = 10476;
inline constexpr int kNativePagePartWriteOffset = 10477;
inline constexpr int kNativeInvalidPageSize = 10478;
inline constexpr int kNativeInvalidPagesPerExtent = 10479;
inline constexpr int kNativePageVersionWrite = 20198;
inline constexpr int kNativeInvalidDatabaseFormat = 20237;
inline constexpr int kNativeObjectIdFileClosed = 30399;
inline constexpr int kNativeObjectIdRead = 30400;
inline constexpr int kNativeObjectIdLocked = 30401;
inline constexpr int kNativeObjectIdWrite = 30404;
inline constexpr int kNativePreambleRead = 30439;  // crypto block or lock area
// Encryption: the password check and the pages.
inline constexpr int kNativeWrongPassword = 30445;
inline constexpr int kNativePageDecrypt = 30446;
inline constexpr int kNativeUnknownCipher = 30447;
inline constexpr int kNativePageEncrypt = 30448;  // also the password check block

// ---- disk: the redo log ---------------------------------------------------
inline constexpr int kNativeLogOfAnotherFile = 10480;
inline constexpr int kNativeLogDamaged = 10481;

// ---- disk: the page cache and sessions' pages ------------------------------
inline constexpr int kNativePageBufferNil = 20038;
inline constexpr int kNativeInvalidPageModification = 20039;
inline constexpr int kNativeInvalidNewPageNo = 20064;
inline constexpr int kNativeCommitInvalidPage = 20085;
inline constexpr int kNativeCommitUsedPage = 20086;
inline constexpr int kNativeRollbackCleanPage = 20087;
// A savepoint taken twice, or let go while none is held (shared with
// kNativeRollbackCleanPage).
inline constexpr int kNativeSavepointMisuse = 20087;
inline constexpr int kNativeRollbackUsedPage = 20088;
inline constexpr int kNativePageNotInUse = 20089;
inline constexpr int kNativePageOfOtherSession = 20090;
inline constexpr int kNativeFreeUncommittedPages = 20097;
inline constexpr int kNativeSessionPagesHeld = 20152;
inline constexpr int kNativeWrongPageType = 20153;
inline constexpr int kNativeSortedListEmpty = 20165;
inline constexpr int kNativeSortedListKey = 20166;
inline constexpr int kNativeSortedListPageNotFound = 20167;
inline constexpr int kNativeInvalidSessionId = 20186;
inline constexpr int kNativeTemporaryPageWrite = 20522;

// ---- disk: free space maps -------------------------------------------------
inline constexpr int kNativeFreeSpaceSearchMap = 30423;
inline constexpr int kNativeFreeSpacePfs = 30424;
inline constexpr int kNativePageAlreadyUsed = 30425;
inline constexpr int kNativePageAlreadyFree = 30427;
inline constexpr int kNativeFreeSpaceEam = 30428;
inline constexpr int kNativePageNotAddressable = 30430;
inline constexpr int kNativeEamPageNotAddressable = 30431;
inline constexpr int kNativeFreeSpaceHighestPfs = 30432;
inline constexpr int kNativeDeleteMapPage = 30434;

// ---- disk: internal files, the table list, the system directory -----------
inline constexpr int kNativeInternalFileWrongPageType = 20155;
inline constexpr int kNativeInternalFileNotOpen = 20156;
inline constexpr int kNativeInternalFileExists = 20157;
inline constexpr int kNativeInternalFileWritePastEnd = 20158;
inline constexpr int kNativeInternalFileSeekPastEnd = 20159;
inline constexpr int kNativeInternalFileCompress = 20187;
inline constexpr int kNativeInternalFileDecompress = 20189;
inline constexpr int kNativeInternalFileCreateExists = 30383;
inline constexpr int kNativeInternalFileRead = 30387;
inline constexpr int kNativeInternalFileReadPastEnd = 30388;
inline constexpr int kNativeInternalFileClosed = 30389;
inline constexpr int kNativeSystemDirectoryCreate = 30392;
inline constexpr int kNativeTableListForDelete = 20130;
inline constexpr int kNativeTableListForRename = 20131;
inline constexpr int kNativeTableListOpen = 30393;
inline constexpr int kNativeTableExists = 30395;
inline constexpr int kNativeTableListFind = 30396;
inline constexpr int kNativeTableListRename = 30397;
inline constexpr int kNativeTableListDelete = 30405;

// ---- disk: connections, file locks and table locks -------------------------
inline constexpr int kNativeSessionSlotLock = 20093;
inline constexpr int kNativeTooManyConnections = 20094;
inline constexpr int kNativeSessionDisconnect = 20095;
inline constexpr int kNativeSessionSlotUnlock = 20096;
inline constexpr int kNativeNilPointer = 20129;  // a part of a database not set up
inline constexpr int kNativeFileChangedOutside = 20196;
inline constexpr int kNativeTableLockListFull = 20200;
inline constexpr int kNativeTableLocksRemain = 20201;
inline constexpr int kNativeTableLockNotFound = 20202;
inline constexpr int kNativeTableLockFailed = 20203;
inline constexpr int kNativeTableUnlockFailed = 20204;
inline constexpr int kNativeRecordLockFailed = 20205;
inline constexpr int kNativeRecordUnlockFailed = 20206;
inline constexpr int kNativeTablesLocked = 20210;
inline constexpr int kNativeTablesUnlockFailed = 20211;
inline constexpr int kNativeCommitLocked = 20213;  // commit or checkpoint
inline constexpr int kNativeOpenLocked = 20230;
inline constexpr int kNativeDatabaseLocked = 20231;  // a read of shared state
inline constexpr int kNativeFreePageLocked = 20232;
inline constexpr int kNativeCommitTableLocksFailed = 20233;
inline constexpr int kNativeCommitTableLocksRemain = 20234;
inline constexpr int kNativeMixedUserModes = 20235;
inline constexpr int kNativePageCountLocked = 20236;
inline constexpr int kNativeSingleUserLock = 20240;
inline constexpr int kNativeSingleUserUnlock = 20241;
inline constexpr int kNativeMemoryTooManyConnections = 20520;
inline constexpr int kNativeMemoryObjectIdsExhausted = 20521;

// ---- index: B+-trees, record and page indexes -----------------------------
// Page format.
inline constexpr int kNativeIndexNodeInsertOnLeaf = 20020;
inline constexpr int kNativeIndexPathTooDeep = 20021;
inline constexpr int kNativeIndexKeyTooLong = 20022;
inline constexpr int kNativeIndexNodeRemoveOnLeaf = 20024;
inline constexpr int kNativeIndexPageEmpty = 20025;
// Integrity check.
inline constexpr int kNativeIndexLeafOrder = 20028;
inline constexpr int kNativeIndexLeafRefOrder = 20029;
inline constexpr int kNativeIndexCircularLinks = 20030;
inline constexpr int kNativeIndexPrevLink = 20031;
inline constexpr int kNativeIndexNextLink = 20032;
inline constexpr int kNativeIndexNodeOrder = 20033;
inline constexpr int kNativeIndexChildRange = 20034;
inline constexpr int kNativeIndexBadPage = 20194;
// Key paths and steps along them.
inline constexpr int kNativeIndexPathLength = 20051;
inline constexpr int kNativeIndexPathPages = 20052;
inline constexpr int kNativeRecordIndexStepEmptyPath = 20069;  // also the leaf of a path
inline constexpr int kNativeRecordIndexNextLinkMissing = 20070;
inline constexpr int kNativeRecordIndexPriorLinkMissing = 20071;
inline constexpr int kNativePageIndexNextEmptyPath = 20099;
inline constexpr int kNativePageIndexNextLinkMissing = 20100;
inline constexpr int kNativePageIndexPriorEmptyPath = 20101;
inline constexpr int kNativePageIndexPriorLinkMissing = 20102;
// Record indexes.
inline constexpr int kNativeIndexDeleteKeyNotFound = 20027;
inline constexpr int kNativeIndexGetCurrent = 20053;
inline constexpr int kNativeIndexEmpty = 20074;
inline constexpr int kNativeIndexRecNoTooLarge = 20075;
inline constexpr int kNativeIndexScanNil = 20077;
inline constexpr int kNativeIndexScanParams = 20078;
inline constexpr int kNativeIndexDropNoRoot = 20119;
inline constexpr int kNativeIndexEmptyNoRoot = 20120;
inline constexpr int kNativeIndexRecordAtNoNoRoot = 20122;
inline constexpr int kNativeIndexGetRecordNoRoot = 20123;
inline constexpr int kNativeIndexFindNoRoot = 20124;
inline constexpr int kNativeIndexDeleteNoRoot = 20125;
inline constexpr int kNativeIndexKeyFreeNoRoot = 20126;  // shared with kNativeMissingFieldName
inline constexpr int kNativeIndexInsertNoRoot = 20127;   // shared with kNativeBadFieldDefinition
inline constexpr int kNativeIndexCompareRecord = 20170;
inline constexpr int kNativeIndexUpdateKeyNotFound = 20250;
inline constexpr int kNativeIndexRecordNotRetrieved = 20253;
inline constexpr int kNativeIndexNeighbourNoRoot = 20293;
inline constexpr int kNativeIndexComparePathsNil = 10384;
inline constexpr int kNativeIndexComparePathsOtherNil = 10385;
// Page indexes.
inline constexpr int kNativePageIndexAtEmptyPath = 20103;
inline constexpr int kNativePageIndexNextAbsent = 20104;
inline constexpr int kNativePageIndexPrevAbsent = 20105;
inline constexpr int kNativePageIndexPageFull = 20106;
inline constexpr int kNativePageIndexCounterAtEmptyPath = 20107;
inline constexpr int kNativePageIndexSetCounterAtEmptyPath = 20108;
inline constexpr int kNativePageIndexSubtractNoTree = 20110;
inline constexpr int kNativePageIndexSubtractAbsent = 20111;
inline constexpr int kNativePageIndexSubtractEmpty = 20112;
inline constexpr int kNativePageIndexRecNoTooLarge = 20113;
inline constexpr int kNativePageIndexFirstRecNoAbsent = 20114;
inline constexpr int kNativePageIndexFirstNoTree = 20115;
inline constexpr int kNativePageIndexLastNoTree = 20116;
inline constexpr int kNativePageIndexFindNoTree = 20117;
inline constexpr int kNativePageIndexCheckTotal = 20292;

// ---- table: field and index definitions ------------------------------------
inline constexpr int kNativeFieldDataRead = 10000;  // the field of a read
inline constexpr int kNativeFieldDataSize = 10002;
inline constexpr int kNativeFieldDataNil = 10003;
inline constexpr int kNativeFieldDataWrite = 10004;  // the field of a write
inline constexpr int kNativeInvalidFieldNo = 10006;
inline constexpr int kNativeNoFieldsInMemory = 10131;
inline constexpr int kNativeFindIndexDirections = 10276;
inline constexpr int kNativeFindIndexCases = 10277;
inline constexpr int kNativeBuildIndexDirections = 10278;
inline constexpr int kNativeBuildIndexCases = 10279;
inline constexpr int kNativeIndexIdNotFound = 10324;
inline constexpr int kNativeFindIndexNoFields = 10389;
inline constexpr int kNativeFindIndexNoDirections = 10390;
inline constexpr int kNativeFindIndexNoCases = 10391;
inline constexpr int kNativeBlobBlockSizeZero = 10421;
inline constexpr int kNativeDuplicateFieldName = 10424;
inline constexpr int kNativeIndexNotFound = 20018;
inline constexpr int kNativeIndexFieldNotFound = 20043;
// A field list a table cannot be created with; the record index's checks
// before an insert (kNativeIndexKeyFreeNoRoot, kNativeIndexInsertNoRoot)
// share these two numbers.
inline constexpr int kNativeMissingFieldName = 20126;
inline constexpr int kNativeBadFieldDefinition = 20127;
inline constexpr int kNativeNoFieldsOnCreate = 20128;
inline constexpr int kNativeNoFieldsStored = 20142;
inline constexpr int kNativeAutoincExceeded = 20160;
inline constexpr int kNativeBadTableHeader = 20164;
inline constexpr int kNativeRecordTooLarge = 20174;
inline constexpr int kNativeIndexBlobField = 20295;
inline constexpr int kNativeUnsupportedDataType = 30007;
inline constexpr int kNativeNoSequenceValue = 30012;
inline constexpr int kNativeMethodNotOverridden = 30339;
inline constexpr int kNativeFieldNotFound = 30343;
inline constexpr int kNativeFieldExists = 30344;
inline constexpr int kNativeAutoincFieldNo = 30402;
inline constexpr int kNativeAutoincCounterNo = 30403;
inline constexpr int kNativeFieldWithoutRecord = 30500;
inline constexpr int kNativeListIndexOutOfBounds = 30501;
inline constexpr int kNativeInvalidFieldSize = 30502;
inline constexpr int kNativeDatasetKindUnknownType = 30289;

// ---- table: constraints ------------------------------------------------------
inline constexpr int kNativeCheckFieldNotFound = 30024;
inline constexpr int kNativeNotNullViolated = 30026;
inline constexpr int kNativeConstraintFieldNotFound = 30027;
inline constexpr int kNativeRangeFieldNotFound = 30028;
inline constexpr int kNativeMinViolated = 30029;
inline constexpr int kNativeMaxViolated = 30030;
inline constexpr int kNativeConstraintAssign = 30035;
inline constexpr int kNativeConstraintCheckKind = 30036;
inline constexpr int kNativeConstraintName = 30038;
inline constexpr int kNativeConstraintTake = 30040;
inline constexpr int kNativeUnknownConstraintType = 30316;
inline constexpr int kNativePrimaryKeyViolated = 30319;
inline constexpr int kNativeUniqueViolated = 30320;
inline constexpr int kNativePrimaryIndexNotFound = 30325;
inline constexpr int kNativeUniqueIndexNotFound = 30326;
inline constexpr int kNativeKeyFieldNotFound = 30329;
inline constexpr int kNativeKeyNullViolated = 30330;
inline constexpr int kNativePrimaryKeyFieldNotFound = 30331;
inline constexpr int kNativeUniqueKeyFieldNotFound = 30332;

// ---- table: typed values ----------------------------------------------------
inline constexpr int kNativeValueBufferExceeded = 20056;
inline constexpr int kNativeValueIsNull = 30016;
inline constexpr int kNativeIncompatibleTypes = 30044;
inline constexpr int kNativeCollateResult = 30045;
inline constexpr int kNativeUnicodeUnsupported = 30046;
inline constexpr int kNativeCompareUnknownType = 30047;
inline constexpr int kNativeSizeUnknownType = 30050;
inline constexpr int kNativeCastFailed = 30051;
inline constexpr int kNativeCastUndefined = 30052;
inline constexpr int kNativeNegateNotNumeric = 30123;
inline constexpr int kNativeAddNotNumeric = 30124;
inline constexpr int kNativeMulNotNumeric = 30126;
inline constexpr int kNativeDivNotNumeric = 30127;
inline constexpr int kNativeDivision = 30128;
inline constexpr int kNativeCompareNull = 30140;

// ---- table: records, pages, table data ---------------------------------------
inline constexpr int kNativeGetRecordNoManager = 10015;
inline constexpr int kNativeGetRecordNoIndexes = 10016;
inline constexpr int kNativeGetRecordNoBuffer = 10380;
inline constexpr int kNativeRenameOpenTable = 10150;
inline constexpr int kNativeRepairLargePageIndex = 10512;
inline constexpr int kNativeDeleteOpenTable = 20017;
inline constexpr int kNativeTableNotOpen = 20044;
inline constexpr int kNativeInsertRecordNoManager = 20135;
inline constexpr int kNativeInsertRecordNoBuffer = 20136;
inline constexpr int kNativeDeleteRecordNoManager = 20137;
inline constexpr int kNativeUpdateRecordNoManager = 20138;
inline constexpr int kNativeUpdateRecordNoBuffer = 20139;
inline constexpr int kNativeBadRecordCount = 20140;
inline constexpr int kNativeRecordPageFull = 20141;
inline constexpr int kNativeFirstUsedSlot = 20143;
inline constexpr int kNativeLastUsedSlot = 20144;
inline constexpr int kNativeReadFirst = 20145;
inline constexpr int kNativeReadNext = 20146;  // also a used slot by number
inline constexpr int kNativeReadLast = 20147;
inline constexpr int kNativeReadPrior = 20148;
inline constexpr int kNativeTableMetaNotOpen = 20176;
inline constexpr int kNativeExclusiveOtherUser = 20208;
inline constexpr int kNativeOpenLockedTable = 20209;
inline constexpr int kNativeBlobTableLocked = 20214;
inline constexpr int kNativeFindKeyTableLocked = 20215;
inline constexpr int kNativeSetRecordNoTableLocked = 20216;
inline constexpr int kNativeGetRecordNoTableLocked = 20217;
inline constexpr int kNativeRecordCountTableLocked = 20218;
inline constexpr int kNativeRecordAtNumberTableLocked = 20219;
inline constexpr int kNativeNumberOfRecordTableLocked = 20220;
inline constexpr int kNativeExclusiveOtherCursor = 20242;

// ---- table: BLOB values ---------------------------------------------------------
inline constexpr int kNativeBlobStreamZeroBlockSize = 20149;
inline constexpr int kNativeBlobCacheHeld = 20150;
inline constexpr int kNativeBlobNil = 20161;
inline constexpr int kNativeBlobValue = 20162;  // a BLOB value cannot be read or written
inline constexpr int kNativeBlobFieldNotFound = 20171;
inline constexpr int kNativeBadBlobFieldId = 20172;
inline constexpr int kNativeBadBlobSize = 20248;
inline constexpr int kNativeSmallBlobPageFull = 20290;
inline constexpr int kNativeBadSmallBlobPage = 20291;

// ---- table: the metadata stream, one code per member read or written -------
enum TZIDStreamCode : int {
  // name, ObjectID of every definition
  kRdObjNameLen = 10166,
  kRdObjName = 10167,
  kRdObjID = 10169,
  kWrObjNameLen = 10164,
  kWrObjName = 10165,
  kWrObjID = 10168,
  // field definition
  kRdFldStorageType = 10170,
  kRdFldDataType,
  kRdFldSize,
  kRdFldBlobAlgorithm,
  kRdFldBlobMode,
  kRdFldBlobBlockSize,
  kRdFldAutoincIncrement,
  kRdFldAutoincInitial,
  kRdFldAutoincMin,
  kRdFldAutoincMax,
  kRdFldAutoincCycled,
  kWrFldStorageType = 10181,
  kWrFldDataType,
  kWrFldSize,
  kWrFldBlobAlgorithm,
  kWrFldBlobMode,
  kWrFldBlobBlockSize,
  kWrFldAutoincIncrement,
  kWrFldAutoincInitial,
  kWrFldAutoincMin,
  kWrFldAutoincMax,
  kWrFldAutoincCycled,
  // typed value
  kRdValType = 10192,
  kRdValNull,
  kRdValSize,
  kRdValData,
  kWrValType = 10196,
  kWrValNull,
  kWrValSize,
  kWrValData,
  // index definition and its columns
  kRdIdxKind = 10200,
  kRdIdxUnique,
  kRdIdxPrimary,
  kRdIdxColumnCount,
  kRdIdxRootPage,
  kRdColNameLen,
  kRdColName,
  kRdColDescending,
  kRdColCaseInsensitive,
  kRdColMaxIndexedSize,
  kWrIdxKind = 10210,
  kWrIdxUnique,
  kWrIdxPrimary,
  kWrIdxColumnCount,
  kWrIdxRootPage,
  kWrColNameLen,
  kWrColName,
  kWrColDescending,
  kWrColCaseInsensitive,
  kWrColMaxIndexedSize,
  // constraint definition
  kRdConReservedID = 10220,
  kRdConTableID,
  kRdConColumnID,
  kRdConNameCount,
  kRdConName,
  kRdConKeyCount,
  kRdConKeyID,
  kRdConKeyNameCount,
  kRdConKeyName,
  kWrConReservedID = 10229,
  kWrConTableID,
  kWrConColumnID,
  kWrConNameCount,
  kWrConName,
  kWrConKeyCount,
  kWrConKeyID,
  kWrConKeyNameCount,
  kWrConKeyName,
  // lists and the table metadata stream
  kRdListCount = 10238,
  kWrListCount,
  kRdConType,
  kWrConType,
  kRdRecordPageIndexRoot = 10242,
  kRdBlobPageIndexRoot,
  kWrRecordPageIndexRoot,
  kWrBlobPageIndexRoot,
  // counters file
  kRdCntCount = 10246,
  kRdCntValue,
  kRdCntChangeCount,
  kRdCntRecordCount,
  kWrCntCount = 10250,
  kWrCntValue,
  kWrCntChangeCount,
  kWrCntRecordCount,
};

// ---- table and sql: statements and conditions ------------------------------
// A statement that does not parse, one whose names do not bind, a value
// error (types an operator cannot take, a cast that fails), and a statement
// the engine refuses (a constraint, a name that already exists).
enum : int {
  kSqlSyntaxError = 11949,
  kSqlBindError = 11950,
  kSqlTypeError = 11951,
  kSqlStatementError = 11952,
  // A table's fields or indexes changed since the statement was bound
  // (through a dataset, or by another program): the session binds the
  // statement again and runs it once more.
  kSqlSchemaChanged = 11953,
  // A statement's read of a table found the table's read lock refused
  // (another user held the table past the wait): raised instead of taking
  // the refusal for the end of the table's records.
  kSqlTableLocked = 11954,
};

// ---- access: datasets, cursors, sessions, the database -----------------------
inline constexpr int kNativeNotEditing = 10007;  // a BLOB written outside edit or insert
inline constexpr int kNativeBookmarkRecord = 10026;
inline constexpr int kNativePostInactive = 10029;
inline constexpr int kNativePostNotEditing = 10030;
inline constexpr int kNativeRangeInactive = 10031;
inline constexpr int kNativeReadOnly = 10032;
inline constexpr int kNativeDeleteInactive = 10068;
inline constexpr int kNativeDeleteReadOnly = 10069;
inline constexpr int kNativeFindByExpressionNil = 10272;
inline constexpr int kNativeTableHandle = 20001;
inline constexpr int kNativeInvalidSessionName = 20002;
inline constexpr int kNativeTableNotFound = 20016;
inline constexpr int kNativeCopyField = 20023;
inline constexpr int kNativeBlobCompressionMode = 20132;
inline constexpr int kNativeConversionFailed = 20238;
inline constexpr int kNativeNoIndexForKey = 20258;
inline constexpr int kNativeNoIndexForRange = 20259;
inline constexpr int kNativeInvalidPassword = 20298;
inline constexpr int kNativeRenameTableExists = 20503;
inline constexpr int kNativeRenameTableIntoItself = 20504;
inline constexpr int kNativeIndexExists = 20505;
inline constexpr int kNativeIndexNameNotFound = 20506;
inline constexpr int kNativeCursorTableNil = 20507;
inline constexpr int kNativeCopyLayoutsDiffer = 20508;
inline constexpr int kNativeCopyRecordRefused = 20509;
inline constexpr int kNativeBlobAlreadyOpen = 20510;
inline constexpr int kNativeCopyBlobUnreadable = 20511;
inline constexpr int kNativeCopyCountMismatch = 20512;
inline constexpr int kNativeConvertValue = 20523;
inline constexpr int kNativeLocateValueCount = 20524;

}  // namespace zid
