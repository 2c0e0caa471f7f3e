// PFS / EAM bookkeeping. Map pages go straight between the file and a page
// object of their own (session -2), never through the cache.
#include "disk/free_space.h"

#include <algorithm>
#include <cstring>

#include "common/exception.h"
#include "common/native_codes.h"
#include "common/zero_bytes.h"
#include "disk/disk_page_manager.h"

namespace zid {
namespace {

constexpr std::uint8_t kExtentFull = 3;
constexpr std::uint8_t kExtentNotFull = 1;
constexpr std::uint8_t kExtentUnknown = 0;

// The first of size map bytes that is not 255 (all its pages or extents
// taken), passing full ones eight at a time; size when all are full.
std::int32_t FirstNotFull(const std::uint8_t* data, std::int32_t size) {
  std::int32_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (word != ~std::uint64_t{0}) break;
  }
  while (i < size && data[i] == 255) ++i;
  return i;
}

}  // namespace

// One map page read from the file, checked for its type, and written back
// at once when changed. What the file holds is what the object holds after
// every write, so an operation reads each map page once and keeps it.
class TZIDDatabaseFreeSpaceManager::MapPage {
 public:
  MapPage(TZIDDiskPageManager& manager, PageNo pageNo, PageType expected, int nativeCode)
      : manager_(manager), page_(manager) {
    page_.SetPageNo(pageNo);
    page_.SetEncryptable(false);
    PageType found = manager_.ReadPage(page_) ? page_.GetPageType() : kUnknownPage;
    if (found != expected)
      throw EZIDException(nativeCode, "Wrong page type. Found '%s', but expecting: '%s'", PageTypeName(found),
                          PageTypeName(expected));
  }
  // A new map page of the given type, first data byte 1, written at once.
  MapPage(TZIDDiskPageManager& manager, PageNo pageNo, PageType type) : manager_(manager), page_(manager) {
    page_.SetPageNo(pageNo);
    page_.SetEncryptable(false);
    page_.AllocateBuffer();
    page_.SetPageType(type);
    page_.Data()[0] = 1;
    Write();
  }

  PageNo Number() const { return page_.GetPageNo(); }
  std::uint8_t* Data() { return page_.Data(); }
  std::int32_t Size() const { return page_.DataSize(); }
  void Write() { manager_.WritePage(page_); }

 private:
  TZIDDiskPageManager& manager_;
  TZIDPage page_;
};

// Opened by every public operation: the map pages it read stay held until
// the outermost one ends.
class TZIDDatabaseFreeSpaceManager::OperationScope {
 public:
  explicit OperationScope(TZIDDatabaseFreeSpaceManager& owner) : owner_(owner) { ++owner_.scopeDepth_; }
  ~OperationScope() {
    if (--owner_.scopeDepth_ == 0) owner_.held_.clear();
  }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

 private:
  TZIDDatabaseFreeSpaceManager& owner_;
};

TZIDDatabaseFreeSpaceManager::MapPage& TZIDDatabaseFreeSpaceManager::Map(PageNo pageNo, PageType expected,
                                                                         int nativeCode) {
  for (const std::unique_ptr<MapPage>& held : held_)
    if (held->Number() == pageNo) return *held;
  held_.push_back(std::make_unique<MapPage>(manager_, pageNo, expected, nativeCode));
  return *held_.back();
}

void TZIDDatabaseFreeSpaceManager::NewMap(PageNo pageNo, PageType type) {
  std::erase_if(held_, [&](const std::unique_ptr<MapPage>& held) { return held->Number() == pageNo; });
  held_.push_back(std::make_unique<MapPage>(manager_, pageNo, type));
}

TZIDDatabaseFreeSpaceManager::~TZIDDatabaseFreeSpaceManager() = default;

