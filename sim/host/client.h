// Client side of the host's socket, for the zobrin_sim subcommands.
#pragma once
#include <string>
#include <vector>

namespace zobrin::sim {

class Client {
 public:
  ~Client();
  // Connects to the host at path: "" on success, else why not.
  std::string connect(const std::string& path);
  // Sends one request and reads its reply: the data lines into lines and the final line into
  // final ("ok..." or "err ..."). False when the connection failed (final says why).
  bool request(const std::string& line, std::vector<std::string>& lines, std::string& final);

 private:
  int fd_ = -1;
  std::string buffer_;
};

// Takes the whole lines of a reply off the front of buffer, the bytes received so far: data
// lines onto lines, until the final line ("ok...", "err..."), which goes into final. True once
// the final line came; false when buffer holds no more whole lines (the rest stays in it).
// A "\r" before a line's end is dropped.
bool take_reply(std::string& buffer, std::vector<std::string>& lines, std::string& final);

}  // namespace zobrin::sim
