#include "intel_hex.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>

#include "firmware_image.h"
#include "log_sink.h"
#include "regular_file.h"
#include "string_printf.h"

namespace zobrin {

namespace {

constexpr std::size_t kMaxLine = 1023;  // longer lines are read on as the next line

constexpr std::array<std::uint8_t, 256> make_hex_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = 0xFF;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  return t;
}
constexpr std::array<std::uint8_t, 256> kHex = make_hex_table();

// Two hex digits at p; -1 when either is not one.
inline int hex2(const char* p) {
  const unsigned hi = kHex[static_cast<unsigned char>(p[0])];
  const unsigned lo = kHex[static_cast<unsigned char>(p[1])];
  if ((hi | lo) & 0xF0) return -1;
  return static_cast<int>(hi << 4 | lo);
}

// Four hex digits at p; -1 when any is not one.
inline int hex4(const char* p) {
  const int hi = hex2(p);
  const int lo = hex2(p + 2);
  if ((hi | lo) < 0) return -1;
  return hi << 8 | lo;
}

// Two hex digits at once: the byte, or kBadPair set when either is not a digit.
constexpr unsigned kBadPair = 0x100;
constexpr std::uint64_t kAllUsed = 0x0101010101010101ull;
struct PairTable {
  std::uint16_t value[65536];
};
// Built at compile time, so that a fresh process neither fills it nor faults in its unused pages.
constexpr PairTable make_pair_table() {
  PairTable t{};
  for (unsigned i = 0; i < 65536; ++i) {
    const unsigned hi = kHex[i & 0xFF], lo = kHex[i >> 8];
    t.value[i] = static_cast<std::uint16_t>((hi | lo) & 0xF0 ? kBadPair : hi << 4 | lo);
  }
  return t;
}
constexpr PairTable kPairs = make_pair_table();
const PairTable& pair_table() { return kPairs; }

enum class Step { next, end, error };

// A character as a log line shows it: 'G', or its byte value when it does not print.
std::string shown(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return format_text("'%c'", c);
  return format_text("byte 0x%02X", u);
}

class HexReader {
 public:
  explicit HexReader(FirmwareImage& image) : image_(image), pairs_(pair_table().value) {}

  // One line as fgets would give it: up to and including its line feed, or the last characters
  // of the file, or kMaxLine characters of a longer line.
  Step line(const char* p, std::size_t n) {
    ++line_number;
    if (p[0] == '\0') return Step::next;
    if (p[0] == '\n' || (p[0] == '\r' && n >= 2 && p[1] == '\n'))
      return fail("a blank line, not a record");
    if (p[0] != ':') return fail("starts with " + shown(p[0]) + ", not ':'");
    // The line's length as the C string it was read into.
    std::size_t len = n;
    if (const void* nul = std::memchr(p, '\0', n)) len = static_cast<const char*>(nul) - p;
    if (len == n && n >= 2 && p[n - 2] == '\r' && p[n - 1] == '\n') --len;
    return record(p, len);
  }

  // A line that starts with ':' and is len characters long as a C string (line feed included).
  Step record(const char* p, std::size_t len) {
    if (len < 11) return too_short(p, len, 11);
    const int length = hex2(p + 1);
    if (length < 0) return bad_digit(p, p + 1, 2);
    if (len <= static_cast<std::size_t>(2 * length + 10)) return too_short(p, len, 2 * length + 11);
    const int address = hex4(p + 3);
    const int type = hex2(p + 7);
    if (address < 0) return bad_digit(p, p + 3, 4);
    if (type < 0) return bad_digit(p, p + 7, 2);
    const std::uint64_t start = std::uint64_t{image_.base} + static_cast<std::uint64_t>(address);
    if (start + static_cast<std::uint64_t>(length) > static_cast<std::uint64_t>(kImageSize)) {
      return past_image(start, length, type);
    }
    unsigned sum = static_cast<unsigned>(length + (address >> 8) + (address & 0xFF) + type);
    switch (type) {
      case 0: {
        byte_count_ += length;
        std::uint8_t* data = image_.data + start;
        std::uint8_t* used = image_.used + start;
        const char* q = p + 9;
        int i = 0;
        // Eight bytes at a time, stored as one word; a chunk with a bad digit is redone byte by
        // byte below, so that exactly the bytes before the bad one are stored.
        for (; i + 8 <= length; i += 8) {
          std::uint64_t word = 0;
          unsigned bad = 0, chunk_sum = 0;
          for (int j = 0; j < 8; ++j) {
            const unsigned v = pair_value(q + 2 * (i + j));
            bad |= v;
            chunk_sum += v;
            const int shift = std::endian::native == std::endian::little ? 8 * j : 56 - 8 * j;
            word |= std::uint64_t{v & 0xFF} << shift;
          }
          if (bad & kBadPair) break;
          sum += chunk_sum;
          std::memcpy(data + i, &word, 8);
          std::memcpy(used + i, &kAllUsed, 8);
        }
        for (; i < length; ++i) {
          const unsigned v = pair_value(q + 2 * i);
          if (v & kBadPair) return bad_digit(p, q + 2 * i, 2);
          data[i] = static_cast<std::uint8_t>(v);
          used[i] = 1;
          sum += v;
        }
        q += 2 * length;
        const int checksum = hex2(q);
        if (checksum < 0) return bad_digit(p, q, 2);
        if (((sum + static_cast<unsigned>(checksum)) & 0xFF) != 0) {
          return wrong_checksum(checksum, (0x100 - (sum & 0xFF)) & 0xFF);
        }
        return Step::next;
      }
      case 1:
        image_.end_seen = true;
        return Step::end;
      case 2:
      case 4: {
        // A malformed address record is skipped, not an error.
        if (length != 2) return Step::next;
        const int value = hex4(p + 9);
        const int checksum = hex2(p + 13);
        if (value < 0 || checksum < 0) return Step::next;
        if (((sum + static_cast<unsigned>(value >> 8) + static_cast<unsigned>(value & 0xFF) +
              static_cast<unsigned>(checksum)) &
             0xFF) != 0) {
          return Step::next;
        }
        image_.base = type == 2 ? static_cast<std::uint32_t>(value) * 16u
                                : static_cast<std::uint32_t>(value) << 16;
        return Step::next;
      }
      default:
        return Step::next;
    }
  }