TZIDDatabaseFreeSpaceManager::TZIDDatabaseFreeSpaceManager(TZIDDiskPageManager& manager) : manager_(manager) {
  pagesPerExtent_ = manager.Header().PagesPerExtent;
  std::int32_t d = manager.PageDataSize();
  pagesPerPFS_ = d * 8;
  extentsPerEAM_ = d * 4;
  pagesPerEAM_ = static_cast<std::int64_t>(extentsPerEAM_) * pagesPerExtent_;
  firstMapPageAfterStart_ = std::min<std::int64_t>(pagesPerPFS_, pagesPerEAM_);
  lastUsedPageNo_ = manager.Header().LastUsedPageNo;
  totalPageCount_ = manager.Header().TotalPageCount;
}

// ---- geometry ----

bool TZIDDatabaseFreeSpaceManager::IsMapPage(PageNo n) const {
  if (n < 0) return false;
  // Pages 0 and 1 may be map pages; the next one is a PFS or EAM page at
  // the first multiple of either (most page numbers of a file lie before).
  if (n >= 2 && n < firstMapPageAfterStart_) return false;
  // A PFS page, an EAM page, or the page after both (where an EAM page
  // moves when a PFS page takes its place): (n - 1) % m == 0 is n % m == 1.
  const std::int32_t pfs = n % pagesPerPFS_;
  if (pfs == 0) return true;
  const std::int64_t eam = n % pagesPerEAM_;
  return eam == 0 || (pfs == 1 && eam == 1);
}

void TZIDDatabaseFreeSpaceManager::CheckNotMapPageFully(PageNo pageNo) const {
  if (IsMapPage(pageNo)) throw EZIDException(kNativeDeleteMapPage, "Cannot delete PFS or EAM page. PageNo=%d", pageNo);
}

PageNo TZIDDatabaseFreeSpaceManager::PFSPageNo(std::int32_t index) const {
  return static_cast<PageNo>(static_cast<std::int64_t>(index) * pagesPerPFS_);
}

PageNo TZIDDatabaseFreeSpaceManager::EAMPageNo(std::int32_t index) const {
  std::int64_t at = static_cast<std::int64_t>(index) * pagesPerEAM_;
  if (at % pagesPerPFS_ == 0) ++at;  // a PFS page stands there
  return static_cast<PageNo>(at);
}

std::int32_t TZIDDatabaseFreeSpaceManager::LastIndex(std::int64_t pagesPerMap) const {
  return static_cast<std::int32_t>(std::max(totalPageCount_ - 1, 0) / pagesPerMap);
}

std::int32_t TZIDDatabaseFreeSpaceManager::GrowthStep(std::int32_t totalPageCount) const {
  if (totalPageCount == 0) return 6;
  return std::max(totalPageCount / 10, pagesPerExtent_);
}

// ---- header fields ----

void TZIDDatabaseFreeSpaceManager::LoadHeaderFields() {
  manager_.ReadHeader();
  lastUsedPageNo_ = manager_.Header().LastUsedPageNo;
  totalPageCount_ = manager_.Header().TotalPageCount;
  // Values another writer left in the file are checked before any page
  // number is computed from them.
  if (totalPageCount_ < 0 || lastUsedPageNo_ < -1 || lastUsedPageNo_ >= totalPageCount_)
    throw EZIDException(kNativeInvalidDatabaseFormat, "Invalid database format");
}

void TZIDDatabaseFreeSpaceManager::StoreHeaderFields() {
  TZIDFileHeader& h = manager_.Header();
  if (h.LastUsedPageNo == lastUsedPageNo_ && h.TotalPageCount == totalPageCount_) return;
  h.LastUsedPageNo = lastUsedPageNo_;
  h.TotalPageCount = totalPageCount_;
  manager_.WriteHeader(/*check=*/false);
}

// ---- allocate ----

PageNo TZIDDatabaseFreeSpaceManager::Allocate() {
  TZIDDiskPageManager::AllocationLock lock(manager_, /*retry=*/true, kNativeDatabaseLocked);
  OperationScope scope(*this);
  LoadHeaderFields();
  PageNo result;
  try {
    result = SearchFreePage();
    if (result == kNoPage) result = GrowFile();
    if (lastUsedPageNo_ < result) lastUsedPageNo_ = result;
  } catch (...) {
    try {
      StoreHeaderFields();
    } catch (...) {}
    throw;
  }
  StoreHeaderFields();
  return result;
}

