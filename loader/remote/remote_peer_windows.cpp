#include "remote_peer.h"

namespace zobrin {

// Windows keeps its former behaviour here: every local client is taken.
PeerOwner remote_peer_owner(std::intptr_t) { return PeerOwner::same_user; }

}  // namespace zobrin
