// velmora-validate FILE...: checks Live Sets against Live's invariants.

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "platform/process/process.hpp"
#include "velmora/core/core.hpp"
#include "velmora/validate/validate.hpp"

int main(int argc, char** argv) {
  // An unreadable or damaged file ends the command with its sentence on the
  // error output and status 1; nothing may escape as an abort.
  velmora::process::use_utf8_console();
  try {
    std::vector<std::string> args = velmora::process::utf8_arguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    return velmora::validate_main(args);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "velmora-validate: there is not enough memory to go on.\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "velmora-validate: unknown error\n");
  }
  return 1;
}
