// The small platform layer under the control client: loopback TCP sockets, the temporary
// directory, local time and the safely opened log file. One implementation per platform.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace zobrin::platform {

using SocketHandle = std::uintptr_t;

// Returns true when the socket library is ready (Winsock 2.0 on Windows).
bool socket_startup();
void socket_cleanup();

// Returns true and a TCP socket in handle, or false when none can be created.
bool tcp_socket(SocketHandle& handle);

// Returns true when connected to 127.0.0.1 at port; the socket is non-blocking afterwards.
bool connect_loopback(SocketHandle handle, int port);

// Returns 1 when the socket is readable, 0 when ms passed first, -1 when the wait failed.
int wait_readable(SocketHandle handle, int ms);

// Returns the bytes received (> 0), 0 at the end of data, -1 when nothing is waiting, -2 on
// an error.
long receive(SocketHandle handle, char* data, std::size_t size);

// Returns the bytes sent in one send, or -1.
long send_once(SocketHandle handle, const char* data, std::size_t size);

// Shuts the connection down in both directions.
void shutdown_both(SocketHandle handle);
void close_socket(SocketHandle handle);

// Returns the system's temporary directory as it reports it, in the form the file calls take
// (UTF-8 on Windows, where it is read wide); "" when unknown or longer than max_chars of the
// system's own characters (bytes on POSIX, UTF-16 units on Windows).
std::string temp_directory(std::size_t max_chars);

// Returns true and the local calendar time of wall_ns (nanoseconds since 1970 UTC).
bool local_time(std::int64_t wall_ns, std::tm& out);

// Opens path (in the form temp_directory gives) for appending without following a link or another
// user's file, creating it readable by its owner only; a file larger than truncate_above bytes is
// emptied first. Returns a handle, or -1 when the file cannot be opened safely.
std::intptr_t log_open(const std::string& path, long long truncate_above);

// Returns true when all size bytes were written.
bool log_write(std::intptr_t handle, const char* data, std::size_t size);
void log_flush(std::intptr_t handle);
void log_close(std::intptr_t handle);

}  // namespace zobrin::platform
