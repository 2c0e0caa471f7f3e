// Conversion between the site's 8-bit code page, Windows-1252, and the
// window's Unicode text. Record lines, acknowledgements and param.ini are
// Windows-1252 bytes; everything the window shows or stores is QString.
// Splitting and joining lines is record_line.h's job, not this file's.
#pragma once

#include <QByteArray>
#include <QString>

// Decodes Windows-1252 bytes (the engine's table, common/code_page.h). The
// five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// map to the C1 control of the same value, so no byte is ever lost.
QString DecodeWindows1252(const QByteArray& bytes);

// Encodes text as Windows-1252; a character the code page cannot hold
// becomes "?".
QByteArray EncodeWindows1252(const QString& text);
