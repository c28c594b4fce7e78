// Stands in for the toolchain's avr-size.exe where no Windows build of it can be had (wine runs
// the Linux one, but hands a Unix program neither a pipe nor its exit status):
//   elf_size_probe -A FILE.elf
// prints the sections of a 32-bit little-endian ELF file as "avr-size -A" does: name, size and
// address of each section the tool shows (not the symbol and string tables), then the total.
// The test that uses it checks its output against the real avr-size's on the same file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t u32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<unsigned char>& b, size_t at) { return b[at] | b[at + 1] << 8; }

int fail(const char* why) {
  std::fprintf(stderr, "elf_size_probe: %s\n", why);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || std::wcscmp(argv[1], L"-A") != 0) return fail("usage: elf_size_probe -A FILE");
  std::FILE* f = _wfopen(argv[2], L"rb");
  if (!f) return fail("cannot open the file");
  std::vector<unsigned char> b;
  unsigned char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    b.insert(b.end(), chunk, chunk + n);
  std::fclose(f);
  if (b.size() < 52 || std::memcmp(b.data(),
                                   "\x7f"
                                   "ELF\x01\x01",
                                   6) != 0)
    return fail("not a 32-bit little-endian ELF file");
  const uint32_t shoff = u32(b, 32);
  const uint16_t shentsize = u16(b, 46), shnum = u16(b, 48), shstrndx = u16(b, 50);
  if (shentsize < 40 || shstrndx >= shnum || shoff > b.size() ||
      static_cast<uint64_t>(shnum) * shentsize > b.size() - shoff)
    return fail("bad section headers");
  auto header = [&](unsigned i) { return shoff + static_cast<size_t>(i) * shentsize; };
  const uint32_t names = u32(b, header(shstrndx) + 16), names_size = u32(b, header(shstrndx) + 20);
  if (names > b.size() || names_size > b.size() - names) return fail("bad section names");

  struct Row {
    std::string name;
    uint32_t size, addr;
  };
  std::vector<Row> rows;
  uint64_t total = 0;
  for (unsigned i = 1; i < shnum; ++i) {
    const size_t h = header(i);
    const uint32_t type = u32(b, h + 4);
    // The symbol table, string tables and relocations are the reader's own, not sections to it.
    if (type == 0 || type == 2 || type == 3 || type == 4 || type == 9) continue;
    const uint32_t name = u32(b, h);
    if (name >= names_size) return fail("bad section name");
    const char* start = reinterpret_cast<const char*>(b.data() + names + name);
    const void* nul = std::memchr(start, '\0', names_size - name);
    if (!nul) return fail("unterminated section name");
    rows.push_back(
        {std::string(start, static_cast<const char*>(nul)), u32(b, h + 20), u32(b, h + 12)});
    total += rows.back().size;
  }
  std::printf("%ls  :\n%-26s %5s %9s\n", argv[2], "section", "size", "addr");
  for (const Row& r : rows)
    std::printf("%-26s %5lu %9lu\n", r.name.c_str(), (unsigned long)r.size, (unsigned long)r.addr);
  std::printf("%-26s %5llu\n\n\n", "Total", (unsigned long long)total);
  return 0;
}
