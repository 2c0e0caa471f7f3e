// Ground for the corrupt-file tests: a sample database built with the
// engine (the station's queue table "Fila" and a table with an INTEGER
// primary index and a text index), a reader that opens a file and reads
// every table through every index and in storage order and checks every
// B-tree, and a raw view of the file's bytes that damages them in the ways
// a torn write, a bad sector or another program could.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/memory_manager.h"
#include "common/native_codes.h"
#include "compress/compression.h"
#include "disk/disk_database_data.h"
#include "disk/disk_page_manager.h"
#include "index/btree.h"
#include "index/key_ref.h"
#include "table/database_data.h"
#include "table/disk_table_data.h"
#include "table/field_types.h"
#include "table/queue_table_fields.h"
#include "table_cursor.h"

namespace zid::test {

// ---------------------------------------------------------------------------
// The sample database

// Builds `file` with "Fila" (queueRows trucks, every seventh one dismissed
// again) and "Pesos" (Id INTEGER primary, Nome STRING(20) indexed, Peso
// INTEGER; weightRows rows, every fifth one deleted again).
// Small pages make deeper trees and longer internal file chains.
inline void BuildSampleDatabase(const std::string& file, int queueRows, int weightRows, uint16_t pageSize = 4096,
                                const TZIDPassword& password = {}) {
  TZIDDiskDatabaseSettings settings;
  settings.fileName = file;
  settings.maxConnections = 10;
  settings.pageSize = pageSize;
  settings.password = password.Password;
  settings.cipherCode = password.CryptoAlgorithm;
  TZIDDiskDatabaseData(settings).CreateDatabase();
  TZIDDiskDatabaseData disk(settings);
  TZIDBaseSession session;
  disk.ConnectSession(session);
  {
    TZIDDatabaseData tables(disk);
    TZIDFieldDefs queue;
    AddQueueTableFields(queue);
    tables.FindOrCreateTableData("Fila").CreateTable(queue, TZIDIndexDefs{}, TZIDConstraintDefs{});

    TZIDFieldDefs weights;
    const std::pair<const char*, uint8_t> weightFields[] = {
        {"Id", kDtInteger}, {"Nome", kDtString}, {"Peso", kDtInteger}};
    for (const auto& [name, type] : weightFields) {
      TZIDFieldDef& f = weights.InternalAddCreated();
      f.Name = name;
      f.SetType(type, type == kDtString ? 20 : 0);
    }
    TZIDIndexDefs indexes;
    TZIDIndexDef& primary = indexes.InternalAddCreated();
    primary.Name = "PorId";
    primary.Columns.push_back({"Id", false, false, 20});
    primary.Unique = true;
    primary.Primary = true;
    TZIDIndexDef& byName = indexes.InternalAddCreated();
    byName.Name = "PorNome";
    byName.Columns.push_back({"Nome", false, false, 20});
    tables.FindOrCreateTableData("Pesos").CreateTable(weights, indexes, TZIDConstraintDefs{});

    TestCursor fila(session, tables.FindOrCreateTableData("Fila"));
    fila.Open();
    for (int i = 0; i < queueRows; ++i) {
      fila.Append();
      for (int f = 0; f < kQueueTableFieldCount; ++f)
        fila.SetText(f, std::string(kQueueTableFields[f].name).substr(0, 3) + std::to_string(i));
      fila.SetText(2, "AA-" + std::to_string(10 + i % 90) + "-" + std::to_string(i));
      fila.SetText(12, "00-00-0000");
      if (!fila.Post()) throw std::runtime_error("sample queue row refused");
    }
    std::vector<RecordID> dismissed;
    fila.AtBeginning = true;
    fila.AtEnd = false;
    for (int i = 0; fila.Next(); ++i)
      if (i % 7 == 3) dismissed.push_back(fila.CurrentRecordID);
    for (const RecordID& id : dismissed) {
      fila.CurrentRecordID = id;
      fila.AtBeginning = fila.AtEnd = false;
      if (!fila.Refresh() || !fila.Delete()) throw std::runtime_error("sample queue row not deleted");
    }
    fila.Close();

    TestCursor pesos(session, tables.FindOrCreateTableData("Pesos"));
    pesos.Open();
    for (int i = 0; i < weightRows; ++i) {
      pesos.Append();
      pesos.SetInt(0, (i * 7919) % 100003);
      pesos.SetText(1, "carga-" + std::to_string(i % 37) + "-" + std::to_string(i));
      pesos.SetInt(2, 1000 + i);
      if (!pesos.Post()) throw std::runtime_error("sample weight row refused");
    }
    std::vector<RecordID> removed;
    pesos.AtBeginning = true;
    pesos.AtEnd = false;
    for (int i = 0; pesos.Next(); ++i)
      if (i % 5 == 1) removed.push_back(pesos.CurrentRecordID);
    for (const RecordID& id : removed) {
      pesos.CurrentRecordID = id;
      pesos.AtBeginning = pesos.AtEnd = false;
      if (!pesos.Refresh() || !pesos.Delete()) throw std::runtime_error("sample weight row not deleted");
    }
    pesos.Close();
  }
  disk.DisconnectSession(session);
}

// ---------------------------------------------------------------------------
// Reading everything

// How a file is read: multi-user or not, after adding and deleting a row in
// each table, and with each table's open asked to repair its record page
// index when it disagrees with the table's counters.
struct ReadOptions {
  bool multiUser = false;
  bool change = false;
  bool repair = false;
  bool filter = false;   // cursors restrict their rows (a bitmap of visible rows)
  std::string password;  // of an encrypted file
};

// What reading a whole file found before it ended or failed.
struct ReadReport {
  int64_t rows = 0;     // rows read, over every order and direction
  int tables = 0;       // tables opened
  std::string problem;  // a fault of the engine (not an engine error): empty when none
};

// Pages still pinned, in the shared cache or among the session's private
// pages.
inline int PinnedPages(const TZIDPageManager& pages, SessionID session) {
  int pinned = 0;
  for (int32_t i = 0; i < pages.SharedCache().Count(); ++i)
    if (pages.SharedCache().At(i)->UseCount() > 0) ++pinned;
  if (const TZIDPageManager::SessionRecord* own = pages.FindSession(session))
    for (int32_t i = 0; i < own->privatePages.Count(); ++i)
      if (own->privatePages.At(i)->UseCount() > 0) ++pinned;
  return pinned;
}

// Closes the cursor's table on every path.
class OpenCursor {
 public:
  explicit OpenCursor(TestCursor& cursor) : cursor_(cursor) { cursor_.Open(); }
  ~OpenCursor() {
    try {
      cursor_.Close();
    } catch (...) {}
  }
  OpenCursor(const OpenCursor&) = delete;
  OpenCursor& operator=(const OpenCursor&) = delete;

