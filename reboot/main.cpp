// zobrin_reboot [-v] [-s]
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "reboot_utility.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zobrin::ControlClient client;
  std::unique_ptr<zobrin::RebootHost> host = zobrin::make_reboot_host();
  zobrin::RebootUtility utility(client, *host, zobrin::system_clock(), stdout);
  return utility.run(args);
}
