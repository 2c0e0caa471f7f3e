// `zid info FILE`: the file header of a database, one key: value a line,
// read without a password and without changing the file.
#include <charconv>
#include <ostream>

#include "command.h"
#include "common/exception.h"
#include "crypto/cipher.h"
#include "disk/file_info.h"

namespace zid::tool {
namespace {

std::string ShortestDouble(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

int Info(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "usage: zid info FILE\n";
    return 2;
  }
  return RunReportingErrors(err, [&] {
    TZIDDatabaseFileInfo info = ReadDatabaseFileInfo(args[0]);
    const TZIDFileHeader& h = info.Header;
    out << "signature: " << h.SignatureText() << "\n"
        << "header_position: " << info.HeaderPosition << "\n"
        << "header_size: " << h.HeaderSize << "\n"
        << "version: " << ShortestDouble(h.Version) << "\n"
        << "page_size: " << h.PageSize << "\n"
        << "pages_per_extent: " << h.PagesPerExtent << "\n"
        << "total_page_count: " << h.TotalPageCount << "\n"
        << "last_used_page_no: " << h.LastUsedPageNo << "\n"
        << "change_count: " << h.ChangeCount << "\n"
        << "close_state: " << int{h.CloseState} << "\n"
        << "encrypted: " << int{h.Encrypted} << "\n";
    if (h.IsEncrypted()) {
      const std::uint8_t code = info.CryptoBlock.CryptoAlgorithm;
      const std::string_view name = ZIDCipherName(code);
      out << "cipher: " << (name.empty() ? "unknown (" + std::to_string(code) + ")" : std::string(name)) << "\n";
      // Its log's records hold the pages under the password's key: only an
      // opener with the password applies them.
      try {
        const TZIDRedoLogInfo log = ReadRedoLogInfo(args[0]);
        if (log.present && log.records > 0 && log.scan.needsKey)
          out << "redo_log: " << log.records << " commits that need the password to be applied\n";
      } catch (const EZIDException&) {
        // Locked or unreadable: the header above is what info shows.
      }
    }
    out << "next_object_id: " << info.NextObjectID << "\n";
    return 0;
  });
}

const ZidCommandRegistrar kInfo({"info", "info FILE", "show the file header of a database", &Info});

}  // namespace
}  // namespace zid::tool
