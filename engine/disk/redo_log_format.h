// The redo log's on-disk constants and the few helpers every part of the
// log shares (the format itself is described in redo_log.h). Private to
// the log's own sources: redo_log.cpp (the log header and its run),
// redo_log_append.cpp (writing records), redo_log_read.cpp (reading and
// replaying them) and redo_log_salvage.cpp (logs kept aside).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"
#include "common/crc.h"
#include "common/types.h"
#include "disk/changed_runs.h"
#include "disk/redo_log.h"

namespace zid::redo_log {

constexpr std::uint32_t kRecordMagic = 0x474C445A;  // "ZDLG"
constexpr std::uint32_t kCommitMagic = 0x54494D43;  // "CMIT"
constexpr std::uint16_t kWholePagesVersion = 1;
constexpr std::uint16_t kChangeEntriesVersion = 2;  // may hold change entries
constexpr std::uint32_t kChangeEntryFlag = 0x80000000u;
constexpr std::size_t kRunHeaderSize = kChangedRunHeaderSize;
constexpr std::uint32_t kLogHeaderMagic = 0x484C445A;  // "ZDLH"
constexpr std::uint16_t kRunVersion = 3;               // records with the run's salt and flushed end
// The log header of a run that writers beside one another keep in the log
// after their writes in place (records as version 3). An earlier build
// takes any record in a log for a dead writer's and would replay the whole
// run over allocations made since: this header, which it cannot parse,
// makes it refuse the log (10481) instead.
constexpr std::uint16_t kKeptRunVersion = 4;
// The records of an encrypted database (kSealedRecordVersion) hold its
// pages plain under the log's stream cipher (sealed entries): their runs'
// log headers say 5 and 6 for 3 and 4, which an earlier build cannot
// parse, so it refuses the log (10481) instead of taking the records it
// cannot read for the end of the log and dropping them.
constexpr std::uint16_t kSealedRunVersion = 5;
constexpr std::uint16_t kSealedKeptRunVersion = 6;
inline bool IsRunHeaderVersion(std::uint16_t version) {
  return version >= kRunVersion && version <= kSealedKeptRunVersion;
}
constexpr std::uint16_t kSealedRecordVersion = 4;
inline bool IsRunRecordVersion(std::uint16_t version) {
  return version == kRunVersion || version == kSealedRecordVersion;
}
// A sealed entry (the length's second bit): its bytes after its 8-byte
// head (a whole page's, or a change entry's runs with their heads) are the
// plain page's under the log's stream cipher, at their place in the
// record's body; the page is enciphered with the page chaining when it is
// written in place. Other entries hold bytes as they go to the file.
constexpr std::uint32_t kSealedEntryFlag = 0x40000000u;
// The first entry of a sealed record: 8 bytes, the nonce of its keystream.
constexpr PageNo kNonceEntry = -2;
constexpr std::size_t kNonceSize = 8;
constexpr std::size_t kLogHeaderUsed = 36;
constexpr std::size_t kLogHeaderCrcAt = 32;
constexpr std::size_t kRecordHeaderSize = 64;
constexpr std::size_t kLegacyHeadSize = 48;  // an earlier engine's records
constexpr std::size_t kTrailerSize = 8;
constexpr std::size_t kEntryHeaderSize = 8;
constexpr PageNo kHeaderEntry = -1;
// The file header's LastUsedPageNo (its other fields' places are file_layout.h's).
constexpr int kLastUsedPageNoOffset = 34;
// The most of a record held in memory on its way to the log, and the
// most of that buffer kept between records.
constexpr std::size_t kWriteChunk = 256 << 10;
constexpr std::size_t kKeptBuffer = 64 << 10;

// The standard CRC-32 (zlib's crc32 gives the same values); crc = 0 starts
// one. It is the engine's register CRC with the register complemented
// before and after, which folds long inputs where the processor can.
inline std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  return ~ZIDCrc32(~crc, data, length);
}

// Whether kLogHeaderUsed bytes are a whole log header: magic, a version of
// a run's header and its CRC (its page size is the reader's to check).
inline bool IsWholeLogHeader(const std::uint8_t* head) {
  return LoadLE<std::uint32_t>(head) == kLogHeaderMagic && IsRunHeaderVersion(LoadLE<std::uint16_t>(head + 4)) &&
         LoadLE<std::uint32_t>(head + kLogHeaderCrcAt) == Crc32(0, head, kLogHeaderCrcAt);
}

// Whether a record head (kRecordHeaderSize bytes) is one of the run with
// salt, written for geometry: magic, version, page size, the file's
// offsets and the salt (its place in the run is the reader's to check).
inline bool IsRunRecordHead(const std::uint8_t* head, const TZIDLogGeometry& geometry, std::uint64_t salt) {
  return LoadLE<std::uint32_t>(head) == kRecordMagic && IsRunRecordVersion(LoadLE<std::uint16_t>(head + 4)) &&
         LoadLE<std::uint16_t>(head + 6) == geometry.pageSize &&
         LoadLE<std::int64_t>(head + 16) == geometry.pageAreaStart &&
         LoadLE<std::int64_t>(head + 24) == geometry.headerPosition && LoadLE<std::uint64_t>(head + 48) == salt;
}

inline bool ReadFully(int fd, std::uint8_t* buffer, std::size_t count, std::int64_t position) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, buffer + done, count - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace zid::redo_log
