#include "remote_listen.h"

namespace zobrin {

// Winsock keeps the first backlog of a listening socket whatever a later listen asks for.
bool remote_widen_backlog(std::intptr_t, int) { return false; }

}  // namespace zobrin
