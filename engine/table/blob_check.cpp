// Following a table's BLOB references and comparing them with its BLOB
// page index.
#include "table/blob_check.h"

#include <map>

#include "common/exception.h"
#include "common/native_codes.h"
#include "index/get_record.h"
#include "table/database_data.h"
#include "table/disk_table_data.h"
#include "table/small_blob_page.h"

namespace zid {

// The record page numbers are gathered first, then each slot is read in storage order. Each BLOB
// reference is read in full, and its pages are noted in reached. Finally the small pages found are
// compared with the BLOB page index.
void ZIDCheckTableBlobs(TZIDDiskTableData& table, SessionID session, const std::string& where,
                        std::vector<std::string>& faults, std::set<PageNo>& reached) {
  TZIDDiskBlobManager& blobs = table.BlobManager();
  // With no BLOB fields nothing is checked and reached is left unchanged.
  if (blobs.BlobFields().empty()) return;
  TZIDDiskRecordManager& records = *table.RecordManager();
  const TZIDBaseFieldManager& fields = *table.FieldManager();
  TZIDPageManager& pages = table.Database().PageManager();
  std::map<PageNo, std::set<int16_t>> smallItems;  // small page -> item ids named by records

  std::vector<int32_t> recordPages;
  records.PageIndex().ForEach(session, [&](int32_t p, uint16_t) {
    recordPages.push_back(p);
    return true;
  });
  std::vector<uint8_t> record(static_cast<size_t>(fields.MemoryRecordSize()));
  // Records are numbered from 1 in this walk's order, the table's storage
  // order, which is how `zid dump` lists them and `zid blob` takes them.
  int64_t recordNo = 0;
  for (const int32_t pageNo : recordPages) {
    // Every slot up to RecordsPerPage is tried; a slot whose result is not grOK is skipped without
    // taking a number, so recordNo counts only the records found.
    for (int32_t slot = 0; slot < records.RecordsPerPage(); ++slot) {
      TZIDGetRecordRequest request;
      request.Mode = grmCurrent;
      request.Record = RecordID{pageNo, static_cast<uint16_t>(slot)};
      request.RecordBuffer = record.data();
      try {
        records.GetRecord(session, request);
      } catch (const EZIDException&) {
        // Only the rest of this page is abandoned; the walk goes on with the next record page.
        break;  // the record checks report an unreadable page
      }
      if (request.Result != grOK) continue;
      ++recordNo;
      for (int fieldNo : blobs.BlobFields()) {
        if (fields.IsFieldNull(record.data(), fieldNo)) continue;
        const TZIDBlobReference reference = blobs.GetReference(record.data(), fieldNo);
        if (!reference.HasValue()) continue;
        const std::string at =
            where + ", record " + std::to_string(recordNo) + ", field " + fields.FieldDefs()[fieldNo].Name;
        try {
          TZIDBlobValue value;
          // A false return is turned into an exception, so that the catch below reports it like
          // any other read failure, with the reference's page and item.
          if (!blobs.ReadValue(session, reference, value))
            throw EZIDException(kNativeBlobFieldNotFound, "Cannot find blob field");
          const std::vector<PageNo> used = blobs.ValuePages(session, reference);
          const bool large = blobs.IsLarge(session, reference);
          if (!large) {
            // A small value is known by its page and item id; a second insert of the same pair
            // means two records share one item. Its page goes into reached, and its value pages
            // are not checked against other values.
            if (!smallItems[reference.Page].insert(reference.ItemID).second)
              faults.push_back(at + ": BLOB item " + std::to_string(reference.ItemID) + " of page " +
                               std::to_string(reference.Page) + " is named by two records");
            reached.insert(reference.Page);
            continue;
          }
          for (PageNo p : used) {
            // Example: if an earlier large value already put page 40 into reached, or page 40
            // holds small items, then page 40 is reported as serving two values.
            if (!reached.insert(p).second || smallItems.count(p))
              faults.push_back(at + ": BLOB page " + std::to_string(p) + " serves two values");
          }
        } catch (const std::exception& e) {
          faults.push_back(at + ": BLOB reference " + std::to_string(reference.Page) + "/" +
                           std::to_string(reference.ItemID) + ": " + e.what());
        }
      }
    }
  }

  // The index must list exactly the small pages in use, with their bytes.
  TZIDBTreeBlobPageIndex& index = blobs.PageIndex();
  // A root of -1 means there is no index, which is correct only when no record has a small value.
  if (index.RootPageNo() == -1) {
    if (!smallItems.empty()) faults.push_back(where + ": small BLOB values but no BLOB page index");
    return;
  }
  try {
    // When the tree itself fails its check, its entries are not walked at all.
    index.Tree().Check(session);
  } catch (const std::exception& e) {
    faults.push_back(where + ", BLOB page index: " + e.what());
    return;
  }
  std::set<PageNo> listed;
  std::vector<std::pair<int32_t, uint16_t>> entries;
  // The entries are collected before any BLOB page is pinned, so no page is read while the index
  // is being walked.
  index.ForEach(session, [&](int32_t p, uint16_t counter) {
    entries.emplace_back(p, counter);
    return true;
  });
  for (const auto& [p, counter] : entries) {
    listed.insert(p);
    const auto named = smallItems.find(p);
    if (named == smallItems.end()) {
      faults.push_back(where + ": BLOB page " + std::to_string(p) + " is used by no record");
      continue;
    }
    try {
      PagePin pin = PagePin::Get(pages, session, p, true, kTableBlobPage);
      TZIDSmallBlobPage view(pin.Data(), pages.PageDataSize());
      const int32_t used = view.EndOffset() - 2;
      // The byte count derived from the page's end offset must equal the counter that the index
      // keeps for that page.
      if (used != counter)
        faults.push_back(where + ": BLOB page " + std::to_string(p) + " holds " + std::to_string(used) +
                         " bytes, the BLOB page index says " + std::to_string(counter));
      // The page's item count is compared with the number of distinct item ids that records named
      // on it, so an item that no record names shows up here.
      if (view.BlobCount() != named->second.size())
        faults.push_back(where + ": BLOB page " + std::to_string(p) + " holds " + std::to_string(view.BlobCount()) +
                         " items, records name " + std::to_string(named->second.size()));
    } catch (const std::exception& e) {
      faults.push_back(where + ": BLOB page " + std::to_string(p) + ": " + e.what());
    }
  }
  // These are pages that records use for small values but that the index never listed.
  for (const auto& [p, ids] : smallItems)
    if (!listed.count(p))
      faults.push_back(where + ": BLOB page " + std::to_string(p) + " is missing from the BLOB page index");
}

}  // namespace zid
