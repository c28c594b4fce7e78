// A userspace USB function through FunctionFS: its instance mounted, descriptors and strings
// written to ep0, and a thread of its own that answers the control requests ep0 brings.
#pragma once
#include <linux/usb/ch9.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zobrin::sim::usb {

// How a control request is answered: handle(setup, ep0) calls exactly one of these.
class Ep0 {
 public:
  explicit Ep0(int fd) : fd_(fd) {}
  // The OUT data stage's bytes (wLength of them); taking them completes the transfer. False
  // when the host gave up meanwhile.
  bool read_data(std::vector<std::uint8_t>& data, std::size_t length);
  // Sends the IN data stage, or the status stage of a request without data.
  bool send(const std::uint8_t* data, std::size_t length);
  bool ack() { return send(nullptr, 0); }
  // Refuses the request: the host's transfer ends with a stall.
  void stall(bool in);

 private:
  int fd_;
};

class FfsFunction {
 public:
  using Handler = std::function<void(const usb_ctrlrequest& setup, Ep0& ep0)>;
  FfsFunction() = default;
  ~FfsFunction() { stop(); }
  FfsFunction(const FfsFunction&) = delete;
  FfsFunction& operator=(const FfsFunction&) = delete;

  // Mounts the instance's functionfs at mount_dir (made here), writes the blobs, and starts
  // answering ep0; "" on success, else why not. The function dir must exist in configfs.
  std::string start(const std::string& instance, const std::string& mount_dir,
                    const std::vector<std::uint8_t>& descriptors,
                    const std::vector<std::uint8_t>& strings, Handler handler);
  // Ends the thread, closes the endpoints and unmounts; the gadget is unbound first.
  void stop();
  // Events other than SETUP (bind, enable, suspend...), as their FunctionFS numbers, while
  // running: called from the function's thread.
  std::function<void(int event)> on_event;

 private:
  void run();
  std::string mount_dir_;
  bool mounted_ = false;
  int ep0_ = -1;
  std::vector<int> endpoints_;
  int stop_fd_ = -1;
  Handler handler_;
  std::thread thread_;
};

}  // namespace zobrin::sim::usb
