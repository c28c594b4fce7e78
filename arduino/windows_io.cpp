// windows.h first: the shell's headers build on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>

#include "windows_io.h"

namespace zobrin::arduino {
namespace {

// Picks the encoding by where the text goes. Failures to write are ignored, as there is nowhere
// left to report them.
void write_line(DWORD which, const std::wstring& text) {
  HANDLE out = GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0, written = 0;
  // Succeeds only for a console, so it doubles as the test for redirected output.
  if (GetConsoleMode(out, &mode)) {
    const std::wstring line = text + L"\r\n";
    WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return;
  }
  std::string bytes;
  for (char c : to_utf8(text) + "\n") {
    // WriteFile passes bytes through untouched, so each line feed inside the text, as in a
    // multi-line usage text, gets its carriage return here: "a\nb" goes out as "a\r\nb\r\n".
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Owns one system handle and closes it at the end of the scope, on early returns too. Copying is
// ruled out because two owners would close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Both values are checked because CreateFileW reports failure with INVALID_HANDLE_VALUE while
  // other calls use null.
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

std::optional<std::wstring> from_utf8(const std::string& bytes) {
  // The conversion call fails on a length of 0, which would make empty text look like invalid
  // UTF-8.
  if (bytes.empty()) return std::wstring();
  // The first call only measures, the second fills. As the length is given explicitly, n counts no
  // terminator and the string has exactly the text's size.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                    static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring text(n, L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                      text.data(), n);
  return text;
}

std::string to_utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string bytes(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                      nullptr, nullptr);
  return bytes;
}

void say(const std::wstring& text) { write_line(STD_OUTPUT_HANDLE, text); }
void say_error(const std::wstring& text) { write_line(STD_ERROR_HANDLE, text); }

std::wstring system_message(unsigned long error_code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence the
  // cast and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments
  // are passed for them.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error_code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  // The final full stop goes too, so callers can set the message in parentheses or carry on the
  // sentence.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  if (text.empty()) text = L"error " + std::to_wstring(error_code);
  return text;
}

// Use bytes only after kOk: a read that fails midway leaves the part read so far in it. The error
// is set for kMissing as well as for kError.
ReadResult read_file(const std::wstring& path, std::string& bytes, unsigned long& error) {
  bytes.clear();
  // Sharing everything lets the read succeed while another program, such as the IDE, has the file
  // open, provided that program shares reading.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) {
    error = GetLastError();
    // A missing folder on the way counts as a missing file.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ReadResult::kMissing
                                                                          : ReadResult::kError;
  }
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) {
      error = GetLastError();
      return ReadResult::kError;
    }
    // A successful read of 0 bytes is the end of the file.
    if (got == 0) return ReadResult::kOk;
    bytes.append(chunk, got);
  }
}

namespace {

// The file is opened without sharing and closed on return, which has to happen before write_file
// can move it. CREATE_ALWAYS overwrites a scratch file left by an interrupted run.
bool write_new_file(const std::wstring& path, const std::string& bytes, unsigned long& error) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) {
    error = GetLastError();
    return false;
  }
  DWORD written = 0;
  if (!bytes.empty() &&
      (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
       written != bytes.size())) {
    error = GetLastError();
    return false;
  }
  // Forces the bytes to disk before the caller puts this file in the old one's place.
  if (!FlushFileBuffers(file.get())) {
    error = GetLastError();
    return false;
  }
  return true;
}

}  // namespace

bool write_file(const std::wstring& path, const std::string& bytes, unsigned long& error) {
  // Beside the target and so on the same volume, which ReplaceFileW requires.
  const std::wstring scratch = path + L".zobrin-new";
  bool done = write_new_file(scratch, bytes, error);
  if (done) {
    // ReplaceFileW needs an existing target, so a new file is moved into place instead. That move
    // does not overwrite: if the name has been taken meanwhile, it fails.
    done = is_file(path) ? ReplaceFileW(path.c_str(), scratch.c_str(), nullptr,
                                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                         : MoveFileExW(scratch.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
    // Fetched before the scratch file is deleted, since that call can change the last error.
    if (!done) error = GetLastError();
  }
  if (!done) DeleteFileW(scratch.c_str());
  return done;
}

bool remove_file(const std::wstring& path, unsigned long& error) {
  if (DeleteFileW(path.c_str())) return true;
  error = GetLastError();
  return false;
}

bool is_file(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_directory(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  // The invalid value has all bits set, the directory bit included, so without the first test a
  // missing path would pass as a directory.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> list_directory(const std::wstring& dir, bool directories_only) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  // A missing or unreadable folder gives the same empty list as an empty one, so callers can walk
  // folders without checking them first.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (directories_only && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // The sorted order also makes the order of platforms in a run's output repeatable.
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  });
  return names;
}

// Compares the characters only: "C:\a" and "C:\a\" count as different, so bring both names to the
// same form first, as full_path does.
bool same_path(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::optional<std::wstring> full_path(const std::wstring& path) {
  if (path.empty()) return std::nullopt;
  // Asked for the size, the call counts the terminator; when it fills the buffer it does not. For
  // "C:\ab" n is 6 and got is 5, so got >= n means the name grew between the calls.
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::nullopt;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return std::nullopt;
  full.resize(got);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return full;
}

std::wstring program_folder() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return std::wstring();
    // A buffer that is too small gives back its own size, so only a smaller n proves the name is
    // whole. Otherwise the buffer doubles, 260 to 520 and so on.
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  const size_t slash = self.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : self.substr(0, slash);
}

std::wstring known_folder(Folder which) {
  const KNOWNFOLDERID* id = &FOLDERID_LocalAppData;
  switch (which) {
    case Folder::kLocalAppData:
      id = &FOLDERID_LocalAppData;
      break;
    case Folder::kDocuments:
      id = &FOLDERID_Documents;
      break;
    case Folder::kProfile:
      id = &FOLDERID_Profile;
      break;
    case Folder::kProgramFilesX86:
      id = &FOLDERID_ProgramFilesX86;
      break;
    case Folder::kProgramFilesX64:
      id = &FOLDERID_ProgramFilesX64;
      break;
  }
  wchar_t* path = nullptr;
  std::wstring folder;
  if (SHGetKnownFolderPath(*id, 0, nullptr, &path) == S_OK) folder = path;
  // The memory must be released whether or not the call succeeded; freeing null does nothing.
  CoTaskMemFree(path);
  return folder;
}

std::wstring machine_registry_string(const wchar_t* key, const wchar_t* value, bool view32) {
  wchar_t buffer[1024];
  // In bytes, not characters. A value that does not fit makes the call fail, and the result is
  // then empty like that of a missing value.
  DWORD size = sizeof buffer;
  // Naming the view makes the result independent of whether this program is built for 32 or 64
  // bits.
  const DWORD flags = RRF_RT_REG_SZ | (view32 ? RRF_SUBKEY_WOW6432KEY : RRF_SUBKEY_WOW6464KEY);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, flags, nullptr, buffer, &size) != ERROR_SUCCESS)
    return std::wstring();
  return buffer;
}

}  // namespace zobrin::arduino
