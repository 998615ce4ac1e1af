// The desktop window: one web view showing the page, served by the page
// interface. velmora-desktop loads this library at run time and calls its
// one entry.
#pragma once

#include "velmora_desktop_window_export.h"

// The usage line of velmora-desktop, for its help and its usage errors.
#define VELMORA_DESKTOP_USAGE "Usage: velmora-desktop [FILE]"

extern "C" {

// Runs the window: `velmora-desktop [FILE]`, where FILE opens as the input
// (as "Open with" of a file manager passes it). Returns the program's exit
// status: 0 when the window has closed, 1 when it cannot open (no display),
// 2 for a usage error. WebKitWebDriver starts the program with
// --automation.
VELMORA_DESKTOP_WINDOW_EXPORT int velmora_window_main(int argc, char** argv);
}
