// What the operator reads of an exception: its message, with the short form
// of the station's own errors; anything that is not a std::exception has
// no message of its own.
#include "station_error.h"

#include <exception>

OperatorText CurrentOperatorText() {
  try {
    throw;
  } catch (const EStationError& e) {
    return {e.text(), e.Brief()};
  } catch (const std::exception& e) {
    return {QString::fromUtf8(e.what())};
  } catch (...) {
    return {QStringLiteral("Erro desconhecido")};
  }
}
