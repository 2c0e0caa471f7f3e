// The spill file and its streams; the row sorter: in memory up to the
// budget, then sorted runs in a temporary file merged on reading (in passes
// of as many runs as the budget reads at once); the least rows of a limit
// in a heap.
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
std::atomic<uint64_t> gMergePasses{0};
std::atomic<uint64_t> gFilesMade{0};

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

[[noreturn]] void Damaged() { throw EZIDException(kNativeTemporaryPageWrite, "Temporary sort file damaged"); }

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
  [[noreturn]] static void Fail() { Damaged(); }
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace

uint64_t SqlSpilledRuns() { return gSpilledRuns.load(); }
uint64_t SqlSpillMergePasses() { return gMergePasses.load(); }
uint64_t SqlSpillFilesMade() { return gFilesMade.load(); }

size_t SqlRowBytes(const std::vector<TZIDVariant>& row) {
  size_t bytes = sizeof(TZIDVariant) * row.size() + 16;
  for (const TZIDVariant& v : row)
    if (!v.IsNull() && v.Size() > 0) bytes += static_cast<size_t>(v.Size()) + 16;
  return bytes;
}

size_t SqlSpillChunk(int64_t memoryBudget) {
  return static_cast<size_t>(std::clamp<int64_t>(memoryBudget / 64, 4 << 10, 64 << 10));
}

namespace {

// The runs one merge reads at once: a chunk of each, within half the budget.
size_t FanIn(int64_t memoryBudget) {
  return std::max<size_t>(2,
                          static_cast<size_t>(std::max<int64_t>(memoryBudget, 0)) / (2 * SqlSpillChunk(memoryBudget)));
}

}  // namespace

// --- the file and its streams ----------------------------------------------

TZIDSqlSpillFile::TZIDSqlSpillFile() {
  cipher_ = TZIDStreamCipher::WithRandomKey();
  if (!cipher_) throw EZIDException(kNativeTemporaryPageWrite, "Cannot key the temporary sort file's cipher");
  file_ = TZIDFileStream::CreateTemporary("", "ZIDSort");
  ++gFilesMade;
}

TZIDSqlSpillFile::~TZIDSqlSpillFile() = default;

int64_t TZIDSqlSpillFile::Append(std::string& bytes) {
  const int64_t at = end_;
  cipher_->Apply(0, static_cast<uint64_t>(at), reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  if (file_->Seek(at, soBeginning) != at ||
      file_->Write(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
    throw EZIDException(kNativeTemporaryPageWrite, "Cannot write temporary sort file. FileName = %s",
                        file_->FileName());
  end_ += static_cast<int64_t>(bytes.size());
  return at;
}

void TZIDSqlSpillFile::Read(int64_t pos, uint8_t* out, size_t n) {
  if (pos < 0 || pos + static_cast<int64_t>(n) > end_) Damaged();
  if (file_->Seek(pos, soBeginning) != pos || file_->Read(out, static_cast<int64_t>(n)) != static_cast<int64_t>(n))
    throw EZIDException(kNativeTemporaryPageWrite, "Cannot read temporary sort file. FileName = %s", file_->FileName());
  cipher_->Apply(0, static_cast<uint64_t>(pos), out, n);
}

void TZIDSqlSpillStream::Put(std::string_view record) {
  zid::Put<uint32_t>(out_, static_cast<uint32_t>(record.size()));
  out_.append(record);
  ++records_;
  if (out_.size() >= chunk_) {
    const int64_t size = static_cast<int64_t>(out_.size());
    extents_.emplace_back(file_->Append(out_), size);
    out_.clear();
  }
}

void TZIDSqlSpillStream::PutRow(const std::vector<TZIDVariant>& row) {
  row_.clear();
  PutValues(row_, row);
  Put(row_);
}

void TZIDSqlSpillStream::Finish() {
  if (!out_.empty()) {
    const int64_t size = static_cast<int64_t>(out_.size());
    extents_.emplace_back(file_->Append(out_), size);
  }
  out_ = std::string();
  row_ = std::string();
}

void TZIDSqlSpillStream::Rewind() {
  extent_ = 0;
  pos_ = 0;
  buf_.clear();
  at_ = 0;
}

// n bytes from at_ in the buffer, read as needed; false at the end of the
// stream. A record never spans two chunks.
bool TZIDSqlSpillStream::Load(size_t n) {
  for (;;) {
    const size_t have = buf_.size() - at_;
    if (have >= n) return true;
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ = 0;
    if (extent_ >= extents_.size()) {
      if (have) Damaged();
      buf_ = std::vector<uint8_t>();  // the stream is read: its buffer goes
      return false;
    }
    const auto [offset, length] = extents_[extent_];
    if (pos_ == length) {
      if (have) Damaged();
      ++extent_;
      pos_ = 0;
      continue;
    }
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(std::max(n - have, chunk_)), length - pos_));
    // Exactly a chunk (and a record's rest): a merge holds one such buffer
    // for each of its runs, so a buffer grown by doubling would hold twice
    // what the budget gave it.
    buf_.reserve(have + want);
    buf_.resize(have + want);
    file_->Read(offset + pos_, buf_.data() + have, want);
    pos_ += static_cast<int64_t>(want);
  }
}

bool TZIDSqlSpillStream::Get(std::string_view& record) {
  if (!Load(sizeof(uint32_t))) return false;
  uint32_t length;
  std::memcpy(&length, buf_.data() + at_, sizeof length);
  if (!Load(sizeof length + length)) Damaged();
  record = std::string_view(reinterpret_cast<const char*>(buf_.data() + at_ + sizeof length), length);
  at_ += sizeof length + length;
  return true;
}

bool TZIDSqlSpillStream::GetRow(std::vector<TZIDVariant>& row) {
  std::string_view record;
  if (!Get(record)) return false;
  Decoder d(reinterpret_cast<const uint8_t*>(record.data()), record.size());
  row = d.Values();
  return true;
}

// --- the sorter --------------------------------------------------------------

// One sorted run in the file, its least row decoded.
struct TZIDSqlRowSorter::Run {
  Run(TZIDSqlSpillFile& file, size_t chunk) : stream(file, chunk) {}

  void Put(std::string& record, const Entry& e) {
    record.clear();
    zid::Put<uint64_t>(record, e.seq);
    PutValues(record, e.row.values);
    PutValues(record, e.row.keys);
    stream.Put(record);
  }

  bool Advance() {
    std::string_view record;
    if (!stream.Get(record)) return false;
    Decoder d(reinterpret_cast<const uint8_t*>(record.data()), record.size());
    head.seq = d.Get<uint64_t>();
    head.row.values = d.Values();
    head.row.keys = d.Values();
    return true;
  }

  TZIDSqlSpillStream stream;
  Entry head;
};

// Runs merged: a heap of the runs by their least rows.
class TZIDSqlRowSorter::Merge {
  // The heap's order: the run with the least head on top.
  struct Greater {
    const TZIDSqlRowSorter* sorter;
    bool operator()(const Run* a, const Run* b) const { return sorter->EntryLess(b->head, a->head); }
  };

 public:
  Merge(const TZIDSqlRowSorter& sorter, const std::vector<Run*>& runs) : sorter_(sorter) {
    for (Run* run : runs)
      if (run->Advance()) heap_.push_back(run);
    std::make_heap(heap_.begin(), heap_.end(), Greater{&sorter_});
  }
  // The run whose head is the least row; null when every run is read.
  Run* Take() {
    if (heap_.empty()) return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), Greater{&sorter_});
    Run* run = heap_.back();
    heap_.pop_back();
    return run;
  }
  // A run taken, its head used: back in with its next row.
  void Return(Run* run) {
    if (!run->Advance()) return;
    heap_.push_back(run);
    std::push_heap(heap_.begin(), heap_.end(), Greater{&sorter_});
  }

 private:
  const TZIDSqlRowSorter& sorter_;
  std::vector<Run*> heap_;
};

