// Reads a program's resources the way Windows does, from outside the program:
//   resource_probe version FILE    "fixed A.B.C.D A.B.C.D" (file and product version), then
//                                  "NAME: VALUE" for each string of its version resource
//   resource_probe manifests FILE  "manifest ID" and the manifest's text, for each one
// Status 1 when the file has none.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring wide(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
  return out;
}

int print_version(const std::wstring& file) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return 1;
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return 1;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) || !fixed)
    return 1;
  std::printf("fixed %u.%u.%u.%u %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
              LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
              LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
              LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
              LOWORD(fixed->dwProductVersionLS));
  // The strings of the first language the resource names, as the file's properties show.
  struct Translation {
    WORD language, code_page;
  }* tr = nullptr;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&tr),
                      &len) ||
      len < sizeof *tr)
    return 1;
  for (const char* name : {"CompanyName", "FileDescription", "FileVersion", "InternalName",
                           "OriginalFilename", "ProductName", "ProductVersion"}) {
    wchar_t path[128];
    swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%hs", tr->language, tr->code_page, name);
    wchar_t* value = nullptr;
    if (VerQueryValueW(data.data(), path, reinterpret_cast<void**>(&value), &len) && value)
      std::printf("%s: %ls\n", name, value);
  }
  return 0;
}

BOOL CALLBACK print_manifest(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR found) {
  HRSRC res = FindResourceW(module, name, type);
  HGLOBAL loaded = res ? LoadResource(module, res) : nullptr;
  const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!text) return TRUE;
  if (IS_INTRESOURCE(name))
    std::printf("manifest %u\n", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)));
  else
    std::printf("manifest %ls\n", name);
  std::fwrite(text, 1, SizeofResource(module, res), stdout);
  std::printf("\n");
  ++*reinterpret_cast<int*>(found);
  return TRUE;
}

int print_manifests(const std::wstring& file) {
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return 1;
  int found = 0;
  EnumResourceNamesW(module, reinterpret_cast<LPCWSTR>(RT_MANIFEST), print_manifest,
                     reinterpret_cast<LONG_PTR>(&found));
  FreeLibrary(module);
  return found > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::wstring file = wide(argv[2]);
  if (std::strcmp(argv[1], "version") == 0) return print_version(file);
  if (std::strcmp(argv[1], "manifests") == 0) return print_manifests(file);
  return 2;
}
