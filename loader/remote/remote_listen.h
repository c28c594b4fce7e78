// What the toolkit's socket server does not offer for the control port's listening socket.
#pragma once
#include <cstdint>

namespace zobrin {

// Lets up to backlog connections wait for their accept on the listening socket native_socket
// (the toolkit listens with a queue of 5, too short for a burst of local clients). Returns
// false when the system refused; the socket then keeps listening as it was.
bool remote_widen_backlog(std::intptr_t native_socket, int backlog);

}  // namespace zobrin
