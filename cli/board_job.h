// One board's run: the engine, on a board of its own, from opening to the end of the operation.
// Every run has its own engine record, transport, host connection and EEPROM-writer image; the
// runs share the held file's firmware image, which nothing changes once it is read.
#pragma once
#include <functional>
#include <string>

#include "cli_environment.h"
#include "file_tracking.h"
#include "interrupt_state.h"
#include "progress.h"

namespace zobrin::cli {

struct JobOptions {
  bool reboot = true;  // reboot into the program when done (the window's automatic mode)
  bool force = false;  // accept "File Too Large"
  // Write nothing: the bootloader's reboot command alone, so that the board runs the program it
  // holds (the window's "Reboot"); the file is not looked at.
  bool restart = false;
  // Once stop_asked(), the run stops after the step under way (interruption.h); null: never.
  const std::atomic<int>* stop = nullptr;
  // Called when this run stops for that, before anything is told of it: the run as a whole says
  // it stops first, whichever of its threads noticed the interrupt.
  std::function<void()> on_stop;
  // What raises the limit of open files, told with a board that could not be had for want of
  // them.
  std::string descriptor_hint;
};

// Opens the board at location (any bootloader for an empty location) through a HID host of
// env's, runs the start checks and the operation on env's clock, and closes it. file is the one
// read when zobrin_cli started (held); the run programs from its image. Reports
// through reporter as it goes, but not the summary.
BoardResult program_board(const std::string& location, const CurrentFile& file,
                          const JobOptions& options, Reporter& reporter, const CliEnvironment& env);

}  // namespace zobrin::cli
