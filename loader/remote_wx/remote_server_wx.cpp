#include "remote_server_wx.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "peer_owner.h"
#include "remote_listen.h"

namespace zobrin {

namespace {

std::int64_t monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Writes without waiting: what the socket cannot take at once is dropped, so a client that
// does not read never holds up the loader.
class SocketOutput : public RemoteOutput {
 public:
  explicit SocketOutput(wxSocketBase& socket) : socket_(socket) {}
  std::size_t write(const char* data, std::size_t n) override {
    socket_.Write(data, static_cast<wxUint32>(n));
    return socket_.LastWriteCount();
  }

 private:
  wxSocketBase& socket_;
};

}  // namespace

struct RemoteServerWx::Session {
  Session(wxSocketBase& socket, RemotePort& port) : output(socket), connection(port, output) {}
  SocketOutput output;
  RemoteConnection connection;
  // The peer left while one of its commands was still running.
  bool lost = false;
};

// Out of line: Session is complete only here.
RemoteServerWx::RemoteServerWx(wxEvtHandler& window, RemotePort& port)
    : window_(window), port_(port) {
  refusal_timer_.Bind(wxEVT_TIMER, &RemoteServerWx::OnRefusalTimer, this);
  port_.on_outcome([this] {
    for (auto& [socket, session] : sessions_) session->connection.outcome_recorded();
  });
}

RemoteServerWx::~RemoteServerWx() {
  port_.on_outcome({});
  Stop();
}

void RemoteServerWx::Stop() {
  refusal_timer_.Stop();
  for (RefusalFolder* folder : {&other_users_, &unknown_owners_})
    if (std::string line = folder->flush(monotonic_ms()); !line.empty()) port_.log(line);
  for (auto& [socket, session] : sessions_) {
    socket->Notify(false);
    socket->Destroy();
  }
  sessions_.clear();
  if (server_) {
    server_->Notify(false);
    server_->Destroy();
    server_ = nullptr;
  }
  port_number_ = 0;
}

int RemoteServerWx::Start() {
  if (server_) return port_number_;
  for (int number : kRemotePorts) {
    // The numeric loopback address: listening never depends on what "localhost" resolves to.
    wxIPV4address address;
    address.Hostname("127.0.0.1");
    address.Service(static_cast<unsigned short>(number));
    auto* server = new wxSocketServer(address, wxSOCKET_WAITALL | wxSOCKET_REUSEADDR);
    if (!server->IsOk()) {
      server->Destroy();
      continue;
    }
    server_ = server;
    port_number_ = number;
    remote_widen_backlog(static_cast<std::intptr_t>(server_->GetSocket()), 1024);
    port_.log("Listening for remote control on port " + std::to_string(number));
    server_->SetEventHandler(window_, REMOTE_SERVER_ID);
    server_->SetNotify(wxSOCKET_CONNECTION_FLAG);
    server_->Notify(true);
    return number;
  }
  port_.log("Unable to listen for remote control");
  return 0;
}

void RemoteServerWx::OnServerEvent(wxSocketEvent& event) {
  if (event.GetSocketEvent() != wxSOCKET_CONNECTION || !server_) return;
  // A burst of clients is taken in one go: one accept per pass of the event loop would let the
  // clients already served crowd out those still waiting in the queue. Bounded, so that the
  // served ones get their turn too.
  for (int n = 0; n < kRemoteAcceptsPerEvent && server_; ++n) {
    wxSocketBase* socket = server_->Accept(false);
    if (!socket) return;
    accept(socket);
  }
}

void RemoteServerWx::accept(wxSocketBase* socket) {
  switch (tcp_peer_owner(static_cast<std::intptr_t>(socket->GetSocket()))) {
    case PeerOwner::same_user:
      break;
    case PeerOwner::other_user:
      refuse(other_users_, socket);
      return;
    case PeerOwner::unknown:
      refuse(unknown_owners_, socket);
      return;
  }

  auto session = std::make_unique<Session>(*socket, port_);
  Session& s = *session;
  sessions_.emplace(socket, std::move(session));
  port_.log("remote connection opened");
  socket->SetClientData(&s);
  socket->SetEventHandler(window_, REMOTE_SOCKET_ID);
  socket->SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_LOST_FLAG);
  socket->Notify(true);
  socket->SetFlags(wxSOCKET_NOWAIT);
  remote_send_at_once(static_cast<std::intptr_t>(socket->GetSocket()));
  s.connection.greet();
}

void RemoteServerWx::refuse(RefusalFolder& folder, wxSocketBase* socket) {
  socket->Destroy();
  if (std::string line = folder.refused(monotonic_ms()); !line.empty()) port_.log(line);
  if (!refusal_timer_.IsRunning()) refusal_timer_.Start(static_cast<int>(kRefusalFoldMs), true);
}

void RemoteServerWx::OnRefusalTimer(wxTimerEvent&) {
  const std::int64_t now = monotonic_ms();
  std::int64_t next = -1;
  for (RefusalFolder* folder : {&other_users_, &unknown_owners_}) {
    if (std::string line = folder->due(now); !line.empty()) port_.log(line);
    if (folder->folding() && (next < 0 || folder->interval_end_ms() < next))
      next = folder->interval_end_ms();
  }
  if (next >= 0)
    refusal_timer_.Start(static_cast<int>(std::max<std::int64_t>(next - now, 1)), true);
}

void RemoteServerWx::close_session(wxSocketBase* socket) {
  sessions_.erase(socket);
  socket->Notify(false);
  socket->Destroy();
}

void RemoteServerWx::OnSocketEvent(wxSocketEvent& event) {
  wxSocketBase* socket = event.GetSocket();
  auto found = sessions_.find(socket);
  if (found == sessions_.end()) return;  // already closed; a late event of a destroyed socket
  Session& session = *found->second;
  RemoteConnection& connection = session.connection;

  switch (event.GetSocketEvent()) {
    case wxSOCKET_INPUT: {
      if (!socket->IsConnected()) return;
      std::span<char> space = connection.input_space();
      socket->Read(space.data(), static_cast<wxUint32>(std::min(space.size(), kRemoteReadChunk)));
      if (socket->Error() || socket->LastReadCount() == 0) return;
      connection.input_received(socket->LastReadCount());
      if (session.lost && !connection.running()) {
        port_.log("remote connection closed");
        close_session(socket);
      }
      break;
    }
    case wxSOCKET_LOST:
      // A command of this connection that opened a modal box is still on the stack: the
      // session goes when that command's pass has ended.
      if (connection.running()) {
        session.lost = true;
        return;
      }
      port_.log("remote connection closed");
      close_session(socket);
      break;
    case wxSOCKET_OUTPUT:
      port_.log("warning, unexpected event SOCKET_OUTPUT");
      break;
    case wxSOCKET_CONNECTION:
      port_.log("warning, unexpected event SOCKET_CONNECTION");
      break;
  }
}

}  // namespace zobrin
