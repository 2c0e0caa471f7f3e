// blob_bench: BLOB values through the engine against SQLite's BLOB columns.
// Each side writes N values of SIZE bytes (text-like bytes that compress)
// into a table of (Id, value), all in one transaction, then reads every
// value back whole in table order, and checks what it read. The engine
// stores the values through a BLOB field compressed with ZLIB (mode 6,
// 102400-byte blocks) and reads them through the dataset's BLOB streams;
// SQLite uses incremental BLOB I/O (a zeroblob inserted, then
// sqlite3_blob_write, and sqlite3_blob_read to read). Wall-clock times, the
// MB/s of plain value bytes, the engine's time as a ratio of SQLite's, and
// each file's size are printed as one table.
//
//   blob_bench [--n 1000] [--size 102400] [--dir DIR]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/table_dataset.h"
#include "compress/compression.h"
#include "table/field_types.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock seconds since from, on the steady clock, so a change of the system clock during a run
// does not bend a time.
double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Builds n bytes from the fixed words, in an order drawn from a Mersenne Twister seeded with seed,
// so a seed always gives the same bytes; about one word in four is followed by one random byte.
// Words are appended until n is reached and the tail is then cut to exactly n. The reserve of n +
// 16 covers the overshoot, which is at most 12 bytes: n - 1 plus the longest word (12) plus its
// byte.
std::vector<uint8_t> Value(size_t n, uint32_t seed) {
  static const char* kWords[] = {"Vostrelinha ", "CAIS 1 ", "Bascula ", "Portaria ", "00-00-0000 ", "AB-12-CD "};
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  v.reserve(n + 16);
  while (v.size() < n) {
    const char* w = kWords[rng() % 6];
    v.insert(v.end(), w, w + std::strlen(w));
    if (rng() % 4 == 0) v.push_back(static_cast<uint8_t>(rng()));
  }
  v.resize(n);
  return v;
}

// Times in seconds; fileSize in bytes, taken after the database is closed.
struct Result {
  double write = 0, read = 0;
  uintmax_t fileSize = 0;
};

// Writes n values into a new table and reads them all back through BLOB streams, timing each
// phase; throws on any value that differs or any count that does not match.
Result RunEngine(const std::string& dir, int n, size_t size) {
  using namespace zid;
  const std::string file = dir + "/blobs.zid";
  TZIDDatabase db("BlobBench");
  db.SetDatabaseName("BlobBench");
  db.SetDatabaseFileName(file);
  db.CreateDatabase();
  db.Open();
  // Compression is set on the field itself: ZLIB, mode 6, 102400-byte blocks.
  TZIDTableFieldDefinition value{"Value", kDtBlob, 0};
  value.BlobCompressionAlgorithm = kCompressionZlib;
  value.BlobCompressionMode = 6;
  value.BlobBlockSize = 102400;
  {
    TZIDTable maker("Maker");
    maker.SetDatabaseName("BlobBench");
    maker.SetTableName("Blobs");
    maker.CreateTable({{"Id", kDtInteger, 0}, value});
  }
  Result r;
  TZIDTable t("T");
  t.SetDatabaseName("BlobBench");
  t.SetTableName("Blobs");
  t.Open();
  const TZIDDataSetField& id = t.FieldByName("Id");
  const TZIDDataSetField& field = t.FieldByName("Value");
  std::vector<std::vector<uint8_t>> values;
  // Value i is built from seed i, as in RunSqlite, so both sides store the same bytes; building
  // them before the clock starts keeps generation out of the write time.
  for (int i = 0; i < n; ++i) values.push_back(Value(size, static_cast<uint32_t>(i)));
  auto start = Clock::now();
  // All n appends and posts run in one transaction, committed inside the timed span.
  db.StartTransaction();
  for (int i = 0; i < n; ++i) {
    t.Append();
    t.SetData(id, &i);
    std::unique_ptr<TZIDBLOBStream> s = t.CreateBlobStream(field, TZIDBlobStreamMode::Write);
    s->Write(values[static_cast<size_t>(i)].data(), static_cast<int64_t>(size));
    s->Close();
    t.Post();
  }
  db.Commit();
  r.write = Seconds(start);
  start = Clock::now();
  std::vector<uint8_t> buffer(size);
  int read = 0;
  // The Id read from each record picks the expected value, so the check holds whatever order the
  // records come in.
  for (t.First(); !t.Eof(); t.Next()) {
    int32_t at = -1;
    t.GetData(id, &at);
    std::unique_ptr<TZIDBLOBStream> s = t.CreateBlobStream(field, TZIDBlobStreamMode::Read);
    // A value counts as read back only if its stream size, the byte count Read returns and the
    // bytes themselves all match.
    if (s->Size() != static_cast<int64_t>(size) ||
        s->Read(buffer.data(), static_cast<int64_t>(size)) != static_cast<int64_t>(size) ||
        buffer != values[static_cast<size_t>(at)])
      throw std::runtime_error("engine: value " + std::to_string(at) + " read back wrong");
    ++read;
  }
  r.read = Seconds(start);
  // A record count short of n means records went missing without failing a check.
  if (read != n) throw std::runtime_error("engine: read " + std::to_string(read) + " values");
  t.Close();
  db.Close();
  // Measured after Close, so the size includes whatever the close writes.
  r.fileSize = std::filesystem::file_size(file);
  return r;
}

// OK, DONE and ROW all pass, because one helper wraps exec, prepare, step and the blob calls; any
// other code throws with SQLite's message.
void Check(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db));
}