TZIDSqlRowSorter::TZIDSqlRowSorter(TZIDSqlSpillOptions options, Less less, size_t keep)
    : options_(options), less_(std::move(less)), keep_(keep), heap_(keep != SIZE_MAX) {}

TZIDSqlRowSorter::~TZIDSqlRowSorter() {
  // The runs read the file: they go first.
  merge_.reset();
  runs_.clear();
}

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
  // The rows and the buffer's room not yet used (it grows by doubling):
  // what the buffer holds is what the budget bounds.
  const size_t room = (buffer_.capacity() - buffer_.size()) * sizeof(Entry);
  if (!options_.memoryOnly && bytes_ + room > static_cast<size_t>(options_.memoryBudget) && buffer_.size() > 1)
    SpillBuffer();
}

void TZIDSqlRowSorter::SpillBuffer() {
  std::sort(buffer_.begin(), buffer_.end(), [this](const Entry& a, const Entry& b) { return EntryLess(a, b); });
  if (!file_) file_ = std::make_unique<TZIDSqlSpillFile>();
  auto run = std::make_unique<Run>(*file_, SqlSpillChunk(options_.memoryBudget));
  std::string record;
  for (const Entry& e : buffer_) run->Put(record, e);
  run->stream.Finish();
  runs_.push_back(std::move(run));
  buffer_.clear();
  buffer_.shrink_to_fit();
  bytes_ = 0;
  ++gSpilledRuns;
}

// The runs merged a fan-in at a time into fewer, longer runs in a new file
// (the old one goes at the end of the pass): a merge reads a chunk of each
// of its runs at once, so their count is what the budget bounds.
void TZIDSqlRowSorter::MergePass() {
  const size_t chunk = SqlSpillChunk(options_.memoryBudget);
  const size_t fanIn = FanIn(options_.memoryBudget);
  auto file = std::make_unique<TZIDSqlSpillFile>();
  std::vector<std::unique_ptr<Run>> merged;
  std::string record;
  for (size_t first = 0; first < runs_.size(); first += fanIn) {
    std::vector<Run*> group;
    for (size_t i = first; i < std::min(runs_.size(), first + fanIn); ++i) group.push_back(runs_[i].get());
    auto out = std::make_unique<Run>(*file, chunk);
    Merge merge(*this, group);
    while (Run* run = merge.Take()) {
      out->Put(record, run->head);
      merge.Return(run);
    }
    out->stream.Finish();
    merged.push_back(std::move(out));
    for (size_t i = first; i < std::min(runs_.size(), first + fanIn); ++i) runs_[i].reset();
  }
  runs_ = std::move(merged);
  file_ = std::move(file);
  ++gMergePasses;
}

void TZIDSqlRowSorter::Finish() {
  finished_ = true;
  if (file_) {
    if (!buffer_.empty()) SpillBuffer();
    while (runs_.size() > FanIn(options_.memoryBudget)) MergePass();
    std::vector<Run*> runs;
    for (auto& run : runs_) runs.push_back(run.get());
    merge_ = std::make_unique<Merge>(*this, runs);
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
  Run* least = merge_->Take();
  if (!least) return false;
  row = std::move(least->head.row);
  merge_->Return(least);
  ++given_;
  return true;
}

}  // namespace zid
