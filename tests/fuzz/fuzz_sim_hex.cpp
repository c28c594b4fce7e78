// The virtual board host's HEX reader beside the loader's on the same text: `zobrin_sim verify`
// judges a board by what the loader wrote to it, so both must take the same bytes from a file
// and refuse the same files, at the same line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "firmware_image.h"
#include "loader/firmware/intel_hex.h"
#include "log_sink.h"
#include "sim/host/intel_hex.h"

namespace {

zobrin::FirmwareImage* const g_image = new zobrin::FirmwareImage();

// "ok", "incomplete", "empty", "line N", or the loader's result otherwise.
std::string loader_verdict(int rc, const zobrin::CapturedLog& log) {
  if (rc >= 0) return "ok";
  if (rc == zobrin::kHexIncomplete) return "incomplete";
  if (rc == zobrin::kHexEmpty) return "empty";
  static constexpr std::string_view prefix = "ihex: parse error line ";
  for (const std::string& line : log.lines)
    if (line.rfind(prefix, 0) == 0) return "line " + line.substr(prefix.size());
  return "result " + std::to_string(rc);
}

std::string host_verdict(const std::string& error) {
  if (error.empty()) return "ok";
  if (error.find("no end-of-file record") != std::string::npos) return "incomplete";
  if (error.find("empty file") != std::string::npos) return "empty";
  static constexpr std::string_view where = "fuzz.hex line ";
  if (error.rfind(where, 0) != 0) return error;
  return "line " + error.substr(where.size(), error.find(':', where.size()) - where.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zobrin::CapturedLog log;
  const std::string loader = loader_verdict(zobrin::parse_intel_hex(*g_image, text, log), log);
  zobrin::sim::HexData host;
  const std::string verdict = host_verdict(zobrin::sim::read_hex_text(text, "fuzz.hex", host));
  if (verdict != loader) std::abort();
  if (verdict != "ok") return 0;
  // The same bytes at the same addresses, and nothing past the image.
  std::size_t used = 0;
  for (std::int32_t a = 0; a < zobrin::kImageSize; ++a) used += g_image->used[a];
  if (used != host.size()) std::abort();
  for (const auto& [address, byte] : host) {
    if (address >= static_cast<std::uint32_t>(zobrin::kImageSize)) std::abort();
    if (!g_image->used[address] || g_image->data[address] != byte) std::abort();
  }
  return 0;
}