Result RunSqlite(const std::string& dir, int n, size_t size) {
  const std::string file = dir + "/blobs.sqlite";
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
  Check(db, sqlite3_exec(db, "CREATE TABLE Blobs(Id INTEGER PRIMARY KEY, Value BLOB)", nullptr, nullptr, nullptr),
        "create");
  std::vector<std::vector<uint8_t>> values;
  for (int i = 0; i < n; ++i) values.push_back(Value(size, static_cast<uint32_t>(i)));
  Result r;
  sqlite3_stmt* insert = nullptr;
  // zeroblob(?) reserves size bytes in the row; incremental I/O cannot change a BLOB's size, so
  // sqlite3_blob_write then fills that space in place.
  Check(db, sqlite3_prepare_v2(db, "INSERT INTO Blobs(Id, Value) VALUES(?, zeroblob(?))", -1, &insert, nullptr),
        "prepare");
  auto start = Clock::now();
  Check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), "begin");
  for (int i = 0; i < n; ++i) {
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_int(insert, 2, static_cast<int>(size));
    Check(db, sqlite3_step(insert), "insert");
    // Resetting lets the same statement run again with the next bindings.
    sqlite3_reset(insert);
    sqlite3_blob* blob = nullptr;
    // Id INTEGER PRIMARY KEY makes Id the rowid, so the last inserted rowid is i; flag 1 opens the
    // BLOB for writing.
    Check(db, sqlite3_blob_open(db, "main", "Blobs", "Value", sqlite3_last_insert_rowid(db), 1, &blob), "blob open");
    Check(db, sqlite3_blob_write(blob, values[static_cast<size_t>(i)].data(), static_cast<int>(size), 0), "blob write");
    sqlite3_blob_close(blob);
  }
  Check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "commit");
  r.write = Seconds(start);
  // Finalized after the timed span, so it is not counted.
  sqlite3_finalize(insert);

  sqlite3_stmt* ids = nullptr;
  Check(db, sqlite3_prepare_v2(db, "SELECT Id FROM Blobs ORDER BY Id", -1, &ids, nullptr), "prepare");
  std::vector<uint8_t> buffer(size);
  int read = 0;
  start = Clock::now();
  sqlite3_blob* blob = nullptr;
  while (sqlite3_step(ids) == SQLITE_ROW) {
    const sqlite3_int64 id = sqlite3_column_int64(ids, 0);
    // The first row opens a read-only handle; later rows move that same handle with reopen instead
    // of opening one per row.
    if (!blob) Check(db, sqlite3_blob_open(db, "main", "Blobs", "Value", id, 0, &blob), "blob open");
    else Check(db, sqlite3_blob_reopen(blob, id), "blob reopen");
    if (sqlite3_blob_bytes(blob) != static_cast<int>(size)) throw std::runtime_error("sqlite: wrong size");
    Check(db, sqlite3_blob_read(blob, buffer.data(), static_cast<int>(size), 0), "blob read");
    // id is between 0 and n - 1, as written, so it indexes values directly.
    if (buffer != values[static_cast<size_t>(id)]) throw std::runtime_error("sqlite: value read back wrong");
    ++read;
  }
  if (blob) sqlite3_blob_close(blob);
  r.read = Seconds(start);
  sqlite3_finalize(ids);
  sqlite3_close(db);
  // Checked after closing, so the database is released even when rows are missing.
  if (read != n) throw std::runtime_error("sqlite: read " + std::to_string(read) + " values");
  r.fileSize = std::filesystem::file_size(file);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 1000;
  size_t size = 102400;
  std::string dir;
  // Options come in name-value pairs: an unknown name skips its value, and a last argument without
  // a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--n") n = std::stoi(argv[i + 1]);
    else if (option == "--size") size = static_cast<size_t>(std::stoul(argv[i + 1]));
    else if (option == "--dir") dir = argv[i + 1];
  }
  const std::filesystem::path base = dir.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(dir);
  // A directory named after the process id keeps concurrent runs apart; it is emptied first and
  // removed at the end, on failure too.
  const std::filesystem::path run = base / ("blob_bench." + std::to_string(::getpid()));
  std::filesystem::remove_all(run);
  std::filesystem::create_directories(run / "engine");
  std::filesystem::create_directories(run / "sqlite");
  try {
    const Result engine = RunEngine((run / "engine").string(), n, size);
    const Result sqlite = RunSqlite((run / "sqlite").string(), n, size);
    // Plain megabytes: with the defaults, 1000 × 102400 / 1e6 = 102.4 MB.
    const double mb = static_cast<double>(n) * static_cast<double>(size) / 1e6;
    std::printf(
        "%d values of %zu bytes (%.1f MB plain), one transaction; engine: ZLIB mode 6, SQLite: incremental BLOB I/O\n",
        n, size, mb);
    std::printf("%-8s %12s %12s %12s %12s %10s\n", "", "engine s", "MB/s", "sqlite s", "MB/s", "ratio");
    // The ratio is the engine's time over SQLite's: above 1, the engine took longer.
    std::printf("%-8s %12.3f %12.1f %12.3f %12.1f %10.2f\n", "write", engine.write, mb / engine.write, sqlite.write,
                mb / sqlite.write, engine.write / sqlite.write);
    std::printf("%-8s %12.3f %12.1f %12.3f %12.1f %10.2f\n", "read", engine.read, mb / engine.read, sqlite.read,
                mb / sqlite.read, engine.read / sqlite.read);
    // The last column is the engine's file size over SQLite's.
    std::printf("%-8s %12.1f %12s %12.1f %12s %10.2f\n", "file MB", engine.fileSize / 1e6, "", sqlite.fileSize / 1e6,
                "", static_cast<double>(engine.fileSize) / static_cast<double>(sqlite.fileSize));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "blob_bench: %s\n", e.what());
    std::filesystem::remove_all(run);
    return 1;
  }
  std::filesystem::remove_all(run);
  return 0;
}
