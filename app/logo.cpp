// Loads the logo from the resources linked into the station library.
#include "logo.h"

// Q_INIT_RESOURCE declares its function in the enclosing scope, which has to
// be the global one.
static void InitStationResources() { Q_INIT_RESOURCE(station); }

QPixmap SiteLogo() {
  static const bool initialised = (InitStationResources(), true);
  (void)initialised;
  return QPixmap(QStringLiteral(":/station/logo.png"));
}