  // Feeds the complete lines of buf[0..have); returns how many characters were used. With
  // at_eof the last characters form a line of their own.
  std::size_t feed(const char* buf, std::size_t have, bool at_eof, Step& step) {
    std::size_t pos = 0;
    step = Step::next;
    while (pos < have) {
      const std::size_t avail = have - pos;
      const char* p = buf + pos;
      // Fast path: a whole data record right up to its line end. Every character of a data
      // record is parsed, so a NUL inside fails it just as its shorter length would.
      if (avail > 11 && p[0] == ':' && p[7] == '0' && p[8] == '0') {
        const int length = hex2(p + 1);
        if (length >= 0) {
          std::size_t end = 11 + 2 * static_cast<std::size_t>(length);
          if (end < avail && p[end] == '\r' && end + 1 < avail && p[end + 1] == '\n') ++end;
          if (end < avail && p[end] == '\n') {
            ++line_number;
            step = record(p, 11 + 2 * static_cast<std::size_t>(length) + 1);
            pos += end + 1;
            if (step != Step::next) break;
            continue;
          }
        }
      }
      const std::size_t limit = std::min(avail, kMaxLine);
      // The limit counts characters as a text-mode read delivers them: a CR LF is one.
      const bool cr_at_limit = avail >= kMaxLine && p[kMaxLine - 1] == '\r';
      std::size_t n;
      if (const void* nl = std::memchr(buf + pos, '\n', limit)) {
        n = static_cast<std::size_t>(static_cast<const char*>(nl) - (buf + pos)) + 1;
      } else if (cr_at_limit && avail == kMaxLine && !at_eof) {
        break;  // whether the LF follows is known with the next read
      } else if (cr_at_limit && avail > kMaxLine && p[kMaxLine] == '\n') {
        n = kMaxLine + 1;
      } else if (avail >= kMaxLine) {
        n = kMaxLine;
      } else if (at_eof) {
        n = avail;
      } else {
        break;
      }
      step = line(buf + pos, n);
      pos += n;
      if (step != Step::next) break;
    }
    return pos;
  }

  int byte_count() const {
    return static_cast<int>(std::min<std::int64_t>(byte_count_, std::numeric_limits<int>::max()));
  }

  int line_number = 0;
  std::string cause;  // what was wrong with the line of an error, for the line after it

 private:
  Step fail(std::string why) {
    cause = std::move(why);
    return Step::error;
  }

  // The first of n characters at digits (inside the line at p) that is not a hex digit.
  Step bad_digit(const char* p, const char* digits, int n) {
    int i = 0;
    while (i < n - 1 && kHex[static_cast<unsigned char>(digits[i])] <= 0xF) ++i;
    return fail(shown(digits[i]) + " at column " + std::to_string(digits + i - p + 1) +
                " is not a hexadecimal digit");
  }

  // A line of len characters (its line end counted as one) that a record needs more of: 11
  // for any record, before its length is known; else the 11 + 2 per data byte its length says.
  Step too_short(const char* p, std::size_t len, int needed) {
    std::size_t chars = 0;
    while (chars < len && p[chars] != '\r' && p[chars] != '\n') ++chars;
    if (needed == 11) {
      return fail(format_text("%lu characters, too few for a record (11 at least)",
                              static_cast<unsigned long>(chars)));
    }
    return fail(format_text("a record of %d data bytes takes %d characters, the line has %lu",
                            (needed - 11) / 2, needed, static_cast<unsigned long>(chars)));
  }

