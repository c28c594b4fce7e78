// The udisks2 client over a real D-Bus: a private bus daemon, and a stand-in for the udisks2
// service that serves the objects and calls the client uses.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "reboot_requests_linux.h"

// Runs the client from make_udisks_service against a private dbus-daemon in a temporary directory,
// so the tests touch no real disk or system bus. A client call leaves the test thread, passes
// through the daemon and reaches server_, where the serving thread dispatches it through the
// vtables to the callbacks. These answer from one shared Udisks object, which also logs the method
// calls. A test sets the refusal flags before the client call they should affect, then checks the
// client's result or the log.
extern char** environ;

namespace zobrin {
namespace {
namespace fs = std::filesystem;

// What the stand-in holds, and what it was asked.
struct Udisks {
  // Guards calls, which the serving thread appends to while the test thread may read it.
  std::mutex mutex;
  // Plain bool because only the callbacks touch it, and they run on the serving thread alone.
  bool sdb1_mounted = true;
  // The refusal flags are atomic because the test thread sets them while the serving thread reads
  // them.
  std::atomic<bool> refuse_unmount{false};
  std::atomic<bool> refuse_eject{false};
  std::vector<std::string> calls;
  void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
};

Udisks* state(void* userdata) { return static_cast<Udisks*>(userdata); }

// Property getter that appends one array of byte arrays to the reply. After an unmount the outer
// array is still opened and closed but stays empty, which is how the client learns that nothing is
// mounted.
int mount_points(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                 void* userdata, sd_bus_error*) {
  int r = sd_bus_message_open_container(reply, 'a', "ay");
  if (r < 0) return r;
  if (state(userdata)->sdb1_mounted) {
    static const char where[] = "/media/user/ZOBRIN";
    // sizeof counts the terminator: 18 characters of path plus the zero byte make 19 bytes.
    r = sd_bus_message_append_array(reply, 'y', where,
                                    sizeof where);  // with its zero byte, as udisks2 sends it
    if (r < 0) return r;
  }
  return sd_bus_message_close_container(reply);
}

int unmount(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  Udisks* u = state(userdata);
  // Recorded before the refusal check, so a refused call is in the log too.
  u->record("Unmount " + std::string(sd_bus_message_get_path(m)));
  if (u->refuse_unmount)
    return sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy");
  u->sdb1_mounted = false;
  return sd_bus_reply_method_return(m, "");
}

// The returned path must match the one drive_vtable is registered under in SetUp, or an eject that
// follows it finds no object.
int drive(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
          sd_bus_error*) {
  return sd_bus_message_append(reply, "o", "/org/freedesktop/UDisks2/drives/Zobrin_Disk_ZB1");
}

int eject(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  Udisks* u = state(userdata);
  u->record("Eject " + std::string(sd_bus_message_get_path(m)));
  if (u->refuse_eject)
    return sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.Failed", "refused");
  return sd_bus_reply_method_return(m, "");
}

// The offsets of 0 here and in the tables below pass the registered userdata to the callbacks
// unchanged, which state() relies on for its cast.
const sd_bus_vtable filesystem_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("MountPoints", "aay", mount_points, 0, 0),
    SD_BUS_METHOD("Unmount", "a{sv}", "", unmount, 0),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable block_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Drive", "o", drive, 0, 0),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable drive_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Eject", "a{sv}", "", eject, 0),
    SD_BUS_VTABLE_END,
};

class UdisksPrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/zobrin-udisks.XXXXXX";
    dir_ = mkdtemp(pattern);
    fs::path socket = dir_ / "bus";
    address_ = "unix:path=" + socket.string();
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>"
        << address_
        << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\"/><allow "
           "receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
    std::string program = "dbus-daemon";
    std::string config = "--config-file=" + (dir_ / "bus.conf").string();
    char* argv[] = {program.data(), config.data(), const_cast<char*>("--nofork"),
                    const_cast<char*>("--nopidfile"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the daemon's stderr to a file in the test directory, keeping it out of the test
    // output.
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "daemon.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Returns an error number instead of setting errno, so 0 means success.
    int spawned = posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    // Waits at most 200 times 10 ms, about 2 seconds.
    for (int i = 0; i < 200 && !fs::exists(socket); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(socket)) << "dbus-daemon did not start";

    // The socket exists once bound; connections are refused until the daemon listens on it.
    int started = -1;
    for (int i = 0; i < 300 && started < 0; ++i) {
      // A connection whose start failed is not started again; each try gets a fresh one. The unref
      // returns null, which resets server_.
      if (server_) server_ = sd_bus_unref(server_);
      ASSERT_GE(sd_bus_new(&server_), 0);
      ASSERT_GE(sd_bus_set_address(server_, address_.c_str()), 0);
      // Makes the start send the Hello call that a bus daemon expects before it accepts other
      // messages.
      ASSERT_GE(sd_bus_set_bus_client(server_, 1), 0);
      started = sd_bus_start(server_);
      // Leaves the loop on success and on errors that waiting would not cure; the assertion below
      // tells them apart.
      if (started != -ECONNREFUSED) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(started, 0);
    const std::string base = "/org/freedesktop/UDisks2/";
    // sdb1 gets only Filesystem and sdb only Block. The tests depend on this split: unmounting sdb
    // finds no filesystem, and ejecting sdb1 finds no drive.
    ASSERT_GE(
        sd_bus_add_object_vtable(server_, nullptr, (base + "block_devices/sdb1").c_str(),
                                 "org.freedesktop.UDisks2.Filesystem", filesystem_vtable, &udisks_),
        0);
    ASSERT_GE(sd_bus_add_object_vtable(server_, nullptr, (base + "block_devices/sdb").c_str(),
                                       "org.freedesktop.UDisks2.Block", block_vtable, &udisks_),
              0);
    ASSERT_GE(sd_bus_add_object_vtable(server_, nullptr, (base + "drives/Zobrin_Disk_ZB1").c_str(),
                                       "org.freedesktop.UDisks2.Drive", drive_vtable, &udisks_),
              0);
    // Requested once the objects are in place, so whoever sees the name finds them served. It runs
    // before the thread starts because a bus connection must not be used by two threads at once.
    ASSERT_GE(sd_bus_request_name(server_, "org.freedesktop.UDisks2", 0), 0);
    serving_ = std::thread([this] {
      while (!stop_) {
        int r = sd_bus_process(server_, nullptr);
        // A positive result means work was done and more may be queued, so it processes again
        // before sleeping.
        if (r > 0) continue;
        if (r < 0) break;
        // The timeout is in microseconds: after at most 20 ms the loop looks at stop_ again, which
        // bounds the join in TearDown.
        sd_bus_wait(server_, 20'000);
      }
    });
  }
  // Also runs when an assertion in SetUp failed, so the thread, connection and daemon may each be
  // missing. The thread is joined first because it uses server_ until it ends.
  void TearDown() override {
    stop_ = true;
    if (serving_.joinable()) serving_.join();
    sd_bus_flush_close_unref(server_);
    // Without this check, the initial -1 would make kill signal all processes the user may signal.
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      // Reaps the daemon, and waits until it is gone before its directory is removed.
      waitpid(daemon_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  // Returns a copy taken under the lock, so the caller can compare it while the thread keeps
  // serving.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(udisks_.mutex);
    return udisks_.calls;
  }

  fs::path dir_;
  std::string address_;
  pid_t daemon_ = -1;
  sd_bus* server_ = nullptr;
  Udisks udisks_;
  std::atomic<bool> stop_{false};
  std::thread serving_;
};

TEST_F(UdisksPrivateBus, UnmountsWhatIsMountedThenEjectsTheDrive) {
  auto service = make_udisks_service(address_);
  EXPECT_TRUE(service->unmount("sdb1"));
  EXPECT_TRUE(service->unmount("sdb1"));  // no longer mounted: nothing to do
  EXPECT_TRUE(service->unmount("sdb"));   // no filesystem on the whole disk
  EXPECT_TRUE(service->eject("sdb"));
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"Unmount /org/freedesktop/UDisks2/block_devices/sdb1",
                                      "Eject /org/freedesktop/UDisks2/drives/Zobrin_Disk_ZB1"}));
}

TEST_F(UdisksPrivateBus, RefusalsAndUnknownDevicesAreFailures) {
  auto service = make_udisks_service(address_);
  udisks_.refuse_unmount = true;
  EXPECT_FALSE(service->unmount("sdb1"));
  udisks_.refuse_eject = true;
  EXPECT_FALSE(service->eject("sdb"));
  EXPECT_FALSE(service->unmount("sdz"));  // udisks2 does not know it
  EXPECT_FALSE(service->eject("sdb1"));   // no drive to be had
}

// Needs no fixture: creating the service must still yield an object when the socket does not
// exist, and the failure shows as false from both calls.
TEST(UdisksService, NoBusIsAFailure) {
  auto service = make_udisks_service("unix:path=/nonexistent/zobrin-bus");
  EXPECT_FALSE(service->unmount("sdb1"));
  EXPECT_FALSE(service->eject("sdb"));
}

}  // namespace
}  // namespace zobrin
