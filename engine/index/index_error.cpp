// Raising the index layer's failures as the engine's exception.
#include "index/index_error.h"

#include "common/exception.h"

namespace zid {

void RaiseIndexError(const TZIDIndexError& error) { throw EZIDException(error.Code, error.Text); }

void RaiseIndexError(const TZIDIndexError& error, int64_t a, int64_t b) {
  throw EZIDException(error.Code, error.Text, a, b);
}

void RaiseIndexError(int code, const char* text) { throw EZIDException(code, text); }

}  // namespace zid
