// Helpers of the redo log's tests: files read and written whole, the records
// of a log's run, and small databases whose pages hold a text.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disk/disk_page_manager.h"
#include "disk/redo_log.h"
#include "support/temp_dir.h"

namespace zid {
namespace test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const Bytes& bytes, std::size_t count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(count));
}

// Where each record of the log's run ends (a 512-byte log header with the
// run's salt at offset 8, then records: body length at offset 44 and salt at
// 48 of a 64-byte head, an 8-byte trailer); the zeros the log grows by, or
// a record of an earlier run, end the walk.
inline std::vector<std::int64_t> RecordEnds(const Bytes& log) {
  std::vector<std::int64_t> ends;
  std::size_t at = 512;
  if (log.size() < 16 || std::memcmp(log.data(), "ZDLH", 4) != 0) return ends;
  while (at + 64 <= log.size() && std::memcmp(log.data() + at, "ZDLG", 4) == 0 &&
         std::memcmp(log.data() + at + 48, log.data() + 8, 8) == 0) {
    std::uint32_t body;
    std::memcpy(&body, log.data() + at + 44, 4);
    at += 64 + body + 8;
    ends.push_back(static_cast<std::int64_t>(at));
  }
  return ends;
}

inline void Open(TZIDDiskPageManager& pm, const std::string& path, bool multiUser = false, bool readOnly = false,
                 bool* needsRepair = nullptr, const TZIDPassword& password = {}) {
  bool repair = false;
  pm.OpenDatabaseFile(path, password, multiUser, false, repair, readOnly);
  if (needsRepair) *needsRepair = repair;
}

inline void SetText(TZIDDiskPageManager& pm, PageNo pageNo, const std::string& text) {
  PagePin p = PagePin::Get(pm, 0, pageNo, true, kAnyPageType);
  std::memset(p.Data(), 0, 64);
  std::memcpy(p.Data(), text.data(), text.size());
  p.MarkDirty();
}

// The text at the start of a page's data, up to its first zero (the whole
// data area when there is none: a page filled to the end).
inline std::string Text(TZIDDiskPageManager& pm, PageNo pageNo) {
  PagePin p = PagePin::Get(pm, 0, pageNo, true, kAnyPageType);
  const char* data = reinterpret_cast<const char*>(p.Data());
  return std::string(data, ::strnlen(data, pm.PageDataSize()));
}

// A new file with two committed record pages holding text, checkpointed.
inline std::string MakeDatabase(const TempDir& dir, const std::string& name, PageNo* first, PageNo* second,
                                const std::string& text, const TZIDPassword& password = {}) {
  std::string path = dir.File(name);
  TZIDDiskPageManager pm;
  pm.CreateDatabaseFile(path, password);
  {
    PagePin a = PagePin::Add(pm, 0, kTableRecordPage);
    PagePin b = PagePin::Add(pm, 0, kTableRecordPage);
    *first = a->GetPageNo();
    *second = b->GetPageNo();
    std::memcpy(a.Data(), text.c_str(), text.size() + 1);
    std::memcpy(b.Data(), text.c_str(), text.size() + 1);
  }
  pm.Commit(0);
  pm.CloseDatabaseFile();
  return path;
}

// count full pages (no trailing zeros) added to the file at path and
// committed, filled with fill.
inline std::vector<PageNo> AddPages(const std::string& path, int count, char fill) {
  TZIDDiskPageManager pm;
  bool multiUser = false, repair = false, readOnly = false;
  pm.OpenDatabaseFile(path, {}, multiUser, false, repair, readOnly);
  std::vector<PageNo> added;
  for (int i = 0; i < count; ++i) {
    PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
    added.push_back(p->GetPageNo());
    std::memset(p.Data(), fill, pm.PageDataSize());
  }
  pm.Commit(0);
  pm.CloseDatabaseFile();
  return added;
}

// A database made by MakeDatabase in a directory of its own, and its log's name.
struct SmallDatabase {
  explicit SmallDatabase(const std::string& name, const std::string& text = "base")
      : path(MakeDatabase(dir, name, &p1, &p2, text)), logPath(TZIDRedoLog::PathFor(path)) {}
  TempDir dir;
  PageNo p1 = -1, p2 = -1;
  std::string path, logPath;
};

}  // namespace test
}  // namespace zid
