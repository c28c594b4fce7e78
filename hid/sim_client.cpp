/*
 * Requests go out as single lines over one kept connection, and the bytes that come back gather in
 * buffer_ until a final line ends the reply. request drives this: it connects when fd_ is -1, lets
 * exchange send and receive, and after a failed exchange drops link and buffer together. The
 * parsers at the end keep their state in the caller's arguments, so a reply or push may arrive in
 * pieces of any size.
 */
#include "sim_client.h"

#include <string_view>

#include "sim_environment.h"
#include "sim_link.h"
#include "sim_protocol.h"

namespace zobrin {

SimClient::SimClient(std::string socket_path) : path_(std::move(socket_path)) {}

SimClient::~SimClient() { disconnect(); }

bool SimClient::request(const std::string& line, std::vector<std::string>& data,
                        std::string& final) {
  // A kept connection that the host has closed shows only as a failed exchange, so the second pass
  // connects afresh. The same line may therefore be sent twice.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0 && !connect_host()) return false;
    if (exchange(line, data, final)) return true;
    disconnect();
  }
  return false;
}

bool SimClient::connect_host() {
  refused_.clear();
  fd_ = sim_link::connect_host(path_, &refused_);
  return fd_ >= 0;
}

std::string silent_sim_host_message() {
  const std::optional<std::string> sim = sim_socket_from_environment();
  if (!sim) return "";
  SimClient client(*sim);
  std::vector<std::string> data;
  std::string final;
  // An "err" reply counts as an answer too: only silence is reported.
  if (client.request("hid-list", data, final)) return "";
  return "the virtual board host at " + *sim + " does not answer (ZOBRIN_SIM)" +
         (client.refused().empty() ? "" : ": " + client.refused());
}

std::string SimClient::unreachable() const {
  return refused_.empty() ? "virtual board host not reachable" : refused_;
}

void SimClient::disconnect() {
  if (fd_ >= 0) sim_link::close_host(fd_);
  fd_ = -1;
  // Bytes left from the old link would otherwise be read as the start of the next reply.
  buffer_.clear();
}

bool SimClient::exchange(const std::string& line, std::vector<std::string>& data,
                         std::string& final) {
  data.clear();
  if (line.size() + 1 > sim::protocol::kMaxLineBytes) return false;
  const std::string out = line + "\n";
  if (!sim_link::send_all(fd_, out.data(), out.size())) return false;
  for (;;) {
    if (take_sim_reply(buffer_, data, final)) return true;
    char chunk[8192];
    const long n = sim_link::receive(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool take_sim_reply(std::string& buffer, std::vector<std::string>& data, std::string& final) {
  std::size_t from = 0;
  for (std::size_t lf; (lf = buffer.find('\n', from)) != std::string::npos; from = lf + 1) {
    std::string l = buffer.substr(from, lf - from);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (sim_reply_ok(l) || l == "err" || l.rfind("err ", 0) == 0) {
      buffer.erase(0, lf + 1);
      final = std::move(l);
      return true;
    }
    data.push_back(std::move(l));
  }
  // Lines already moved to data must leave the buffer, or the next call would add them again:
  // "a\nb\no" yields a and b and keeps "o".
  buffer.erase(0, from);
  return false;
}

bool take_sim_changes(std::string& in, bool& skipping) {
  bool changed = false;
  std::size_t from = 0;
  for (std::size_t lf; (lf = in.find('\n', from)) != std::string::npos; from = lf + 1) {
    const std::string_view line(in.data() + from, lf - from);
    // While skipping, this text is the tail of a dropped line, so it does not count even when it
    // reads "changed".
    if (!skipping) changed = changed || line == "changed" || line == "changed\r";
    skipping = false;
  }
  in.erase(0, from);
  // Whatever else a host sends is no line of ours: it need not be kept, up to its end.
  if (in.size() > kMaxPushBytes) {
    in.clear();
    skipping = true;
  }
  return changed;
}

bool sim_reply_ok(const std::string& final) { return final == "ok" || final.rfind("ok ", 0) == 0; }

}  // namespace zobrin