  Step past_image(std::uint64_t start, int length, int type) {
    const char* what = type == 0 ? "data" : "the record";
    if (start >= static_cast<std::uint64_t>(kImageSize)) {
      return fail(format_text("%s at 0x%llX is past the 1 MiB image", what,
                              static_cast<unsigned long long>(start)));
    }
    return fail(
        format_text("%s at 0x%05llX-0x%05llX runs past the 1 MiB image", what,
                    static_cast<unsigned long long>(start),
                    static_cast<unsigned long long>(start + static_cast<unsigned>(length) - 1)));
  }

  Step wrong_checksum(int checksum, unsigned expected) {
    return fail(format_text("checksum 0x%02X, the record's bytes call for 0x%02X",
                            static_cast<unsigned>(checksum), expected));
  }

  unsigned pair_value(const char* q) const {
    return pairs_[static_cast<unsigned char>(q[0]) |
                  static_cast<unsigned>(static_cast<unsigned char>(q[1])) << 8];
  }

  FirmwareImage& image_;
  const std::uint16_t* pairs_;
  std::int64_t byte_count_ = 0;
};

// Logs each of lines and gives them as the error's message.
Error<HexError> refuse(HexError kind, std::initializer_list<std::string> lines, LogSink& log) {
  Error<HexError> error{kind, {}};
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    log.write_line(line);
    if (!error.message.empty()) error.message += '\n';
    error.message += line;
  }
  return error;
}

HexResult finish(FirmwareImage& image, HexReader& reader, Step step, LogSink& log) {
  image.byte_count = reader.byte_count();
  if (step == Step::error) {
    return refuse(HexError::parse_error,
                  {format_text("ihex: parse error line %d", reader.line_number),
                   reader.cause.empty()
                       ? std::string()
                       : "ihex: line " + std::to_string(reader.line_number) + ": " + reader.cause},
                  log);
  }
  // Every toolchain ends its file with the end-of-file record: a file without it is one still
  // being written or cut short by an interrupted copy, and programming the part it holds would
  // leave a board with half a program (or, for an empty file, none) and report success.
  if (!image.end_seen) {
    if (reader.line_number == 0) return refuse(HexError::empty, {"ihex: empty file"}, log);
    return refuse(HexError::incomplete,
                  {format_text("ihex: incomplete file, no end-of-file record after line %d",
                               reader.line_number)},
                  log);
  }
  return image.byte_count;
}

Error<HexError> unreadable(const std::string& path, LogSink& log) {
  return refuse(HexError::unreadable, {"ihex: Unable to read file " + path}, log);
}

int code_of(const HexResult& r) { return r ? *r : static_cast<int>(r.error().kind); }

}  // namespace

HexResult load_intel_hex(FirmwareImage& image, const std::string& path, LogSink& log) {
  image_clear(image);
  std::FILE* f = open_regular_file(path);
  if (!f) return unreadable(path, log);
  // Asked of the file that was opened, so that no name swapped in meanwhile gets read.
  const std::int64_t size = open_file_size(f);
  if (size > kHexMaxFileSize) {
    std::fclose(f);
    return refuse(
        HexError::too_big,
        {format_text("ihex: file of %lld bytes is too big, the limit is %lld MiB",
                     static_cast<long long>(size), static_cast<long long>(kHexMaxFileSize >> 20))},
        log);
  }
  HexReader reader(image);
  static char buf[1 << 16];
  std::size_t have = 0;
  bool at_eof = false;
  Step step = Step::next;
  for (;;) {
    if (!at_eof) {
      const std::size_t got = std::fread(buf + have, 1, sizeof buf - have, f);
      have += got;
      if (got == 0) {
        if (std::ferror(f)) {
          // A read that fails: nothing trustworthy came from it.
          std::fclose(f);
          image_clear(image);
          return unreadable(path, log);
        }
        at_eof = true;
      }
    }
    const std::size_t used = reader.feed(buf, have, at_eof, step);
    if (step != Step::next || (at_eof && used == have)) break;
    std::memmove(buf, buf + used, have - used);
    have -= used;
  }
  std::fclose(f);
  return finish(image, reader, step, log);
}

int read_intel_hex(FirmwareImage& image, const std::string& path, LogSink& log) {
  return code_of(load_intel_hex(image, path, log));
}

int parse_intel_hex(FirmwareImage& image, std::string_view text, LogSink& log) {
  image_clear(image);
  HexReader reader(image);
  Step step = Step::next;
  reader.feed(text.data(), text.size(), true, step);
  return code_of(finish(image, reader, step, log));
}

}  // namespace zobrin
