#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "remote_listen.h"

namespace zobrin {

// Listening again on a listening socket only changes the length of its queue.
bool remote_widen_backlog(std::intptr_t native_socket, int backlog) {
  return listen(static_cast<int>(native_socket), backlog) == 0;
}

bool remote_send_at_once(std::intptr_t native_socket) {
  const int one = 1;
  return setsockopt(static_cast<int>(native_socket), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) ==
         0;
}

}  // namespace zobrin
