// The command-line front end.
#pragma once

namespace velmora {

// Runs one command line and returns the process's exit status.
int cli_main(int argc, char** argv);

}  // namespace velmora
