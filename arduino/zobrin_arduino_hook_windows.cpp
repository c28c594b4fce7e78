// zobrin_arduino_hook.exe: run by an Arduino build on Windows after each compile for a Zobrin
// board (see boards.local.txt), the same as the Linux zobrin_arduino_hook:
//   zobrin_arduino_hook BUILD_PATH PROJECT_NAME TOOLS_DIR -max=N -max-data=N -regex=RE
//                       -regex-data=RE -- SIZE_COMMAND...
// The build runs it before its own size check, so it makes that check first (size_check.h). A
// sketch that fails it is not handed over and the hook ends with status 0, as the build fails it
// right after with its own message. Otherwise it runs TOOLS_DIR\zobrin_post_compile.exe with the
// build's HEX file and -reboot, waits for it, and ends with its status; the utility writes to
// the hook's own standard output and error. The build starts the hook without a shell, with its
// words whole, and so does the hook the programs it runs: the names go over as wide text, and
// zobrin_post_compile.exe reads its command line wide, so no code page stands between them.
// windows.h first: the shell's headers build on it.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "size_check.h"
#include "windows_io.h"

namespace za = zobrin::arduino;

namespace {

int refuse(int status, const std::wstring& why) {
  za::say_error(L"zobrin_arduino_hook: " + why +
                L": not handed to the Zobrin Loader; the board is left as it is");
  return status;
}

bool starts_with(const std::wstring& text, const wchar_t* prefix, std::wstring& rest) {
  const std::wstring p = prefix;
  if (text.compare(0, p.size(), p) != 0) return false;
  rest = text.substr(p.size());
  return true;
}

// The program a word names, found as the build finds it: a name with a folder is taken as it
// is when it has an extension, else with ".exe"; a bare name is looked for on PATH.
std::optional<std::wstring> find_program(const std::wstring& word) {
  const size_t folder_end = word.find_last_of(L"\\/:");
  const std::wstring file = folder_end == std::wstring::npos ? word : word.substr(folder_end + 1);
  const bool has_extension = file.find(L'.') != std::wstring::npos;
  if (folder_end != std::wstring::npos) {
    if (has_extension && za::is_file(word)) return word;
    if (za::is_file(word + L".exe")) return word + L".exe";
    return std::nullopt;
  }
  wchar_t found[MAX_PATH * 4];
  const DWORD n = SearchPathW(nullptr, word.c_str(), has_extension ? nullptr : L".exe",
                              sizeof found / sizeof found[0], found, nullptr);
  if (n == 0 || n >= sizeof found / sizeof found[0]) return std::nullopt;
  return std::wstring(found, n);
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset(HANDLE h = nullptr) {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = h;
  }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }

 private:
  HANDLE h_ = nullptr;
};

// Starts PROGRAM with the words as its command line and the given standard handles; its
// process handle, or null (with the error) when it could not be started.
HANDLE start_program(const std::wstring& program, const std::vector<std::wstring>& words, HANDLE in,
                     HANDLE out, HANDLE err, unsigned long& error) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring command = za::join_command_line(words);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    error = GetLastError();
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

DWORD wait_for(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process, &status);
  return status;
}

// The size recipe's standard output, or none when it could not be run or failed.
std::optional<std::string> run_size(const std::vector<std::wstring>& words) {
  std::optional<std::wstring> program = find_program(words[0]);
  if (!program) return std::nullopt;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle reading, writing;
  if (!CreatePipe(reading.out(), writing.out(), &inherit, 0)) return std::nullopt;
  SetHandleInformation(reading.get(), HANDLE_FLAG_INHERIT, 0);
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, OPEN_EXISTING, 0, nullptr));
  unsigned long error = 0;
  Handle child(start_program(*program, words, nul.get(), writing.get(), nul.get(), error));
  if (!child.get()) return std::nullopt;
  // Our copy of the writing end goes, so that reading ends when the child's does.
  writing.reset();
  std::string output;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(reading.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
    output.append(chunk, got);
  if (wait_for(child.get()) != 0) return std::nullopt;
  return output;
}

HANDLE inheritable_std_handle(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h && h != INVALID_HANDLE_VALUE)
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return h;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  std::wstring build, name, tools;
  size_t next = 0;
  if (args.size() >= 3) {
    build = args[0];
    name = args[1];
    tools = args[2];
    next = 3;
  }
  // The folder as the build names it, without a separator after it (C:\ stays as it is).
  if (build.size() > 1 && (build.back() == L'\\' || build.back() == L'/') &&
      build[build.size() - 2] != L':')
    build.pop_back();

  za::SizeLimits limits;
  bool sized = false;
  std::wstring value;
  for (; next < args.size(); ++next) {
    const std::wstring& arg = args[next];
    if (starts_with(arg, L"-max=", value))
      limits.max = za::to_utf8(value);
    else if (starts_with(arg, L"-max-data=", value))
      limits.max_data = za::to_utf8(value);
    else if (starts_with(arg, L"-regex=", value))
      limits.regex = za::to_utf8(value);
    else if (starts_with(arg, L"-regex-data=", value))
      limits.regex_data = za::to_utf8(value);
    else if (arg == L"--") {
      sized = true;
      ++next;
      break;
    }
  }
  if (!sized || next >= args.size())
    return refuse(1,
                  L"this platform's Zobrin additions are older than this hook (run "
                  L"zobrin_arduino again)");
  const std::vector<std::wstring> size_command(args.begin() + next, args.end());

  std::optional<za::Refusal> refusal =
      za::check_size(limits, [&] { return run_size(size_command); });
  if (refusal) return refuse(refusal->status, za::from_utf8(refusal->why).value_or(L""));

  const std::wstring post_compile = tools + L"\\zobrin_post_compile.exe";
  unsigned long error = 0;
  Handle child(start_program(
      post_compile,
      {post_compile, L"-file=" + name, L"-path=" + build, L"-tools=" + tools, L"-reboot"},
      inheritable_std_handle(STD_INPUT_HANDLE), inheritable_std_handle(STD_OUTPUT_HANDLE),
      inheritable_std_handle(STD_ERROR_HANDLE), error));
  if (!child.get())
    return refuse(1, L"cannot start " + post_compile + L" (" + za::system_message(error) + L")");
  return static_cast<int>(wait_for(child.get()));
}
