// What the toolkit's socket server does not offer for the control port's listening socket.
#pragma once
#include <cstdint>

namespace zobrin {

// Lets up to backlog connections wait for their accept on the listening socket native_socket
// (the toolkit listens with a queue of 5, too short for a burst of local clients). Returns
// false when the system refused; the socket then keeps listening as it was.
bool remote_widen_backlog(std::intptr_t native_socket, int backlog);

// Has the accepted connection native_socket send each write at once: the loader writes whole
// replies, and a write that follows one the client has not yet acknowledged would otherwise
// wait for its delayed acknowledgement, some 40 ms. Returns false when the system refused.
bool remote_send_at_once(std::intptr_t native_socket);

}  // namespace zobrin