PageNo TZIDDatabaseFreeSpaceManager::SearchFreePage() {
  if (lastUsedPageNo_ == kNoPage) return kNoPage;
  // The last EAM page first, then the others from the first on.
  const std::int32_t last = LastIndex(pagesPerEAM_);
  for (std::int32_t step = 0; step <= last; ++step) {
    const std::int32_t k = step == 0 ? last : step - 1;
    PageNo eamNo = EAMPageNo(k);
    if (eamNo >= totalPageCount_) continue;
    std::int64_t extent = -1;
    {
      MapPage& eam = Map(eamNo, kEAMPage, kNativeFreeSpaceSearchMap);
      const std::uint8_t* data = eam.Data();
      for (std::int32_t i = FirstNotFull(data, eam.Size()); i < eam.Size() && extent < 0; ++i) {
        if (data[i] == 255) continue;
        for (int pair = 0; pair < 4; ++pair)
          if (((data[i] >> (pair * 2 + 1)) & 1) == 0) {
            extent = static_cast<std::int64_t>(k) * extentsPerEAM_ + 4 * i + pair;
            break;
          }
      }
    }
    if (extent < 0) continue;
    // The PFS pages covering the extent; only those inside the file.
    std::int64_t first = extent * pagesPerExtent_ / pagesPerPFS_;
    std::int64_t lastPFS = ((extent + 1) * pagesPerExtent_ - 1) / pagesPerPFS_;
    if (PFSPageNo(static_cast<std::int32_t>(first)) >= totalPageCount_) continue;
    while (PFSPageNo(static_cast<std::int32_t>(lastPFS)) >= totalPageCount_) --lastPFS;
    PageNo found = kNoPage;
    for (std::int64_t idx = first; idx <= lastPFS; ++idx) {
      MapPage& pfs = Map(PFSPageNo(static_cast<std::int32_t>(idx)), kPFSPage, kNativeFreeSpaceSearchMap);
      const std::uint8_t* data = pfs.Data();
      for (std::int32_t i = FirstNotFull(data, pfs.Size()); i < pfs.Size(); ++i) {
        if (data[i] == 255) continue;
        int bit = 0;
        while ((data[i] >> bit) & 1) ++bit;
        found = static_cast<PageNo>(idx * pagesPerPFS_ + 8 * i + bit);
        break;
      }
    }
    if (found != kNoPage && found < totalPageCount_) {
      MarkPage(found, /*used=*/true);
      return found;
    }
  }
  return kNoPage;
}

PageNo TZIDDatabaseFreeSpaceManager::GrowFile() {
  bool fresh = lastUsedPageNo_ == kNoPage;
  std::int32_t oldLastPFS = fresh ? -1 : LastIndex(pagesPerPFS_);
  std::int32_t oldLastEAM = fresh ? -1 : LastIndex(pagesPerEAM_);
  PageNo candidate = lastUsedPageNo_ + 1;
  while (IsMapPage(candidate)) ++candidate;
  std::int32_t n = GrowthStep(totalPageCount_);
  if (candidate >= static_cast<std::int64_t>(totalPageCount_) + n) n = candidate - totalPageCount_ + 1;
  while (IsMapPage(totalPageCount_ + n - 1)) ++n;

  totalPageCount_ += n;
  manager_.ResizeFile(manager_.PageAreaStart() + static_cast<std::int64_t>(totalPageCount_) * manager_.PageSize());
  StoreHeaderFields();

  std::vector<PageNo> newPFS, newEAM;
  for (std::int32_t idx = oldLastPFS + 1; idx <= LastIndex(pagesPerPFS_); ++idx) {
    newPFS.push_back(PFSPageNo(idx));
    NewMap(newPFS.back(), kPFSPage);
  }
  for (std::int32_t idx = oldLastEAM + 1; idx <= LastIndex(pagesPerEAM_); ++idx) {
    newEAM.push_back(EAMPageNo(idx));
    NewMap(newEAM.back(), kEAMPage);
  }
  lastUsedPageNo_ = candidate;
  // A map page cut off the tail earlier may have left its bit set in a PFS
  // page that stayed: a bit already set is what we want here.
  for (PageNo eam : newEAM) MarkPFS(eam, /*used=*/true, /*tolerateSame=*/true);
  for (PageNo pfs : newPFS) UpdateEAM(pfs);
  MarkPage(candidate, /*used=*/true);
  return candidate;
}

