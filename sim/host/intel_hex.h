// Intel HEX reading for the host's command line (loading a program, verifying flash).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zobrin::sim {

// Data bytes of a HEX file by absolute address.
using HexData = std::map<std::uint32_t, std::uint8_t>;

// Reads the file at path into out, taking the bytes the loader would program from it: "" on
// success, else what was wrong and on which line (also for a file the loader refuses as empty or
// without its end-of-file record).
std::string read_hex_file(const std::string& path, HexData& out);

// The same over the file's bytes already read; path only names it in the messages.
std::string read_hex_text(std::string_view raw, const std::string& path, HexData& out);

// The data as runs of consecutive bytes: (start address, bytes), ascending.
std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> hex_runs(const HexData& data);

}  // namespace zobrin::sim
