// A child program for the process tests, the same on every system. The first
// argument says what it does:
//   args ARG...      prints each argument as one line "[ARG]"
//   exit N           ends with status N
//   stdin            prints how many bytes its standard input held
//   both N           writes N bytes to standard output and N to standard
//                    error, alternating in pieces (fills both pipes)
//   wait             waits until it is killed
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/process.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args = velmora::process::utf8_arguments(argc, argv);
  if (args.size() < 2) return 100;
  const std::string& what = args[1];
  if (what == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) std::fputs(("[" + args[i] + "]\n").c_str(), stdout);
    return 0;
  }
  if (what == "exit" && args.size() == 3) return std::atoi(args[2].c_str());
  if (what == "stdin") {
    std::size_t count = 0;
    while (std::fgetc(stdin) != EOF) ++count;
    std::printf("%zu\n", count);
    return 0;
  }
  if (what == "both" && args.size() == 3) {
    const std::size_t total = std::strtoull(args[2].c_str(), nullptr, 10);
    const std::string piece(4096, 'x');
    for (std::size_t done = 0; done < total; done += piece.size()) {
      const std::size_t n = std::min(piece.size(), total - done);
      std::fwrite(piece.data(), 1, n, stdout);
      std::fflush(stdout);
      std::fwrite(piece.data(), 1, n, stderr);
      std::fflush(stderr);
    }
    return 0;
  }
  if (what == "wait") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 101;
}