// ---- marking ----

void TZIDDatabaseFreeSpaceManager::Restate(const std::vector<PageNo>& pages) {
  if (pages.empty()) return;
  LoadHeaderFields();
  std::vector<std::pair<PageNo, PageType>> maps;
  for (const PageNo pageNo : pages) {
    if (pageNo < 0 || pageNo >= totalPageCount_) continue;
    maps.emplace_back(PFSPageNo(pageNo / pagesPerPFS_), kPFSPage);
    maps.emplace_back(EAMPageNo(static_cast<std::int32_t>(pageNo / pagesPerExtent_ / extentsPerEAM_)), kEAMPage);
  }
  std::sort(maps.begin(), maps.end());
  maps.erase(std::unique(maps.begin(), maps.end()), maps.end());
  OperationScope scope(*this);
  for (const auto& [pageNo, type] : maps)
    Map(pageNo, type, type == kPFSPage ? kNativeFreeSpacePfs : kNativeFreeSpaceEam).Write();
}

void TZIDDatabaseFreeSpaceManager::MarkPage(PageNo pageNo, bool used) {
  OperationScope scope(*this);
  MarkPFS(pageNo, used, /*tolerateSame=*/false);
  UpdateEAM(pageNo);
}

bool TZIDDatabaseFreeSpaceManager::IsPageUsed(PageNo pageNo) {
  if (pageNo < 0 || pageNo >= totalPageCount_)
    throw EZIDException(kNativePageNotAddressable, "Page: %d cannot be addressed. TotalPageCount=%d", pageNo,
                        totalPageCount_);
  const std::int32_t bit = pageNo % pagesPerPFS_;
  OperationScope scope(*this);
  MapPage& pfs = Map(PFSPageNo(pageNo / pagesPerPFS_), kPFSPage, kNativeFreeSpacePfs);
  return (pfs.Data()[bit / 8] & (1u << (bit % 8))) != 0;
}

void TZIDDatabaseFreeSpaceManager::MarkPFS(PageNo pageNo, bool used, bool tolerateSame) {
  if (pageNo < 0 || pageNo >= totalPageCount_)
    throw EZIDException(kNativePageNotAddressable, "Page: %d cannot be addressed. TotalPageCount=%d", pageNo,
                        totalPageCount_);
  std::int32_t index = pageNo / pagesPerPFS_;
  std::int32_t bit = pageNo % pagesPerPFS_;
  OperationScope scope(*this);
  MapPage& pfs = Map(PFSPageNo(index), kPFSPage, kNativeFreeSpacePfs);
  std::uint8_t& byte = pfs.Data()[bit / 8];
  std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit % 8));
  bool isUsed = (byte & mask) != 0;
  if (isUsed == used) {
    if (tolerateSame) return;
    if (used) throw EZIDException(kNativePageAlreadyUsed, "Page: %d already used", pageNo);
    throw EZIDException(kNativePageAlreadyFree, "Page: %d already free", pageNo);
  }
  byte = used ? (byte | mask) : (byte & ~mask);
  pfs.Write();
}

