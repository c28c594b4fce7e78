// An open failure told by an errno number, as the Linux and virtual-board-host backends get it.
#pragma once
#include <cerrno>
#include <cstring>

#include "hid_host.h"

namespace zobrin {

inline HidOpenError posix_open_error(int error_number) {
  HidOpenError e;
  switch (error_number) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      e.failure = HidOpenFailure::gone;
      break;
    case EACCES:
    case EPERM:
      e.failure = HidOpenFailure::no_permission;
      break;
    case EBUSY:
      e.failure = HidOpenFailure::busy;
      break;
    default:
      e.failure = HidOpenFailure::other;
      break;
  }
  e.text = std::strerror(error_number);
  return e;
}

}  // namespace zobrin
