#include "descriptors.h"

namespace zobrin::cli {

// Handles and sockets have no per-process limit that a run of boards could reach.
DescriptorRoom descriptor_room() { return {}; }

}  // namespace zobrin::cli
