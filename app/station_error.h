// The station's own failure: an exception that carries the exact text the
// operator sees in the error message box. Engine failures arrive as the
// engine's exceptions; the window shows any std::exception the same way
// (error_boundary.h).
#pragma once

#include <QString>
#include <stdexcept>

class EStationError : public std::runtime_error {
public:
    explicit EStationError(const QString& message)
        : std::runtime_error(message.toStdString()) {}

    QString text() const { return QString::fromUtf8(what()); }
};
