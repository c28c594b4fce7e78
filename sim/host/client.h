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

}  // namespace zobrin::sim
