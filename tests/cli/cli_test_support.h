// The real zobrin_cli and the real virtual board host, as a user's shell would run them.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "sim_process.h"

extern "C" char** environ;

namespace zobrin::cli::testing {

namespace fs = std::filesystem;

inline const std::string kBin = ZOBRIN_BIN_DIR;
inline const fs::path kFixtures = ZOBRIN_FIXTURES_DIR;

inline std::string fixture(const std::string& relative) { return (kFixtures / relative).string(); }

// A fixture's text up to its end-of-file record: what an interrupted copy of it leaves.
inline std::string without_end_record(const std::string& relative) {
  std::ifstream in(fixture(relative), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  return text.substr(0, text.rfind(":00000001FF"));
}

// zobrin_cli with args, standard streams on pipes (not a terminal).
inline zobrin::testing::ProgramResult cli(const std::vector<std::string>& args,
                                          int timeout_ms = 120000) {
  return zobrin::testing::run_program(kBin + "/zobrin_cli", args, timeout_ms);
}

// zobrin_cli started in the background with its output in files; wait() collects it.
class BackgroundCli {
 public:
  BackgroundCli(const std::vector<std::string>& args, const fs::path& dir)
      : out_(dir / "cli.out"), err_(dir / "cli.err") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string path = kBin + "/zobrin_cli";
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BackgroundCli() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // The exit status (-1 when killed), with its output read back.
  int wait(std::string& out, std::string& err) {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    out = read(out_);
    err = read(err_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path out_, err_;
  pid_t pid_ = -1;
};

// Lines of text holding needle.
inline int count_lines_with(const std::string& text, const std::string& needle) {
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos;
  return n;
}

// Events of a board of the host whose kind is kind ("SEQ MS KIND DETAIL" lines).
inline int count_events(const zobrin::test::SimProcess& sim, const std::string& board,
                        const std::string& kind) {
  std::string out;
  if (sim.run("events " + board, &out) != 0) return -1;
  std::istringstream in(out);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string seq, ms, k;
    n += (words >> seq >> ms >> k) && k == kind;
  }
  return n;
}

// A HEX file of 16-byte records at the given addresses, with extended linear address
// records where the upper 16 bits change.
inline std::string hex_with_data_at(const std::vector<unsigned>& addresses) {
  std::string text;
  char line[64];
  auto record = [&](unsigned type, unsigned offset, const std::vector<unsigned>& data) {
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    std::snprintf(line, sizeof line, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                  offset & 0xFFFF, type);
    text += line;
    for (unsigned b : data) {
      std::snprintf(line, sizeof line, "%02X", b);
      text += line;
      sum += b;
    }
    std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += line;
  };
  unsigned upper = 0;
  for (unsigned address : addresses) {
    if (address >> 16 != upper) {
      upper = address >> 16;
      record(4, 0, {upper >> 8, upper & 0xFF});
    }
    std::vector<unsigned> data;
    for (unsigned i = 0; i < 16; ++i) data.push_back(0x40 + i);
    record(0, address & 0xFFFF, data);
  }
  return text + ":00000001FF\n";
}

}  // namespace zobrin::cli::testing
