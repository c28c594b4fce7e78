/*
 * Keeps a per-thread tally of descriptor shortages and filters interface paths by device location.
 */
#include "hid_host.h"

#include <cerrno>

namespace zobrin {

namespace {
thread_local DescriptorShortage this_thread_shortage;
}

void note_descriptor_shortage(int error_number) {
  if (error_number != EMFILE && error_number != ENFILE) return;
  // Never reset: only a count that grew across a call shows that the call ran short.
  ++this_thread_shortage.count;
  this_thread_shortage.error_number = error_number;
}

DescriptorShortage descriptor_shortage() { return this_thread_shortage; }

std::vector<std::string> paths_at_location(HidHost& host, const std::vector<std::string>& paths,
                                           const std::string& location) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    // An empty location matches the paths whose place the host cannot tell.
    if (host.location(p) == location) out.push_back(p);
  }
  return out;
}

}  // namespace zobrin
