// What the Windows Arduino programs need of the system, on wide names throughout: a name reaches
// the file calls exactly as it was typed or read, never through the ANSI code page.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zobrin::arduino {

// UTF-8 bytes as wide text; none when they are not UTF-8.
std::optional<std::wstring> from_utf8(const std::string& bytes);
// Wide text as UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string to_utf8(const std::wstring& text);

// Writes TEXT and a line end to standard output or standard error: a console gets the wide text
// itself, a file or pipe gets it as UTF-8.
void say(const std::wstring& text);
void say_error(const std::wstring& text);

// The system's message for ERROR_CODE (GetLastError), without its line end.
std::wstring system_message(unsigned long error_code);

enum class ReadResult { kOk, kMissing, kError };
ReadResult read_file(const std::wstring& path, std::string& bytes, unsigned long& error);

// Replaces PATH with BYTES: written beside it first, then moved over it (keeping the original's
// attributes and security), so a failure halfway leaves the old file. False with the error.
bool write_file(const std::wstring& path, const std::string& bytes, unsigned long& error);
bool remove_file(const std::wstring& path, unsigned long& error);

bool is_file(const std::wstring& path);
bool is_directory(const std::wstring& path);

// The names in DIR (no "." or ".."), sorted without regard to case, as the file system compares.
std::vector<std::wstring> list_directory(const std::wstring& dir, bool directories_only);

// Two names of the same file system path, told apart as the file system does (without case).
bool same_path(const std::wstring& a, const std::wstring& b);

// An absolute name for PATH without a trailing separator (but C:\ stays), or none.
std::optional<std::wstring> full_path(const std::wstring& path);

// The folder of this program.
std::wstring program_folder();

enum class Folder { kLocalAppData, kDocuments, kProfile, kProgramFilesX86, kProgramFilesX64 };
// Where the system keeps FOLDER for this user, or empty.
std::wstring known_folder(Folder folder);

// A REG_SZ value under HKEY_LOCAL_MACHINE in the 32-bit or the 64-bit view, or empty.
std::wstring machine_registry_string(const wchar_t* key, const wchar_t* value, bool view32);

}  // namespace zobrin::arduino