void TZIDDatabaseFreeSpaceManager::UpdateEAM(PageNo pageNo) {
  if (pageNo < 0 || pageNo >= totalPageCount_)
    throw EZIDException(kNativeEamPageNotAddressable, "Page: %d cannot be addressed. TotalPageCount=%d", pageNo,
                        totalPageCount_);
  std::int64_t extent = pageNo / pagesPerExtent_;
  std::int32_t index = static_cast<std::int32_t>(extent / extentsPerEAM_);
  std::int32_t slot = static_cast<std::int32_t>(extent % extentsPerEAM_);
  OperationScope scope(*this);
  MapPage& eam = Map(EAMPageNo(index), kEAMPage, kNativeFreeSpaceEam);

  bool sawUsed = false, sawFree = false, examined = false;
  MapPage* pfs = nullptr;
  std::int32_t pfsIndex = -1;
  for (std::int64_t q = extent * pagesPerExtent_; q < (extent + 1) * pagesPerExtent_ && !(sawUsed && sawFree); ++q) {
    examined = true;
    std::int32_t idx = static_cast<std::int32_t>(q / pagesPerPFS_);
    if (PFSPageNo(idx) > lastUsedPageNo_) {
      sawFree = true;  // its PFS page lies beyond the used part of the file
      continue;
    }
    if (idx != pfsIndex) {
      pfs = &Map(PFSPageNo(idx), kPFSPage, kNativePageNotAddressable);
      pfsIndex = idx;
    }
    std::int64_t bit = q % pagesPerPFS_;
    if ((pfs->Data()[bit / 8] >> (bit % 8)) & 1) sawUsed = true;
    else sawFree = true;
  }
  std::uint8_t state = !examined ? kExtentUnknown : (sawUsed && !sawFree ? kExtentFull : kExtentNotFull);
  std::uint8_t& byte = eam.Data()[slot / 4];
  int shift = (slot % 4) * 2;
  std::uint8_t updated = static_cast<std::uint8_t>((byte & ~(3u << shift)) | (state << shift));
  if (updated == byte) return;
  byte = updated;
  eam.Write();
}

// ---- free ----

void TZIDDatabaseFreeSpaceManager::Free(PageNo pageNo) {
  TZIDDiskPageManager::AllocationLock lock(manager_, /*retry=*/true, kNativeFreePageLocked);
  OperationScope scope(*this);
  LoadHeaderFields();
  try {
    MarkPage(pageNo, /*used=*/false);
    lastUsedPageNo_ = HighestUsedPage();
    TrimTail();
  } catch (...) {
    try {
      StoreHeaderFields();
    } catch (...) {}
    throw;
  }
  StoreHeaderFields();
}

PageNo TZIDDatabaseFreeSpaceManager::HighestUsedPage() {
  for (std::int32_t k = LastIndex(pagesPerPFS_); k >= 0; --k) {
    if (PFSPageNo(k) >= totalPageCount_) continue;
    MapPage& pfs = Map(PFSPageNo(k), kPFSPage, kNativeFreeSpaceHighestPfs);
    const std::uint8_t* data = pfs.Data();
    // The map's free tail is passed a block at a time.
    for (std::int32_t i = static_cast<std::int32_t>(ZIDLengthBeforeZeros(data, pfs.Size())) - 1; i >= 0; --i) {
      if (data[i] == 0) continue;
      for (int bit = 7; bit >= 0; --bit) {
        if (!((data[i] >> bit) & 1)) continue;
        PageNo q = static_cast<PageNo>(static_cast<std::int64_t>(k) * pagesPerPFS_ + 8 * i + bit);
        if (!IsMapPage(q)) return q;
      }
    }
  }
  return kNoPage;
}

void TZIDDatabaseFreeSpaceManager::TrimTail() {
  std::int32_t step = GrowthStep(totalPageCount_);
  std::int32_t tail = totalPageCount_ - lastUsedPageNo_ - 1;
  if (tail < step) return;
  totalPageCount_ -= (tail / step) * step;
  manager_.ResizeFile(manager_.PageAreaStart() + static_cast<std::int64_t>(totalPageCount_) * manager_.PageSize());
  StoreHeaderFields();
}

}  // namespace zid
