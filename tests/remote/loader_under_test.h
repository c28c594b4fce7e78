// The loader whose control port the socket tests talk to; the tests only use this surface.
// loader_under_test_window.cpp implements it over the real main window and simulated boards.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zobrin::test {

class LoaderUnderTest {
 public:
  virtual ~LoaderUnderTest() = default;
  // Builds the loader up to and including the start of its remote control.
  virtual void start() = 0;
  // Closes the main window: no more listening, connections end.
  virtual void close_window() = 0;
  // The control port listened on, or 0.
  virtual int listening_port() = 0;
  // Runs the event loop until done() holds or timeout_ms passed; returns done().
  virtual bool run_until(const std::function<bool()>& done, int timeout_ms) = 0;
  void run_for(int ms) {
    run_until([] { return false; }, ms);
  }
  // The verbose log so far (stops growing after keep_log(false); lines are still counted).
  virtual std::vector<std::string> log_lines() = 0;
  virtual std::uint64_t log_count() = 0;
  virtual void keep_log(bool keep) = 0;
  // A board in bootloader mode arrives and stays.
  virtual void plug_board() = 0;
  // Holds an operation running (state not 0) on a plugged board, until release_operation().
  virtual void hold_operation() = 0;
  virtual void release_operation() = 0;
  // From now on, a board is programmed block by block, rebooted and comes back, for ever
  // (automatic mode on, the readable file dir + file loaded).
  virtual void keep_programming(const std::string& dir, const std::string& file) = 0;
  // Blocks written so far, and boards programmed to the end.
  virtual std::uint64_t blocks_written() = 0;
  virtual std::uint64_t boards_programmed() = 0;
  // A value of the settings store, "" when absent.
  virtual std::string setting(const std::string& key) = 0;
  // Connections accepted and not yet lost.
  virtual std::size_t open_connections() = 0;
};

// The loader these tests run against (one at a time).
std::unique_ptr<LoaderUnderTest> make_loader_under_test();

}  // namespace zobrin::test
