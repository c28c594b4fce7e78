// The control port on the toolkit's sockets. The main window owns one RemoteServerWx and
// forwards its socket events to it; the commands themselves are RemoteConnection's.
#pragma once
#include <wx/event.h>
#include <wx/socket.h>
#include <wx/timer.h>

#include <map>
#include <memory>

#include "command_ids.h"
#include "remote_connection.h"
#include "remote_port.h"
#include "remote_refusals.h"

namespace zobrin {

// Connections taken from the listening socket's queue per event, at most.
inline constexpr int kRemoteAcceptsPerEvent = 64;

class RemoteServerWx {
 public:
  // Socket events go to window under REMOTE_SERVER_ID and REMOTE_SOCKET_ID; commands act through
  // port.
  RemoteServerWx(wxEvtHandler& window, RemotePort& port);
  ~RemoteServerWx();
  RemoteServerWx(const RemoteServerWx&) = delete;
  RemoteServerWx& operator=(const RemoteServerWx&) = delete;

  // Listens on 127.0.0.1 at the first free port of kRemotePorts and logs it. Returns that port,
  // or 0 after logging "Unable to listen for remote control" (no later retry).
  int Start();

  // Closes the listening socket and every open connection (when the window closes); the
  // server stays silent afterwards. Safe to call more than once.
  void Stop();

  // Handler bodies for the window's events REMOTE_SERVER_ID and REMOTE_SOCKET_ID.
  void OnServerEvent(wxSocketEvent& event);
  void OnSocketEvent(wxSocketEvent& event);

  // The port listened on, or 0.
  int port() const { return port_number_; }
  // Connections accepted and not yet lost.
  std::size_t connection_count() const { return sessions_.size(); }

 private:
  struct Session;
  // Checks the peer's owner, then greets and serves it or closes it.
  void accept(wxSocketBase* socket);
  void close_session(wxSocketBase* socket);
  // Logs a refusal of folder's kind, and keeps the timer that tells the folded ones running.
  void refuse(RefusalFolder& folder, wxSocketBase* socket);
  void OnRefusalTimer(wxTimerEvent& event);

  wxEvtHandler& window_;
  RemotePort& port_;
  wxSocketServer* server_ = nullptr;
  int port_number_ = 0;
  std::map<wxSocketBase*, std::unique_ptr<Session>> sessions_;  // a map: Session is incomplete here
  RefusalFolder other_users_{"remote connection refused, peer belongs to another user",
                             "connections from other users"};
  RefusalFolder unknown_owners_{"remote connection refused, owner of peer unknown",
                                "connections of unknown owners"};
  wxTimer refusal_timer_;
};

}  // namespace zobrin
