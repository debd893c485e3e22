#pragma once

class QAction;

// The application's quit command, one for the whole run: choosing it, or
// pressing its shortcut, ends the run as the user's quit, through the one
// ending path. The menu bar shows it. On macOS its shortcut works in every
// window because the menu bar is global; elsewhere every launcher window
// carries it, so that it follows the user from window to window all the same.
namespace QuitAction {

QAction *instance();

} // namespace QuitAction
