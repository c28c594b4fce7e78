// The status block a client should read for the given state, written out field by field, so
// that tests do not take the loader's own formatting on trust.
#pragma once
#include <optional>
#include <string>

namespace zobrin::test {

// Ten lines; with outcome, the line "outcome:" that a connection gets once it asked for it.
inline std::string status_block(const std::string& dir, const std::string& file, int readable,
                                int automatic, int online, unsigned on_count, unsigned off_count,
                                int state, int code_size,
                                const std::optional<std::string>& outcome = std::nullopt) {
  return "dir:" + dir + "\nfile:" + file + "\nreadable:" + std::to_string(readable) +
         "\nauto:" + std::to_string(automatic) + "\nonline:" + std::to_string(online) +
         "\nonline_count:" + std::to_string(on_count) +
         "\noffline_count:" + std::to_string(off_count) + "\nstate:" + std::to_string(state) +
         "\ncode_size:" + std::to_string(code_size) + "\n" +
         (outcome ? "outcome:" + *outcome + "\n" : "") + "EOT\n";
}

}  // namespace zobrin::test
