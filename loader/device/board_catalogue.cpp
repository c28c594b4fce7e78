#include "board_catalogue.h"

#include <cstring>

#include "settings.h"

namespace zobrin {

namespace {

constexpr BoardType kFirstBoard = 0x19;

constexpr BoardModel kCatalogue[] = {
    {0x19, "Zobrin 1.0 (AT90USB162)", 0x3E00, 128, "Zobrin 1.0"},
    {0x1A, "Zobrin++ 1.0 (AT90USB646)", 0xFC00, 256, "Zobrin++ 1.0"},
    {0x1B, "Zobrin 2.0 (ATMEGA32U4)", 0x7E00, 128, "Zobrin 2.0"},
    {0x1C, "Zobrin++ 2.0 (AT90USB1286)", 0x1FC00, 256, "Zobrin++ 2.0"},
    {0x1D, "Zobrin 3.0 (MK20DX128)", 0x20000, 1024, "Zobrin 3.0"},
    {0x1E, "Zobrin 3.1 (MK20DX256)", 0x40000, 1024, "Zobrin 3.1"},
    {0x1F, "Zobrin 3.5 (MK64FX512)", 0x80000, 1024, "Zobrin 3.5"},
    {0x20, "Zobrin LC (MKL26Z64)", 0xF800, 512, "Zobrin LC"},
    {0x21, "Zobrin 3.2 (MK20DX256)", 0x40000, 1024, "Zobrin 3.2"},
    {0x22, "Zobrin 3.6 (MK66FX1M0)", 0x100000, 1024, "Zobrin 3.6"},
};

struct CodeSizeName {
  int code_size;
  const char* name;
};
constexpr CodeSizeName kCodeSizeNames[] = {
    {0x3E00, "Zobrin 1.0 (AT90USB162)"},     {0x7E00, "Zobrin 2.0 (ATMEGA32U4)"},
    {0xF800, "Zobrin LC (MKL26Z64)"},        {0xFC00, "Zobrin++ 1.0 (AT90USB646)"},
    {0x1FC00, "Zobrin++ 2.0 (AT90USB1286)"}, {0x20000, "Zobrin 3.0 (MK20DX128)"},
    {0x40000, "Zobrin 3.1 or 3.2 (MK20DX256)"}, {0x80000, "Zobrin 3.5 (MK64FX512)"},
    {0x100000, "Zobrin 3.6 (MK66FX1M0)"},
};

constexpr int kArmHeader = 65;
constexpr int kAvrHeader = 3;

}  // namespace

std::span<const BoardModel> board_catalogue() { return kCatalogue; }

const BoardModel* find_board(OptionalBoard board) {
  if (!board) return nullptr;
  const unsigned index = static_cast<unsigned>(*board) - kFirstBoard;
  if (index >= std::size(kCatalogue)) return nullptr;
  return &kCatalogue[index];
}

int board_code_size(OptionalBoard board) {
  const BoardModel* m = find_board(board);
  return m ? m->code_size : -1;
}

int board_block_size(OptionalBoard board) {
  const BoardModel* m = find_board(board);
  return m ? m->block_size : -1;
}

const char* board_name(OptionalBoard board) {
  if (!board) return "Unknown (no board found)";
  const BoardModel* m = find_board(board);
  return m ? m->name : "Unknown Board";
}

const char* model_name_for_code_size(int code_size) {
  for (const CodeSizeName& n : kCodeSizeNames) {
    if (n.code_size == code_size) return n.name;
  }
  return "Unknown Zobrin!";
}

BlockReportFamily block_report_family(int code_size) {
  if (code_size == 0xF800 || code_size > 0x1FC00) return BlockReportFamily::arm;
  return code_size > 0xFFFF ? BlockReportFamily::avr_page_address
                            : BlockReportFamily::avr_byte_address;
}

int block_report_header_size(BlockReportFamily family) {
  return family == BlockReportFamily::arm ? kArmHeader : kAvrHeader;
}

int block_report_length(OptionalBoard board) {
  const BoardModel* m = find_board(board);
  if (!m) return -1;
  return block_report_header_size(block_report_family(m->code_size)) + m->block_size;
}

int block_write_retry_ms(BlockReportFamily family) {
  return family == BlockReportFamily::arm ? 2500 : 0;
}

int build_block_report(OptionalBoard board, std::uint32_t address, const std::uint8_t* data,
                       std::span<std::uint8_t> out) {
  const BoardModel* m = find_board(board);
  if (!m) return -1;
  const BlockReportFamily family = block_report_family(m->code_size);
  const int header = block_report_header_size(family);
  const int length = header + m->block_size;
  if (out.size() < static_cast<std::size_t>(length)) return -1;
  std::memset(out.data(), 0, static_cast<std::size_t>(header));
  switch (family) {
    case BlockReportFamily::avr_byte_address:
      out[1] = static_cast<std::uint8_t>(address);
      out[2] = static_cast<std::uint8_t>(address >> 8);
      break;
    case BlockReportFamily::avr_page_address:
      out[1] = static_cast<std::uint8_t>(address >> 8);
      out[2] = static_cast<std::uint8_t>(address >> 16);
      break;
    case BlockReportFamily::arm:
      for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(address >> (8 * i));
      break;
  }
  if (data) {
    std::memcpy(out.data() + header, data, static_cast<std::size_t>(m->block_size));
  } else {
    std::memset(out.data() + header, 0, static_cast<std::size_t>(m->block_size));
  }
  return length;
}

int effective_code_size(CodeSizeCache& cache, int board_code_size, Settings& settings) {
  if (board_code_size > 0) {
    if (board_code_size != cache.value) {
      cache.value = board_code_size;
      settings.write_int("code_size", board_code_size);
      settings.flush();
    }
    return board_code_size;
  }
  if (cache.value > 0) return cache.value;
  const long stored = settings.read_int("code_size", -1);
  cache.value = stored > 0 && stored <= 0x7FFFFFFF ? static_cast<int>(stored) : -1;
  if (cache.value > 0) return cache.value;
  cache.value = kDefaultCodeSize;
  settings.write_int("code_size", kDefaultCodeSize);
  settings.flush();
  return cache.value;
}

}  // namespace zobrin
