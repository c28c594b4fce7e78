// The claim on a HID interface that every program of the system takes before it writes to a
// board, on Windows: a named kernel object that every process of every user sees.
#pragma once
#include <string>

namespace zobrin {

// The object's name for an interface path; paths that differ only in case name one object.
std::wstring hid_claim_name(const std::wstring& interface_path);

// The claim's handle, held until release_hid_claim or the end of the process; nullptr when
// another process holds it, or the object cannot be had (another user's, say): no claim then.
void* take_hid_claim(const std::wstring& interface_path);

// Lets go of a claim; nullptr does nothing.
void release_hid_claim(void* claim);

}  // namespace zobrin
