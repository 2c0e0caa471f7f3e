// The row sorter: in memory up to the budget, then sorted runs in a
// temporary file merged on reading; the least rows of a limit in a heap.
#include "sql/sql_spill.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/exception.h"
#include "common/native_codes.h"
#include "compress/file_stream.h"
#include "crypto/stream_cipher.h"

namespace zid {

namespace {

std::atomic<uint64_t> gSpilledRuns{0};

constexpr size_t kReadChunk = 64 << 10;
constexpr size_t kWriteChunk = 1 << 20;

template <typename T>
void Put(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void PutValues(std::string& out, const std::vector<TZIDVariant>& values) {
  Put<uint32_t>(out, static_cast<uint32_t>(values.size()));
  for (const TZIDVariant& v : values) {
    const bool null = v.IsNull();
    Put<uint8_t>(out, v.Type());
    Put<uint8_t>(out, null ? 1 : 0);
    const int32_t size = null ? 0 : v.Size();
    Put<int32_t>(out, size);
    if (size > 0) out.append(reinterpret_cast<const char*>(v.Data()), static_cast<size_t>(size));
  }
}

// Reads what PutValues wrote; a record that does not hold together raises.
class Decoder {
 public:
  Decoder(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  template <typename T>
  T Get() {
    T v;
    Need(sizeof v);
    std::memcpy(&v, p_, sizeof v);
    p_ += sizeof v;
    return v;
  }
  std::vector<TZIDVariant> Values() {
    const uint32_t count = Get<uint32_t>();
    Need(count);  // every value takes at least a byte
    std::vector<TZIDVariant> values(count);
    for (TZIDVariant& v : values) {
      const uint8_t type = Get<uint8_t>();
      const bool null = Get<uint8_t>() != 0;
      const int32_t size = Get<int32_t>();
      if (size < 0) Fail();
      Need(static_cast<size_t>(size));
      if (null) {
        v = TZIDVariant(type);
      } else {
        v.SetData(type, p_, size);
      }
      p_ += size;
    }
    return values;
  }

 private:
  void Need(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) Fail();
  }
  [[noreturn]] static void Fail() { throw EZIDException(kNativeTemporaryPageWrite, "Temporary sort file damaged"); }
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace

uint64_t SqlSpilledRuns() { return gSpilledRuns.load(); }

size_t SqlRowBytes(const std::vector<TZIDVariant>& row) {
  size_t bytes = sizeof(TZIDVariant) * row.size() + 16;
  for (const TZIDVariant& v : row)
    if (!v.IsNull() && v.Size() > 0) bytes += static_cast<size_t>(v.Size()) + 16;
  return bytes;
}

// One sorted run in the file, read back through a buffer of its own.
struct TZIDSqlRowSorter::Run {
  int64_t pos, end;  // the next byte to read from the file, the run's end
  std::vector<uint8_t> buf;
  size_t at = 0;
  Entry head;
  bool has = false;

  // n bytes from `at` in the buffer, read as needed; false at the run's end.
  bool Load(TZIDFileStream& file, const TZIDStreamCipher& cipher, size_t n) {
    if (buf.size() - at >= n) return true;
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(at));
    at = 0;
    const size_t want = std::min<int64_t>(std::max(n - buf.size(), kReadChunk), end - pos);
    if (buf.size() + want < n) return false;
    const size_t old = buf.size();
    buf.resize(old + want);
    if (file.Seek(pos, soBeginning) != pos ||
        file.Read(buf.data() + old, static_cast<int64_t>(want)) != static_cast<int64_t>(want))
      throw EZIDException(kNativeTemporaryPageWrite, "Cannot read temporary sort file. FileName = %s", file.FileName());
    cipher.Apply(0, static_cast<uint64_t>(pos), buf.data() + old, want);
    pos += static_cast<int64_t>(want);
    return true;
  }

  void Advance(TZIDFileStream& file, const TZIDStreamCipher& cipher) {
    has = false;
    if (!Load(file, cipher, sizeof(uint32_t))) return;
    uint32_t length;
    std::memcpy(&length, buf.data() + at, sizeof length);
    if (!Load(file, cipher, sizeof length + length))
      throw EZIDException(kNativeTemporaryPageWrite, "Temporary sort file damaged. FileName = %s", file.FileName());
    Decoder d(buf.data() + at + sizeof length, length);
    head.seq = d.Get<uint64_t>();
    head.row.values = d.Values();
    head.row.keys = d.Values();
    at += sizeof length + length;
    has = true;
  }
};

TZIDSqlRowSorter::TZIDSqlRowSorter(TZIDSqlSpillOptions options, Less less, size_t keep)
    : options_(options), less_(std::move(less)), keep_(keep), heap_(keep != SIZE_MAX) {}

TZIDSqlRowSorter::~TZIDSqlRowSorter() = default;

bool TZIDSqlRowSorter::EntryLess(const Entry& a, const Entry& b) const {
  if (less_(a.row, b.row)) return true;
  if (less_(b.row, a.row)) return false;
  return a.seq < b.seq;
}

bool TZIDSqlRowSorter::Admits(const TZIDSqlSortRow& row) const {
  if (!heap_ || buffer_.size() < keep_) return true;
  // A row added now comes after every kept one among equals.
  return keep_ > 0 && less_(row, buffer_.front().row);
}

void TZIDSqlRowSorter::Add(TZIDSqlSortRow row) {
  const size_t bytes = SqlRowBytes(row.values) + SqlRowBytes(row.keys) + sizeof(Entry);
  Entry e{std::move(row), seq_++};
  auto cmp = [this](const Entry& a, const Entry& b) { return EntryLess(a, b); };
  if (heap_) {
    if (keep_ == 0) return;
    if (buffer_.size() == keep_) {
      // Full: a row goes in only in place of the greatest kept.
      if (!EntryLess(e, buffer_.front())) return;
      std::pop_heap(buffer_.begin(), buffer_.end(), cmp);
      bytes_ -= SqlRowBytes(buffer_.back().row.values) + SqlRowBytes(buffer_.back().row.keys) + sizeof(Entry);
      buffer_.back() = std::move(e);
    } else {
      buffer_.push_back(std::move(e));
    }
    std::push_heap(buffer_.begin(), buffer_.end(), cmp);
    bytes_ += bytes;
    // A limit whose rows outgrow the budget sorts as any other.
    if (!options_.memoryOnly && bytes_ > static_cast<size_t>(options_.memoryBudget)) heap_ = false;
    return;
  }
  buffer_.push_back(std::move(e));
  bytes_ += bytes;
  if (!options_.memoryOnly && bytes_ > static_cast<size_t>(options_.memoryBudget) && buffer_.size() > 1)
    SpillBuffer();
}

void TZIDSqlRowSorter::SpillBuffer() {
  std::sort(buffer_.begin(), buffer_.end(), [this](const Entry& a, const Entry& b) { return EntryLess(a, b); });
  if (!file_) {
    cipher_ = TZIDStreamCipher::WithRandomKey();
    if (!cipher_) throw EZIDException(kNativeTemporaryPageWrite, "Cannot key the temporary sort file's cipher");
    file_ = TZIDFileStream::CreateTemporary("", "ZIDSort");
  }
  auto run = std::make_unique<Run>();
  run->pos = fileEnd_;
  std::string out;
  auto flush = [&] {
    cipher_->Apply(0, static_cast<uint64_t>(fileEnd_), reinterpret_cast<uint8_t*>(out.data()), out.size());
    if (file_->Seek(fileEnd_, soBeginning) != fileEnd_ ||
        file_->Write(out.data(), static_cast<int64_t>(out.size())) != static_cast<int64_t>(out.size()))
      throw EZIDException(kNativeTemporaryPageWrite, "Cannot write temporary sort file. FileName = %s", file_->FileName());
    fileEnd_ += static_cast<int64_t>(out.size());
    out.clear();
  };
  std::string record;
  for (Entry& e : buffer_) {
    record.clear();
    Put<uint64_t>(record, e.seq);
    PutValues(record, e.row.values);
    PutValues(record, e.row.keys);
    Put<uint32_t>(out, static_cast<uint32_t>(record.size()));
    out += record;
    if (out.size() >= kWriteChunk) flush();
  }
  flush();
  run->end = fileEnd_;
  runs_.push_back(std::move(run));
  buffer_.clear();
  buffer_.shrink_to_fit();
  bytes_ = 0;
  ++gSpilledRuns;
}

void TZIDSqlRowSorter::Finish() {
  finished_ = true;
  if (file_) {
    if (!buffer_.empty()) SpillBuffer();
    for (auto& run : runs_) run->Advance(*file_, *cipher_);
    return;
  }
  std::sort(buffer_.begin(), buffer_.end(), [this](const Entry& a, const Entry& b) { return EntryLess(a, b); });
}

bool TZIDSqlRowSorter::Next(TZIDSqlSortRow& row) {
  if (!finished_) Finish();
  if (given_ >= keep_) return false;
  if (!file_) {
    if (next_ >= buffer_.size()) return false;
    row = std::move(buffer_[next_++].row);
    ++given_;
    return true;
  }
  Run* least = nullptr;
  for (auto& run : runs_)
    if (run->has && (!least || EntryLess(run->head, least->head))) least = run.get();
  if (!least) return false;
  row = std::move(least->head.row);
  least->Advance(*file_, *cipher_);
  ++given_;
  return true;
}

}  // namespace zid
