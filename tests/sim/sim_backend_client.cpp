// Programs a Zobrin 3.2 in the virtual board host through the loader's sim backend:
//   sim_backend_client PROGRAM.bin
// finds the bootloader by its identity, writes every 1024-byte block of the file in the ARM
// layout (retrying while the board erases), sends the reboot command and waits for the board to
// leave. Exit 0 when all of that worked.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "clock.h"
#include "hid_host.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sim_backend_client PROGRAM.bin\n");
    return 2;
  }
  const char* socket = std::getenv("ZOBRIN_SIM");
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::uint8_t> program((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  if (!socket || program.empty()) {
    std::fprintf(stderr, "need ZOBRIN_SIM and a non-empty program\n");
    return 2;
  }
  zobrin::Clock& clock = zobrin::system_clock();
  auto host = zobrin::make_sim_hid_host(socket);
  std::vector<std::string> paths;
  if (!host->enumerate(paths)) {
    std::fprintf(stderr, "%s enumeration failed\n", host->log_prefix());
    return 1;
  }
  std::unique_ptr<zobrin::HidConnection> dev;
  for (const std::string& p : paths) {
    auto d = host->open(p, nullptr);
    zobrin::HidAttributes a;
    zobrin::HidCaps caps;
    if (d && d->attributes(a) && a.vendor == 0x16C0 && a.product == 0x0478 &&
        d->caps(caps) == zobrin::HidCapsResult::ok && caps.usage_page == 0xFF9C &&
        caps.usage == 0x21 && caps.output_values.size() == 1) {
      std::printf("%s found %s release %04X\n", host->log_prefix(), p.c_str(), a.release);
      dev = std::move(d);
      break;
    }
  }
  if (!dev) {
    std::fprintf(stderr, "no Zobrin 3.2 bootloader found\n");
    return 1;
  }
  auto send = [&](std::uint32_t address, const std::uint8_t* data, std::size_t n) {
    std::vector<std::uint8_t> r(65 + 1024, 0);
    for (int i = 0; i < 4; ++i) r[1 + i] = static_cast<std::uint8_t>(address >> (8 * i));
    std::copy(data, data + n, r.begin() + 65);
    for (int waited = 0; waited <= 2500; waited += 15) {
      if (dev->write_report(r.data(), r.size()) == static_cast<long>(r.size())) return true;
      clock.sleep_ms(15);
    }
    return false;
  };
  int blocks = 0;
  for (std::size_t at = 0; at < program.size(); at += 1024) {
    if (!send(static_cast<std::uint32_t>(at), program.data() + at,
              std::min<std::size_t>(1024, program.size() - at))) {
      std::fprintf(stderr, "write failure at 0x%zX\n", at);
      return 1;
    }
    ++blocks;
  }
  std::printf("blocks written %d\n", blocks);
  std::vector<std::uint8_t> zeros(1024, 0);
  send(0xFFFFFF, zeros.data(), 0);
  for (int i = 0; i < 100; ++i) {
    if (!dev->present()) {
      std::printf("board left after the reboot command\n");
      return 0;
    }
    clock.sleep_ms(20);
  }
  std::fprintf(stderr, "board still present after the reboot command\n");
  return 1;
}
