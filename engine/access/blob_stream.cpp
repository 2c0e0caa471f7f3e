// The dataset's BLOB stream: closing hands the value to the record.
#include "access/blob_stream.h"

#include "access/dataset.h"

namespace zid {

TZIDBLOBStream::TZIDBLOBStream(TZIDDataSet& dataset, std::unique_ptr<TZIDBlobFieldStream> field)
    : dataset_(&dataset), field_(std::move(field)) {}

TZIDBLOBStream::~TZIDBLOBStream() {
  try {
    Close();
  } catch (...) {
  }
}

void TZIDBLOBStream::Close() {
  if (!field_) return;
  std::unique_ptr<TZIDBlobFieldStream> field = std::move(field_);
  dataset_->CloseBlobStream(*field);
}

}  // namespace zid
