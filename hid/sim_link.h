// The sim client's connection to the virtual board host: a Unix-domain socket path, or the
// loopback TCP form of ZOBRIN_SIM (the only form on Windows). One implementation per platform.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zobrin::sim_link {

// Returns a socket connected to the host at endpoint, or -1 when it cannot be reached or is
// refused; a refusal says why in refused (left alone otherwise).
std::intptr_t connect_host(const std::string& endpoint, std::string* refused = nullptr);

// Returns true when all size bytes were sent.
bool send_all(std::intptr_t link, const char* data, std::size_t size);

// Returns the bytes received (> 0), 0 at the end of data, -1 on an error.
long receive(std::intptr_t link, char* data, std::size_t size);

void close_host(std::intptr_t link);

// Ends both directions of the link, so that a receive another thread waits in returns; the
// link is still to be closed once that thread is done with it.
void shut_down(std::intptr_t link);

// The claim lock of one board, a file that programs sharing the host lock: the lock's handle
// (>= 0) when this process holds it now, -1 when another holds it, -2 when the file cannot be
// opened or locked (another user's file, or no room for one): no claim either.
std::intptr_t lock_claim(const std::string& path);
void unlock_claim(std::intptr_t lock, const std::string& path);

}  // namespace zobrin::sim_link
