// The desktop window: one web view showing the page, served by the page
// interface. velmora-desktop loads this library at run time and calls its
// one entry.
#pragma once

#include "velmora_desktop_window_export.h"

// The usage line of velmora-desktop, for its help and its usage errors.
#define VELMORA_DESKTOP_USAGE "Usage: velmora-desktop [FILE]"

extern "C" {

// Runs the window with `input` (an absolute path, or null for none) as its
// input, as "Open with" of a file manager passes it; `automation` when
// WebKitWebDriver started the program (--automation). `argc` and `argv` are
// the program's, for the toolkit. The program has read its command line
// before. Returns the program's exit status: 0 when the window has closed,
// 1 when it cannot open (no display).
VELMORA_DESKTOP_WINDOW_EXPORT int velmora_window_main(int argc, char** argv, const char* input, bool automation);
}