 private:
  TestCursor& cursor_;
};

// Reads every row in the cursor's current order, first forwards and then
// backwards. More rows than `limit` means the walk runs in circles.
inline void WalkBothWays(TestCursor& cursor, int64_t limit, ReadReport& report) {
  cursor.AtBeginning = true;
  cursor.AtEnd = false;
  int64_t n = 0;
  while (cursor.Next())
    if (++n > limit) {
      report.problem = "forward walk does not end";
      return;
    }
  report.rows += n;
  cursor.AtBeginning = false;
  cursor.AtEnd = true;
  n = 0;
  while (cursor.Prior())
    if (++n > limit) {
      report.problem = "backward walk does not end";
      return;
    }
  report.rows += n;
}

// Appends a row (whole numbers 900001, texts "novo") and deletes the first
// row in storage order, as the station's intake and dismissal do. A row the
// table refuses is an answer too.
inline void ChangeTable(TestCursor& cursor) {
  const TZIDFieldDefs& defs = cursor.Fields().FieldDefs();
  cursor.IndexObjectID = -1;
  cursor.Append();
  for (int i = 0; i < defs.Count(); ++i) {
    if (defs[i].DataType() == kDtInteger) cursor.SetInt(i, 900001);
    if (defs[i].DataType() == kDtString) cursor.SetText(i, "novo");
  }
  cursor.Post();
  cursor.AtBeginning = true;
  cursor.AtEnd = false;
  if (cursor.Next()) cursor.Delete();
}

// Opens `table`, reads it in storage order and through each of its indexes
// both ways, then checks its record indexes, its record page index and the
// page index's count against the table's.
inline void ReadTable(TZIDBaseSession& session, TZIDDiskTableData& table, const ReadOptions& options,
                      ReadReport& report) {
  TestCursor cursor(session, table);
  cursor.RepairRequested = options.repair;
  if (options.filter) {
    const int32_t size = table.FieldManager() ? table.FieldManager()->MemoryRecordSize() : 0;
    cursor.Filter = [size](const uint8_t* record) {
      unsigned sum = 0;
      for (int32_t i = 0; i < size; ++i) sum += record[i];
      return sum % 2 == 0;
    };
  }
  OpenCursor open(cursor);
  ++report.tables;
  if (options.change) ChangeTable(cursor);
  TZIDDiskRecordManager& records = *table.RecordManager();
  // No walk may meet more rows than the slots of every page of the file.
  const int64_t limit = int64_t{table.Database().PageManager().PageCount()} * std::max(records.RecordsPerPage(), 1) + 1;
  std::vector<int32_t> orders{-1};
  for (int i = 0; i < table.IndexManager()->IndexDefs().Count(); ++i)
    orders.push_back(table.IndexManager()->IndexDefs()[i].ObjectID);
  std::string shortWalk;
  for (int32_t order : orders) {
    cursor.IndexObjectID = order;
    const int64_t before = report.rows;
    WalkBothWays(cursor, limit, report);
    if (!report.problem.empty()) return;
    // Storage order: a walk through a record index trusts the entry counts
    // of its pages, which nothing else holds to check them by.
    const int64_t met = report.rows - before, promised = 2 * records.RecordCount;
    if (order == -1 && !options.filter && met != promised && shortWalk.empty())
      shortWalk = "walks in order " + std::to_string(order) + " met " + std::to_string(met) +
                  " records, the counters promise " + std::to_string(promised);
  }
  for (std::size_t i = 1; i < orders.size(); ++i)
    table.IndexManager()->GetIndex(orders[i]).Tree().Check(cursor.SessionId());
  if (records.PageIndexRoot() != -1) {
    TZIDPageKeyRef keyRef;
    TZIDBTree pageTree(table.Database().PageManager(), keyRef,
                       {kNativePageIndexNextEmptyPath, kNativePageIndexNextLinkMissing, kNativePageIndexPriorEmptyPath,
                        kNativePageIndexPriorLinkMissing});
    pageTree.RootPageNo = records.PageIndexRoot();
    pageTree.Check(cursor.SessionId());
  }
  records.CheckTotal(cursor.SessionId());
  // Reading that ends normally met every record the counters promise, once
  // each way in storage order: a damaged table raises, it never reads
  // shorter or longer.
  report.problem = shortWalk;
}

// One database file opened for one session, disconnected on every path.
class OpenedFile {
 public:
  OpenedFile(const std::string& file, bool multiUser, const std::string& password = {})
      : disk_(Settings(file, password)) {
    session_.multiUser = multiUser;
    session_.maxConnections = 10;
    disk_.ConnectSession(session_);
    tables_ = std::make_unique<TZIDDatabaseData>(disk_);
  }
  ~OpenedFile() {
    tables_.reset();
    try {
      disk_.DisconnectSession(session_);
    } catch (...) {}
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  TZIDBaseSession& Session() { return session_; }
  TZIDDatabaseData& Tables() { return *tables_; }
  TZIDDiskPageManager& Pages() { return disk_.PageManager(); }
  TZIDDiskTableData& Table(const std::string& name) { return tables_->FindOrCreateTableData(name); }

 private:
  static TZIDDiskDatabaseSettings Settings(const std::string& file, const std::string& password) {
    TZIDDiskDatabaseSettings settings;
    settings.fileName = file;
    settings.password = password;
    settings.maxConnections = 10;
    return settings;
  }

  TZIDDiskDatabaseData disk_;
  TZIDBaseSession session_;
  std::unique_ptr<TZIDDatabaseData> tables_;
};

// Opens `file` and reads every table it lists as the options say. Ends
// normally or raises the engine's error; a page still pinned when an error
// leaves the reading is reported as a problem.
inline ReadReport ReadEverything(const std::string& file, const ReadOptions& options = {}) {
  ReadReport report;
  OpenedFile db(file, options.multiUser, options.password);
  try {
    for (const std::string& name : db.Tables().ListTableNames()) {
      ReadTable(db.Session(), db.Table(name), options, report);
      if (!report.problem.empty()) return report;
    }
  } catch (const EZIDException&) {
    if (const int pinned = PinnedPages(db.Pages(), db.Session().sessionID); pinned > 0)
      report.problem = std::to_string(pinned) + " page(s) left pinned by a failed read";
    if (!report.problem.empty()) return report;
    throw;
  }
  if (const int pinned = PinnedPages(db.Pages(), db.Session().sessionID); pinned > 0)
    report.problem = std::to_string(pinned) + " page(s) left pinned after reading";
  return report;
}

// Descriptors of this process open on `file`.
inline int OpenDescriptorsOn(const std::string& file) {
  char wanted[PATH_MAX];
  if (!::realpath(file.c_str(), wanted)) return 0;
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(dir)) {
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      char target[PATH_MAX];
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (std::strcmp(target, wanted) == 0) ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// ---------------------------------------------------------------------------
// The raw file and its damage

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The bytes of a database file whose preamble has the standard layout, seen
// as pages and internal files. Knows the format, not the engine's code.
class RawDatabase {
 public:
  static constexpr size_t kPageArea = 380;
  static constexpr size_t kPageHeader = 40;

  explicit RawDatabase(std::vector<uint8_t>& bytes) : bytes_(bytes) {
    pageSize_ = LoadLE<uint16_t>(&bytes_[26]);
    pageCount_ = static_cast<int32_t>((bytes_.size() - kPageArea) / pageSize_);
  }

  int32_t PageCount() const { return pageCount_; }
  uint16_t PageSize() const { return pageSize_; }
  int32_t DataSize() const { return pageSize_ - static_cast<int32_t>(kPageHeader); }
  size_t PageOffset(int32_t page) const { return kPageArea + static_cast<size_t>(page) * pageSize_; }
  uint8_t* Page(int32_t page) {
    if (page < 0 || PageOffset(page) + pageSize_ > bytes_.size()) throw std::out_of_range("page past the end");
    return &bytes_[PageOffset(page)];
  }
  uint8_t* Data(int32_t page) { return Page(page) + kPageHeader; }
  uint16_t TypeOf(int32_t page) { return LoadLE<uint16_t>(Page(page) + 8); }
  int32_t LinkOf(int32_t page) { return LoadLE<int32_t>(Page(page) + 10); }

  // Pages of a type, in page order.
  std::vector<int32_t> PagesOfType(uint16_t type) {
    std::vector<int32_t> out;
    for (int32_t p = 0; p < pageCount_; ++p)
      if (TypeOf(p) == type && LoadLE<int32_t>(Page(p) + 4) != INT32_MAX) out.push_back(p);
    return out;
  }

  // The chain of an internal file, in order (stops at a loop or the end).
  std::vector<int32_t> Chain(int32_t start) {
    std::vector<int32_t> chain;
    for (int32_t p = start; p >= 0 && p < pageCount_ && chain.size() < 64; p = LinkOf(p)) {
      if (std::find(chain.begin(), chain.end(), p) != chain.end()) break;
      chain.push_back(p);
    }
    return chain;
  }

  // The start pages of every internal file the file names: the system
  // directory (page 2), the files it lists and, for every table of the
  // table list, its metadata, counters and locks files.
  std::vector<int32_t> InternalFileStarts() {
    std::vector<int32_t> starts{2};
    const std::vector<uint8_t> directory = Content(2);
    int32_t tableList = -1;
    for (size_t at = 0; at + 5 <= directory.size(); at += 5) {
      starts.push_back(LoadLE<int32_t>(&directory[at + 1]));
      if (directory[at] == 1) tableList = starts.back();
    }
    if (tableList >= 0) {
      const std::vector<uint8_t> list = Content(tableList);
      for (size_t at = 0; at + 272 <= list.size(); at += 272)
        for (int field : {260, 264, 268}) starts.push_back(LoadLE<int32_t>(&list[at + field]));
    }
    starts.erase(std::remove_if(starts.begin(), starts.end(), [&](int32_t p) { return p < 0 || p >= pageCount_; }),
                 starts.end());
    return starts;
  }

  // The table list's record of a table: its identifier and the start pages
  // of its metadata, counters and locks files (all -1 when not found).
  struct TableEntry {
    int32_t id = -1, metadata = -1, counters = -1, locks = -1;
  };
  TableEntry Table(const std::string& name) {
    const std::vector<uint8_t> directory = Content(2);
    for (size_t at = 0; at + 5 <= directory.size(); at += 5) {
      if (directory[at] != 1) continue;
      const std::vector<uint8_t> list = Content(LoadLE<int32_t>(&directory[at + 1]));
      for (size_t r = 0; r + 272 <= list.size(); r += 272)
        if (std::string(reinterpret_cast<const char*>(&list[r + 1]), list[r]) == name)
          return {LoadLE<int32_t>(&list[r + 256]), LoadLE<int32_t>(&list[r + 260]), LoadLE<int32_t>(&list[r + 264]),
                  LoadLE<int32_t>(&list[r + 268])};
    }
    return {};
  }

  // Changes the table list's 272-byte record of a table in place through
  // change(record); false when the table is not listed.
  template <typename Change>
  bool ChangeTableEntry(const std::string& name, Change change) {
    const std::vector<uint8_t> directory = Content(2);
    for (size_t at = 0; at + 5 <= directory.size(); at += 5) {
      if (directory[at] != 1) continue;
      const int32_t start = LoadLE<int32_t>(&directory[at + 1]);
      std::vector<uint8_t> list = Content(start);
      for (size_t r = 0; r + 272 <= list.size(); r += 272)
        if (std::string(reinterpret_cast<const char*>(&list[r + 1]), list[r]) == name) {
          change(&list[r]);
          return SetContent(start, list);
        }
    }
    return false;
  }

  // The record pages of a table, in page order.
  std::vector<int32_t> RecordPages(const std::string& name) {
    const int32_t id = Table(name).id;
    std::vector<int32_t> pages = PagesOfType(10);
    pages.erase(
        std::remove_if(pages.begin(), pages.end(), [&](int32_t p) { return LoadLE<int32_t>(Page(p) + 22) != id; }),
        pages.end());
    return pages;
  }

  // The content of the internal file at `start` as its header describes it
  // (decompressed when it is compressed); empty when it cannot be read.
  std::vector<uint8_t> Content(int32_t start) {
    // Earlier damage may have sent a start page anywhere.
    if (start < 0 || start >= pageCount_) return {};
    const int32_t stored = LoadLE<int32_t>(Data(start) + 1);
    const int32_t logical = LoadLE<int32_t>(Data(start) + 5);
    const uint8_t compression = Data(start)[9];
    std::vector<uint8_t> raw;
    bool first = true;
    for (int32_t p : Chain(start)) {
      const int32_t from = first ? 10 : 0;
      raw.insert(raw.end(), Data(p) + from, Data(p) + DataSize());
      first = false;
    }
    const int32_t wanted = compression ? stored : logical;
    if (wanted < 0 || static_cast<size_t>(wanted) > raw.size()) return {};
    raw.resize(static_cast<size_t>(wanted));
    if (!compression) return raw;
    std::vector<uint8_t> plain;
    if (!DecompressBuffer(compression, raw.data(), raw.size(), static_cast<size_t>(std::max(logical, 0)), plain))
      return {};
    return plain;
  }

  // Writes `content` back into the chain at `start`, compressed as before;
  // false when it no longer fits the chain.
  bool SetContent(int32_t start, const std::vector<uint8_t>& content) {
    const uint8_t compression = Data(start)[9];
    std::vector<uint8_t> stored = content;
    if (compression && !CompressBuffer(compression, 1, content.data(), content.size(), stored)) return false;
    const std::vector<int32_t> chain = Chain(start);
    size_t at = 0;
    for (size_t i = 0; i < chain.size() && at < stored.size(); ++i) {
      const size_t from = i == 0 ? 10 : 0;
      const size_t n = std::min(stored.size() - at, static_cast<size_t>(DataSize()) - from);
      std::memcpy(Data(chain[i]) + from, stored.data() + at, n);
      at += n;
    }
    if (at < stored.size()) return false;
    StoreLE<int32_t>(Data(start) + 1, static_cast<int32_t>(stored.size()));
    StoreLE<int32_t>(Data(start) + 5, static_cast<int32_t>(content.size()));
    return true;
  }

 private:
  std::vector<uint8_t>& bytes_;
  uint16_t pageSize_;
  int32_t pageCount_;
};

// One deterministic damage of a database file's bytes, chosen by a seed.
class FileDamage {
 public:
  FileDamage(std::vector<uint8_t>& bytes, uint32_t seed) : bytes_(bytes), raw_(bytes), rng_(seed) {}

  // Applies the damage (one to three kinds, one most of the time) and says
  // what it did.
  std::string Apply() {
    std::string what = ApplyOne();
    if (Below(4) == 0)
      for (uint32_t n = 1 + Below(2); n > 0 && !truncated_; --n) what += "; " + ApplyOne();
    return what;
  }

 private:
  std::string ApplyOne() {
    switch (Below(13)) {
      case 0:
        return FlipBytes(0, bytes_.size(), 1 + Below(8));
      case 1: {
        const int32_t p = SomePage();
        return FlipBytes(raw_.PageOffset(p), raw_.PageSize(), 1 + Below(4)) + " in page " + std::to_string(p);
      }
      case 2:
        return FillPage(/*keepHeader=*/Below(2) == 0, /*random=*/true);
      case 3:
        return FillPage(/*keepHeader=*/Below(2) == 0, /*random=*/false);
      case 4:
        return Truncate();
      case 5:
        return ExtremeFileHeader();
      case 6:
        return ExtremePageHeader();
      case 7:
      case 8:
        return ExtremeBTree();
      case 9:
        return ExtremeInternalFileHeader();
      case 10:
      case 11:
        return ExtremeInternalFileContent();
      case 12:
        return CopyPage();
    }
    return "none";
  }

  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  // Pages of the kinds that hold the tables, chosen more often than the
  // free-space maps.
  int32_t SomePage() {
    static const uint16_t kTypes[] = {4, 5, 6, 7, 8, 9, 10, 10, 12, 12, 12, 2, 3};
    const std::vector<int32_t> pages = raw_.PagesOfType(kTypes[Below(std::size(kTypes))]);
    if (pages.empty()) return static_cast<int32_t>(Below(static_cast<uint32_t>(raw_.PageCount())));
    return pages[Below(static_cast<uint32_t>(pages.size()))];
  }

  int64_t ExtremeValue() {
    const int64_t n = raw_.PageCount();
    const int64_t values[] = {0,         1,     -1,     2,          3,          0x7F,
                              0x80,      0xFF,  0x7FFF, 0x8000,     0xFFFF,     INT32_MAX,
                              INT32_MIN, n - 1, n,      n + 1,      n * 4,      0x10000,
                              -2,        4095,  4096,   SomePage(), SomePage(), static_cast<int64_t>(rng_())};
    return values[Below(std::size(values))];
  }

  std::string Store(size_t at, int width, int64_t value) {
    if (at + static_cast<size_t>(width) > bytes_.size()) return "nothing (past the end)";
    if (width == 1) bytes_[at] = static_cast<uint8_t>(value);
    if (width == 2) StoreLE<uint16_t>(&bytes_[at], static_cast<uint16_t>(value));
    if (width == 4) StoreLE<uint32_t>(&bytes_[at], static_cast<uint32_t>(value));
    return std::to_string(value) + " (" + std::to_string(width) + " bytes) at " + std::to_string(at);
  }

  std::string FlipBytes(size_t from, size_t length, uint32_t count) {
    std::string what = "flipped";
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = from + Below(static_cast<uint32_t>(length));
      bytes_[at] ^= static_cast<uint8_t>(1 + Below(255));
      what += " " + std::to_string(at);
    }
    return what;
  }

  std::string FillPage(bool keepHeader, bool random) {
    const int32_t p = SomePage();
    const size_t skip = keepHeader ? RawDatabase::kPageHeader : 0;
    for (size_t i = skip; i < raw_.PageSize(); ++i) raw_.Page(p)[i] = random ? static_cast<uint8_t>(rng_()) : 0;
    return std::string(random ? "garbage" : "zeros") + (keepHeader ? " in the data of page " : " over page ") +
           std::to_string(p);
  }

  // A whole page written over another of the same type: every page stays
  // well-formed, but links and references now lead to the wrong place.
  std::string CopyPage() {
    const int32_t from = SomePage();
    const std::vector<int32_t> same = raw_.PagesOfType(raw_.TypeOf(from));
    if (same.empty()) return "nothing (no other page of that type)";
    const int32_t to = same[Below(static_cast<uint32_t>(same.size()))];
    std::memcpy(raw_.Page(to), raw_.Page(from), raw_.PageSize());
    return "page " + std::to_string(from) + " copied over page " + std::to_string(to);
  }

  std::string Truncate() {
    size_t size = 0;
    switch (Below(3)) {
      case 0:
        size = Below(RawDatabase::kPageArea + 1);
        break;
      case 1:
        size = raw_.PageOffset(static_cast<int32_t>(Below(static_cast<uint32_t>(raw_.PageCount()))));
        break;
      default:
        size = Below(static_cast<uint32_t>(bytes_.size()));
        break;
    }
    bytes_.resize(size);
    truncated_ = true;  // the page view no longer fits: no damage after this one
    return "truncated to " + std::to_string(size);
  }

  std::string ExtremeFileHeader() {
    // HeaderSize, PageSize, PagesPerExtent, TotalPageCount, LastUsedPageNo,
    // CloseState, CryptoBlockSize, LockAreaSize, NextObjectID.
    static const std::pair<size_t, int> kFields[] = {{16, 2}, {26, 2}, {28, 2},  {30, 4}, {34, 4},
                                                     {42, 1}, {76, 2}, {356, 2}, {376, 4}};
    const auto [at, width] = kFields[Below(std::size(kFields))];
    // A page size is also tried among plausible ones: every page then lies
    // somewhere else.
    static const int64_t kPageSizes[] = {41, 42, 48, 64, 512, 1024, 2048, 8192, 16384, 65535};
    if (at == 26 && Below(2) == 0) return "file header: " + Store(at, width, kPageSizes[Below(std::size(kPageSizes))]);
    return "file header: " + Store(at, width, ExtremeValue());
  }

  std::string ExtremePageHeader() {
    // PageVersion, PageType, LinkPageNo, OwnerTableID.
    static const std::pair<size_t, int> kFields[] = {{4, 4}, {8, 2}, {10, 4}, {22, 4}};
    const auto [at, width] = kFields[Below(std::size(kFields))];
    const int32_t p = SomePage();
    return "page " + std::to_string(p) + " header: " + Store(raw_.PageOffset(p) + at, width, ExtremeValue());
  }

  std::string ExtremeBTree() {
    const std::vector<int32_t> pages = raw_.PagesOfType(12);
    if (pages.empty()) return "nothing (no index page)";
    const int32_t p = pages[Below(static_cast<uint32_t>(pages.size()))];
    const size_t data = raw_.PageOffset(p) + RawDatabase::kPageHeader;
    // IsRoot, IsLeaf, PrevPageNo, NextPageNo, HasEntryExtra, KeySize,
    // EntryCount, ExtraHeaderSize, or four bytes of an entry (a child page
    // number, a RecordID or a key).
    static const std::pair<size_t, int> kFields[] = {{0, 1},  {1, 1},  {2, 4},  {6, 4},
                                                     {11, 1}, {12, 2}, {14, 2}, {16, 2}};
    if (Below(3) == 0) {
      const uint16_t keySize = LoadLE<uint16_t>(&bytes_[data + 12]);
      const uint16_t count = LoadLE<uint16_t>(&bytes_[data + 14]);
      const bool leaf = bytes_[data + 1] != 0;
      const size_t entry = keySize + (leaf ? 6u : 4u);
      if (count == 0 || entry + 18 > static_cast<size_t>(raw_.DataSize())) return "nothing (empty index page)";
      const size_t i = Below(std::min<uint32_t>(count, static_cast<uint32_t>((raw_.DataSize() - 18) / entry)));
      const size_t at = data + 18 + i * entry + keySize - (Below(2) ? 0 : std::min<size_t>(keySize, 4));
      return "index page " + std::to_string(p) + " entry " + std::to_string(i) + ": " + Store(at, 4, ExtremeValue());
    }
    const auto [at, width] = kFields[Below(std::size(kFields))];
    return "index page " + std::to_string(p) + " header: " + Store(data + at, width, ExtremeValue());
  }

  std::string ExtremeInternalFileHeader() {
    const std::vector<int32_t> starts = raw_.InternalFileStarts();
    if (starts.empty()) return "nothing (no internal file)";
    const int32_t p = starts[Below(static_cast<uint32_t>(starts.size()))];
    // Header size byte, StoredSize, LogicalSize, CompressionCode.
    static const std::pair<size_t, int> kFields[] = {{0, 1}, {1, 4}, {5, 4}, {9, 1}, {9, 1}};
    const auto [at, width] = kFields[Below(std::size(kFields))];
    const int64_t value = at == 9 ? static_cast<int64_t>(Below(5)) : ExtremeValue();
    return "internal file at " + std::to_string(p) + ": " +
           Store(raw_.PageOffset(p) + RawDatabase::kPageHeader + at, width, value);
  }

  std::string ExtremeInternalFileContent() {
    const std::vector<int32_t> starts = raw_.InternalFileStarts();
    if (starts.empty()) return "nothing (no internal file)";
    const int32_t p = starts[Below(static_cast<uint32_t>(starts.size()))];
    std::vector<uint8_t> content = raw_.Content(p);
    if (content.empty()) return "nothing (empty internal file)";
    const int width = 1 << Below(3);
    if (content.size() < static_cast<size_t>(width)) return "nothing (short internal file)";
    size_t at = Below(static_cast<uint32_t>(content.size() - static_cast<size_t>(width) + 1));
    // Half the time a place that holds a small number now: most likely a
    // count, a length, a size or a page number.
    std::vector<size_t> small;
    for (size_t i = 0; i + 4 <= content.size(); ++i)
      if (const uint32_t v = LoadLE<uint32_t>(&content[i]); v > 0 && v < 70000) small.push_back(i);
    if (!small.empty() && Below(2) == 0) at = small[Below(static_cast<uint32_t>(small.size()))];
    const int64_t value = ExtremeValue();
    if (width == 1) content[at] = static_cast<uint8_t>(value);
    if (width == 2) StoreLE<uint16_t>(&content[at], static_cast<uint16_t>(value));
    if (width == 4) StoreLE<uint32_t>(&content[at], static_cast<uint32_t>(value));
    if (!raw_.SetContent(p, content)) return "nothing (content no longer fits)";
    return "internal file at " + std::to_string(p) + " content: " + std::to_string(value) + " (" +
           std::to_string(width) + " bytes) at " + std::to_string(at);
  }

  std::vector<uint8_t>& bytes_;
  RawDatabase raw_;
  std::mt19937 rng_;
  bool truncated_ = false;
};

}  // namespace zid::test
