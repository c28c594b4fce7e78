// The virtual board host as a separate process, driven through its own command line, as a
// person or a script would.
#pragma once
#include <string>

namespace zobrin::test {

class SimProcess {
 public:
  // Starts `zobrin_sim serve` on a socket in $TMPDIR and exports ZOBRIN_SIM for this process.
  SimProcess();
  // Stops the host.
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& socket_path() const { return socket_; }
  // Runs `zobrin_sim ARGS`; returns its exit status, its standard output in *out when given.
  int run(const std::string& args, std::string* out = nullptr) const;

 private:
  std::string socket_;
  int pid_ = -1;
};

// Runs a shell command line; exit status, standard output in *out when given.
int run_command(const std::string& command, std::string* out = nullptr);

}  // namespace zobrin::test
