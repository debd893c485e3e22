#pragma once

#include <QPixmap>

// The pictures of the application's resources. Each is opened on its first use
// and kept; one that cannot be opened is null and is tried again next time.
// Main thread only.
namespace Pictures {

// The backdrop of the Java installer window, 48 x 48.
QPixmap java_logo();
// The Dock badges of install and of update mode.
QPixmap ico_install();
QPixmap ico_update();

} // namespace Pictures
