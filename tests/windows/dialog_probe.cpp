// Works the installer's windows from outside, as its user does with the mouse. TITLE is the
// installer's title ("Zobrin 1.36 Setup"), which its message boxes carry too; its window adds
// the page's name (": Installation Folder").
//   dialog_probe box TITLE           the text of the message box open; status 1 when none
//   dialog_probe answer TITLE ID     presses the message box's button ID (6 Yes, 7 No, 4 Retry,
//                                    2 Cancel); status 1 when there is no such box or button
//   dialog_probe click TITLE ID TEXT presses button ID of the installer's window when it is
//                                    enabled and reads TEXT; status 1 otherwise
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A message box is a dialog whose text has the control ID 0xFFFF.
constexpr int kMessageTextId = 0xFFFF;

struct Search {
  const char* title;
  bool message_box;
  HWND found;
};

BOOL CALLBACK match(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  char name[64], title[256];
  if (!IsWindowVisible(window) || GetClassNameA(window, name, sizeof name) == 0 ||
      std::strcmp(name, "#32770") != 0 || GetWindowTextA(window, title, sizeof title) == 0)
    return TRUE;
  const std::size_t n = std::strlen(search->title);
  if (std::strncmp(title, search->title, n) != 0 || (title[n] != '\0' && title[n] != ':'))
    return TRUE;
  if ((GetDlgItem(window, kMessageTextId) != nullptr) != search->message_box) return TRUE;
  search->found = window;
  return FALSE;
}

HWND find(const char* title, bool message_box) {
  Search search{title, message_box, nullptr};
  EnumWindows(match, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* command = argv[1];
  if (std::strcmp(command, "box") == 0 && argc == 3) {
    HWND box = find(argv[2], true);
    char text[2048];
    if (!box || GetDlgItemTextA(box, kMessageTextId, text, sizeof text) == 0) return 1;
    std::printf("%s\n", text);
    return 0;
  }
  if ((std::strcmp(command, "answer") == 0 && argc == 4) ||
      (std::strcmp(command, "click") == 0 && argc == 5)) {
    const bool answer = command[0] == 'a';
    HWND window = find(argv[2], answer);
    HWND button = window ? GetDlgItem(window, std::atoi(argv[3])) : nullptr;
    if (!button || !IsWindowEnabled(button) || !IsWindowVisible(button)) return 1;
    char text[256];
    if (!answer &&
        (GetWindowTextA(button, text, sizeof text) == 0 || std::strcmp(text, argv[4]) != 0))
      return 1;
    // Posted: the press may open a modal box, which a sent message would wait for.
    return PostMessageA(button, BM_CLICK, 0, 0) ? 0 : 1;
  }
  return 2;
}
