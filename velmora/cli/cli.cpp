#include "velmora/cli/cli.hpp"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

#include "velmora/core/core.hpp"

namespace velmora {

int cli_main(int argc, char** argv) {
  CLI::App app{"Velmora moves an edit between video/audio editors and Live Sets.", "velmora"};
  app.set_version_flag("--version", std::string(VELMORA_VERSION));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }
  std::cout << app.help();
  return 0;
}

}  // namespace velmora
