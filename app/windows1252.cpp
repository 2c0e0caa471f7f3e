// QString faces of the engine's Windows-1252 conversion, so the wire, the
// settings file and the table's text fields share one code page table.
#include "windows1252.h"

#include "common/code_page.h"

QString DecodeWindows1252(const QByteArray& bytes) {
  const std::u16string text = zid::DecodeCp1252(std::string_view(bytes.constData(), bytes.size()));
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QByteArray EncodeWindows1252(const QString& text) {
  const std::string bytes =
      zid::EncodeCp1252(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()));
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
