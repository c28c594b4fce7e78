// zobrin_post_compile -file=<file> -path=<path> [-tools=<toolspath>] [-reboot]
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "post_compile_utility.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zobrin::ControlClient client;
  std::unique_ptr<zobrin::LaunchHost> host = zobrin::make_launch_host();
  zobrin::PostCompileUtility utility(client, *host, zobrin::system_clock(), stdout, stderr);
  return utility.run(args);
}
