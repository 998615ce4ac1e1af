#include "velmora/cli/cli.hpp"

int main(int argc, char** argv) { return velmora::cli_main(argc, argv); }
