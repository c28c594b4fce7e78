#include <winsock2.h>

#include "remote_listen.h"

namespace zobrin {

// Winsock keeps the first backlog of a listening socket whatever a later listen asks for.
bool remote_widen_backlog(std::intptr_t, int) { return false; }

bool remote_send_at_once(std::intptr_t native_socket) {
  const BOOL one = TRUE;
  return setsockopt(static_cast<SOCKET>(native_socket), IPPROTO_TCP, TCP_NODELAY,
                    reinterpret_cast<const char*>(&one), sizeof one) == 0;
}

}  // namespace zobrin
