// The one client of the virtual board host's socket (protocol in sim_protocol.h), shared
// by the HID backend and by any backend that asks the host for more than HID (serial ports,
// disks), so that they all see the same boards over one connection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hid_host.h"

namespace zobrin {

class SimClient {
 public:
  // endpoint: the host's socket path, or the loopback TCP form of ZOBRIN_SIM.
  explicit SimClient(std::string endpoint);
  ~SimClient();
  SimClient(const SimClient&) = delete;
  SimClient& operator=(const SimClient&) = delete;

  // Sends one request line. True when the host answered: data holds its data lines and final
  // its final line ("ok...", "err..."). Connects on first use, and once more when the host
  // closed the connection; false when it cannot be reached.
  bool request(const std::string& line, std::vector<std::string>& data, std::string& final);
  // The host's socket path or loopback TCP form, for a connection of another's own.
  const std::string& endpoint() const { return path_; }
  // Why the last connect was refused (a socket not the user's own); empty when it was not.
  const std::string& refused() const { return refused_; }
  // Why the host could not be reached, in words for a message.
  std::string unreachable() const;

 private:
  bool connect_host();
  void disconnect();
  bool exchange(const std::string& line, std::vector<std::string>& data, std::string& final);

  std::string path_;
  std::intptr_t fd_ = -1;
  std::string buffer_;
  std::string refused_;  // of the last connect, when it was refused
};

// When ZOBRIN_SIM names a virtual board host that does not answer: "the virtual board host at
// PATH does not answer (ZOBRIN_SIM)", with the refusal when its socket was refused; empty when
// it is unset or the host answers. A setting left over from an earlier session would otherwise
// pass unnoticed: every look then finds nothing, which reads as no board being there.
std::string silent_sim_host_message();

// Takes the whole lines of a reply off the front of buffer, the bytes received so far: data
// lines onto data, until the final line, which goes into final. True once the final line came;
// false when buffer holds no more whole lines (the rest stays in it). A "\r" before a line's
// end is dropped.
bool take_sim_reply(std::string& buffer, std::vector<std::string>& data, std::string& final);

// Takes the whole lines a host pushed on a watch off the front of in: true when one of them was
// "changed". What is left of a line longer than kMaxPushBytes is dropped, and skipping set, so
// that the rest of that line is no line of its own when it comes.
inline constexpr std::size_t kMaxPushBytes = 4096;
bool take_sim_changes(std::string& in, bool& skipping);

// "ok" or "ok VALUE".
bool sim_reply_ok(const std::string& final);

// The HID interfaces of the virtual board host, over a client shared with other backends.
std::unique_ptr<HidHost> make_sim_hid_host(std::shared_ptr<SimClient> client);

}  // namespace zobrin
