// The site logo `Image1`: a 233 x 40 PNG kept in the program's resources
// (art/logo.png, drawn by art/make_logo.cpp) and decoded at start.
#pragma once

#include <QPixmap>

QPixmap SiteLogo();
