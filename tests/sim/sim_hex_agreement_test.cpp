// The host's HEX reader and the loader's, each its own code, on the same files: `zobrin_sim
// verify` must judge a board by the bytes the loader wrote to it, so both take the same bytes
// from a file and refuse the same files at the same line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "firmware_image.h"
#include "loader/firmware/intel_hex.h"
#include "log_sink.h"
#include "sim/host/intel_hex.h"

namespace zobrin {
namespace {

// One record with its checksum, plus wrong to spoil it; tail goes after the checksum.
std::string rec(unsigned address, unsigned type, const std::vector<unsigned>& bytes,
                unsigned wrong = 0, const std::string& tail = "\n") {
  // The widths in the format are minimums: a count and type up to 0xFF and an address up to 0xFFFF
  // give nine characters, which fit with the closing NUL. An address above 0xFFFF would widen the
  // field and spoil the record, so higher places are reached through type 2 and 4 records.
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(bytes.size()), address,
                type);
  std::string line = head;
  // The address goes into the sum as two separate bytes, as it stands in the record.
  unsigned sum = static_cast<unsigned>(bytes.size()) + (address >> 8) + (address & 0xFF) + type;
  for (unsigned b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
    sum += b;
  }
  char check[3];
  // The checksum makes all bytes of the record add up to 0 modulo 256. For rec(0, 0, {1}) the sum
  // is 1 + 1 = 2, so it is FE; with wrong = 1 it becomes FF. The outer mask turns 0x100 into 00
  // when the sum is already 0.
  std::snprintf(check, sizeof check, "%02X", (0x100 - (sum & 0xFF) + wrong) & 0xFF);
  return line + check + tail;
}

// Neighbouring bytes differ, so a byte that lands at the wrong address shows: count_up(16, 0x40)
// runs from 0x40 to 0x4F.
std::vector<unsigned> count_up(unsigned n, unsigned from = 0) {
  std::vector<unsigned> v;
  for (unsigned i = 0; i < n; ++i) v.push_back((from + i) & 0xFF);
  return v;
}

const std::string kEnd = ":00000001FF\n";

struct Case {
  const char* what;
  std::string text;
  std::string verdict;  // "ok", "line N" (a parse error there), "incomplete", "empty"
  std::vector<std::pair<std::uint32_t, std::uint8_t>> holds;  // some bytes an "ok" file gives
};

std::vector<Case> cases() {
  // Addresses in holds are base plus record address plus offset. A type 4 record gives the upper
  // 16 bits, a type 2 record a value times 16: 0x2000 becomes 0x20000, and the record at 0x10
  // lands at 0x20010. At the upper limit, 0xF0000 + 0xFFF0 + 16 bytes ends exactly at 0x100000 and
  // is taken, while 17 bytes are refused.
  return {
      {"a data record across a 64 KiB boundary does not wrap",
       rec(0xFFF8, 0, count_up(16, 0x40)) + kEnd,
       "ok",
       {{0xFFF8, 0x40}, {0xFFFF, 0x47}, {0x10000, 0x48}, {0x10007, 0x4F}}},
      {"the same above a linear base",
       rec(0, 4, {0x00, 0x02}) + rec(0xFFFC, 0, count_up(8, 0x10)) + kEnd,
       "ok",
       {{0x2FFFC, 0x10}, {0x30000, 0x14}, {0x30003, 0x17}}},
      {"linear and segment bases",
       rec(0, 4, {0x00, 0x01}) + rec(0, 0, {0xAB, 0xCD}) + rec(0, 2, {0x20, 0x00}) +
           rec(0x10, 0, {0xEE}) + kEnd,
       "ok",
       {{0x10000, 0xAB}, {0x10001, 0xCD}, {0x20010, 0xEE}}},
      {"a linear address record with a bad checksum is passed over",
       rec(0, 4, {0x00, 0x01}, 1) + rec(0x10, 0, {0x5A}) + kEnd,
       "ok",
       {{0x10, 0x5A}}},
      {"a segment address record with a bad checksum is passed over",
       rec(0, 4, {0x00, 0x01}) + rec(0, 2, {0x30, 0x00}, 7) + rec(0x10, 0, {0x5A}) + kEnd,
       "ok",
       {{0x10010, 0x5A}}},
      {"an address record of the wrong length is passed over",
       rec(0, 4, {0x00, 0x01, 0x00}) + rec(0, 0, {0x11}) + kEnd,
       "ok",
       {{0, 0x11}}},
      {"start address records and unknown types are ignored",
       rec(0, 3, {0, 0, 0x12, 0x34}) + rec(0, 5, {0, 0, 0x12, 0x34}) + rec(0, 6, {1}, 9) +
           rec(0, 0, {0x22}) + kEnd,
       "ok",
       {{0, 0x22}}},
      {"nothing after the end record is read, and its checksum is not looked at",
       rec(0, 0, {0x33}) + ":00000001AA\n" + "garbage\n\n" + rec(0, 0, {0x44}),
       "ok",
       {{0, 0x33}}},
      {"characters after a record's checksum are not looked at",
       rec(0, 0, {0x55, 0x66}, 0, "  ;x\n") + kEnd,
       "ok",
       {{0, 0x55}, {1, 0x66}}},
      {"CR LF line ends, lower case digits, a last line without its line end",
       ":0200000012ab41\r\n:00000001FF",
       "ok",
       {{0, 0x12}, {1, 0xAB}}},
      {"a line that starts with a NUL is skipped",
       rec(0, 0, {0x77}) + std::string(1, '\0') + "zz\n" + kEnd,
       "ok",
       {{0, 0x77}}},
      {"a later record for an address wins",
       rec(4, 0, {1, 2}) + rec(5, 0, {9}) + kEnd,
       "ok",
       {{4, 1}, {5, 9}}},
      {"a record that ends at 1 MiB",
       rec(0, 4, {0x00, 0x0F}) + rec(0xFFF0, 0, count_up(16)) + kEnd,
       "ok",
       {{0xFFFFF, 15}}},
      {"one byte further",
       rec(0, 4, {0x00, 0x0F}) + rec(0xFFF0, 0, count_up(17)) + kEnd,
       "line 2",
       {}},
      {"a segment base past 1 MiB fails any record there",
       rec(0, 2, {0xFF, 0xFF}) + rec(0x20, 5, {0, 0, 0, 0}) + kEnd,
       "line 2",
       {}},
      {"a data record with a bad checksum",
       rec(0, 0, {1}) + rec(1, 0, {2}, 1) + kEnd,
       "line 2",
       {}},
      {"a bad digit in a data record", ":01000000G2BD\n" + kEnd, "line 1", {}},
      {"a record shorter than its byte count", ":0200000042BC\n" + kEnd, "line 1", {}},
      {"a blank line before the end", rec(0, 0, {1}) + "\n" + kEnd, "line 2", {}},
      {"a line that is not a record", rec(0, 0, {1}) + "hello\n" + kEnd, "line 2", {}},
      {"a line too long is read on as the next line",
       rec(0, 0, {1}, 0, std::string(1100, 'x') + "\n") + kEnd,
       "line 2",
       {}},
      {"no end record", rec(0, 0, {1}), "incomplete", {}},
      {"an empty file", "", "empty", {}},
  };
}

class HexAgreement : public ::testing::Test {
 protected:
  std::string write(const std::string& text) {
    // The process id and the counter keep names apart between test processes and between the cases
    // of one run.
    const std::filesystem::path p =
        std::filesystem::temp_directory_path() /
        ("hex_agreement_" + std::to_string(::getpid()) + "_" + std::to_string(++n_) + ".hex");
    // Binary mode keeps the CR LF, the NUL and a missing last line end as the case spells them.
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // reader opens it.
    std::ofstream(p, std::ios::binary) << text;
    paths_.push_back(p);
    return p.string();
  }
  void TearDown() override {
    for (const auto& p : paths_) std::filesystem::remove(p);
  }
  int n_ = 0;
  std::vector<std::filesystem::path> paths_;
};

// The return code tells success, incomplete and empty apart; the line of a parse error is found
// only in the log. Any other failure gives "result N", which matches no case and so shows the code
// in the test's message.
std::string loader_verdict(int rc, const CapturedLog& log) {
  if (rc >= 0) return "ok";
  if (rc == kHexIncomplete) return "incomplete";
  if (rc == kHexEmpty) return "empty";
  const std::string prefix = "ihex: parse error line ";
  for (const std::string& line : log.lines) {
    if (line.rfind(prefix, 0) == 0) return "line " + line.substr(prefix.size());
  }
  return "result " + std::to_string(rc);
}

// The host reports by text alone, with an empty string for success. An error of unknown wording
// comes back whole, so the failed comparison prints it.
std::string host_verdict(const std::string& error) {
  if (error.empty()) return "ok";
  if (error.find("no end-of-file record") != std::string::npos) return "incomplete";
  if (error.find("empty file") != std::string::npos) return "empty";
  const std::size_t at = error.find(" line ");
  if (at == std::string::npos) return error;
  return "line " + error.substr(at + 6, error.find(':', at) - at - 6);
}

TEST_F(HexAgreement, BothReadersTakeTheSameBytesAndRefuseTheSameFiles) {
  // One image serves all cases, so a byte still marked used from an earlier file would break the
  // comparison of a later one.
  auto image = std::make_unique<FirmwareImage>();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const std::string path = write(c.text);
    // A new log for each case, since loader_verdict takes the first parse error it finds.
    CapturedLog log;
    // The log is passed by reference and read only inside loader_verdict, after read_intel_hex has
    // filled it, whatever order the arguments are evaluated in.
    const std::string loader = loader_verdict(read_intel_hex(*image, path, log), log);
    sim::HexData host_bytes;
    const std::string host = host_verdict(sim::read_hex_file(path, host_bytes));
    EXPECT_EQ(loader, c.verdict);
    EXPECT_EQ(host, c.verdict);
    // Bytes are compared only when both readers accept the file; a wrong verdict has already been
    // reported above.
    if (loader != "ok" || host != "ok") continue;
    sim::HexData loader_bytes;
    for (std::uint32_t a = 0; a < static_cast<std::uint32_t>(kImageSize); ++a) {
      // Only used addresses are copied, so the comparison also catches an address that just one
      // reader wrote.
      if (image->used[a]) loader_bytes[a] = image->data[a];
    }
    EXPECT_EQ(host_bytes, loader_bytes);
    // Fixed values catch a mistake that both readers share, which comparing them with each other
    // cannot.
    for (const auto& [address, byte] : c.holds) {
      // A missing address counts as -1, which no byte equals; indexing alone would insert a zero
      // and could pass for data.
      EXPECT_EQ(loader_bytes.count(address) ? loader_bytes[address] : -1, byte) << address;
    }
  }
}

}  // namespace
}  // namespace zobrin
