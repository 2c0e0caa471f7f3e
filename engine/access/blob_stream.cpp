// The dataset's BLOB stream: closing hands the value to the record.
#include "access/blob_stream.h"

#include "access/dataset.h"

namespace zid {

TZIDBLOBStream::TZIDBLOBStream(TZIDDataSet& dataset, std::unique_ptr<TZIDCursorBlobStream> field)
    : dataset_(&dataset), field_(std::move(field)) {}

TZIDBLOBStream::~TZIDBLOBStream() {
  try {
    Close();
  } catch (...) {}
}

void TZIDBLOBStream::Close() {
  // An open stream means its cursor, and so the dataset owning it, is alive.
  if (field_->IsOpen()) dataset_->CloseBlobStream(*field_);
}

}  // namespace zid
