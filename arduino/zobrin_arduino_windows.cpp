// zobrin_arduino.exe: adds the Zobrin 2.0 board and the Zobrin Loader upload to the Arduino
// platforms of this Windows user, or takes them out again with --remove; the same files, block
// and messages as the Linux zobrin_arduino. Only the platforms' files for local additions
// (platform.local.txt, boards.local.txt) are touched, and only inside one marked block each.
// windows.h first: the shell's headers build on it.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "arduino_templates.h"
#include "platform_files.h"
#include "windows_io.h"
#include "zobrin_build_settings.h"

namespace za = zobrin::arduino;

namespace {

// Goes to standard output with status 0 when asked for, and to standard error with status 2 after
// an unknown option.
const wchar_t kUsage[] =
    L"usage: zobrin_arduino [--remove | --list] [--tools DIR] [--ide DIR]... [--hardware DIR]...\n"
    L"                      [--packages DIR]...\n"
    L"\n"
    L"Without options it looks in the Arduino IDE 1.8 installed in Program Files (its hardware\n"
    L"folder, and its portable folder when it has one), in your sketchbook's hardware folder and\n"
    L"in %LOCALAPPDATA%\\Arduino15\\packages (IDE 1.8 and 2.x), and adds to every platform with\n"
    L"the ATmega32U4 core the board \"Zobrin 2.0\": each compile for it hands the build to the\n"
    L"Zobrin Loader and reboots the board, so the loader programs it.\n"
    L"\n"
    L"  --remove        take the additions out again; the files are as they were before\n"
    L"  --list          only say which platforms were found and whether they have the additions\n"
    L"  --tools DIR     where zobrin_post_compile.exe is (default: beside this command, else on\n"
    L"                  PATH)\n"
    L"  --ide DIR       look only in the IDE 1.8 in DIR: its hardware folder, and with a\n"
    L"                  portable folder its packages and sketchbook (may be repeated)\n"
    L"  --hardware DIR  look only in DIR\\VENDOR\\ARCH (may be repeated)\n"
    L"  --packages DIR  look only in DIR\\PACKAGE\\hardware\\ARCH\\VERSION (may be repeated)";

// Returns the status so that wmain can report and leave in one statement. Status 2 means the run
// stopped before any platform was looked at; 1 means no platform was found or a file failed.
int die(const std::wstring& why) {
  za::say_error(L"zobrin_arduino: " + why);
  return 2;
}

// Bytes that are not UTF-8 give empty text, so use this for display, not for names of files to
// open.
std::wstring wide(const std::string& utf8) {
  std::optional<std::wstring> text = za::from_utf8(utf8);
  return text ? *text : std::wstring();
}

// Avoids a doubled separator after a root: "C:\" and "Arduino" give "C:\Arduino".
std::wstring join(const std::wstring& dir, const std::wstring& name) {
  if (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) return dir + name;
  return dir + L"\\" + name;
}

// Accepts a drive with a separator ("C:\x") or two leading separators ("\\server\share"). "C:x"
// and "\x" do not count and are joined to the base folder by folder_named_in.
bool absolute(const std::wstring& path) {
  return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
         (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
          (path[1] == L'\\' || path[1] == L'/'));
}

// Keeps the order of first appearance. Several settings often name the same folder, and without
// this check its platforms would be handled and reported twice.
void add_unique(std::vector<std::wstring>& list, const std::wstring& path) {
  for (const std::wstring& have : list)
    if (za::same_path(have, path)) return;
  list.push_back(path);
}

// A folder named in one of the IDE's files: UTF-8, relative to BASE when not absolute. Empty
// (and said why) when the bytes are not UTF-8: another name is never guessed.
std::wstring folder_named_in(const std::wstring& file, const std::string& value,
                             const std::wstring& base) {
  // No value is the normal case of a setting that is not there, so nothing is said.
  if (value.empty()) return std::wstring();
  std::optional<std::wstring> name = za::from_utf8(value);
  if (!name) {
    za::say_error(L"zobrin_arduino: " + file +
                  L" names its sketchbook in bytes that are not UTF-8 text; that sketchbook is "
                  L"not searched");
    return std::wstring();
  }
  // full_path also resolves ".." and drops trailing separators, so the same folder written in two
  // ways is recognised by add_unique.
  std::optional<std::wstring> full = za::full_path(absolute(*name) ? *name : join(base, *name));
  return full ? *full : std::wstring();
}

// For lookups where a missing and an unreadable file mean the same. update_file reads for itself,
// because it must not take a failed read for a missing file and create a new one.
std::string read_or_empty(const std::wstring& path) {
  std::string bytes;
  unsigned long error = 0;
  // A failed read may have left part of the file behind.
  if (za::read_file(path, bytes, error) != za::ReadResult::kOk) bytes.clear();
  return bytes;
}

// Roots still to be searched. The two lists are kept apart because the platforms lie at different
// depths: VENDOR\ARCH under a hardware root, PACKAGE\hardware\ARCH\VERSION under a packages root.
struct Places {
  std::vector<std::wstring> hardware;
  std::vector<std::wstring> packages;
};

// An IDE 1.8 folder: its own platforms, and in portable mode (a "portable" folder beside it)
// its packages and its sketchbook, which it keeps there instead of in the user's folders.
void add_ide(Places& places, const std::wstring& ide) {
  add_unique(places.hardware, join(ide, L"hardware"));
  const std::wstring portable = join(ide, L"portable");
  if (!za::is_directory(portable)) return;
  add_unique(places.packages, join(portable, L"packages"));
  const std::wstring prefs = join(portable, L"preferences.txt");
  // A relative sketchbook name counts from the portable folder, so it still holds when the whole
  // IDE is moved.
  std::wstring sketchbook =
      folder_named_in(prefs, za::sketchbook_from_preferences(read_or_empty(prefs)), portable);
  if (sketchbook.empty()) sketchbook = join(portable, L"sketchbook");
  add_unique(places.hardware, join(sketchbook, L"hardware"));
}

// Where the IDE 1.8 installer puts it, and where its installer says it put it.
std::vector<std::wstring> installed_ides() {
  std::vector<std::wstring> ides;
  // These are guesses at the usual location; the filter at the end drops the ones that do not
  // exist.
  for (za::Folder folder : {za::Folder::kProgramFilesX86, za::Folder::kProgramFilesX64}) {
    const std::wstring base = za::known_folder(folder);
    if (!base.empty()) add_unique(ides, join(base, L"Arduino"));
  }
  // The installer's key can be in either view, depending on whether a 32-bit or a 64-bit program
  // wrote it, so both are read.
  for (bool view32 : {true, false}) {
    const std::wstring dir =
        za::machine_registry_string(L"SOFTWARE\\Arduino", L"Install_Dir", view32);
    if (!dir.empty())
      if (std::optional<std::wstring> full = za::full_path(dir)) add_unique(ides, *full);
  }
  std::vector<std::wstring> present;
  for (const std::wstring& ide : ides)
    if (za::is_directory(ide)) present.push_back(ide);
  return present;
}

// The user's own places: the packages the Boards Manager installed (IDE 1.8 and 2.x; the IDE
// from the Microsoft Store keeps them in Documents\ArduinoData), and every sketchbook the IDEs'
// settings name (IDE 1.8 in preferences.txt, IDE 2.x in arduino-cli.yaml), else the default
// Documents\Arduino.
void add_user_places(Places& places) {
  // Each of these can be empty when the system does not know the folder. The checks below matter
  // because join would turn an empty base into a path from the root of the current drive, such as
  // "\Arduino15".
  const std::wstring local = za::known_folder(za::Folder::kLocalAppData);
  const std::wstring documents = za::known_folder(za::Folder::kDocuments);
  const std::wstring profile = za::known_folder(za::Folder::kProfile);
  std::vector<std::wstring> data_dirs;
  if (!local.empty()) data_dirs.push_back(join(local, L"Arduino15"));
  if (!documents.empty() && za::is_directory(join(documents, L"ArduinoData")))
    data_dirs.push_back(join(documents, L"ArduinoData"));
  std::vector<std::wstring> sketchbooks;
  for (const std::wstring& data : data_dirs) {
    // Added without checking that it exists: a missing root lists as empty, and the message for no
    // platforms found can still name it.
    add_unique(places.packages, join(data, L"packages"));
    const std::wstring prefs = join(data, L"preferences.txt");
    // A relative name in preferences.txt counts from the data folder the file is in.
    const std::wstring named =
        folder_named_in(prefs, za::sketchbook_from_preferences(read_or_empty(prefs)), data);
    if (!named.empty()) add_unique(sketchbooks, named);
  }
  std::vector<std::wstring> yamls;
  if (!profile.empty()) yamls.push_back(join(join(profile, L".arduinoIDE"), L"arduino-cli.yaml"));
  if (!local.empty()) yamls.push_back(join(join(local, L"Arduino15"), L"arduino-cli.yaml"));
  for (const std::wstring& yaml : yamls) {
    // Relative names in these files count from the user's profile folder, unlike those in
    // preferences.txt.
    const std::wstring named =
        folder_named_in(yaml, za::sketchbook_from_cli_yaml(read_or_empty(yaml)), profile);
    if (!named.empty()) add_unique(sketchbooks, named);
  }
  // The default is used only when no settings file named a sketchbook, not in addition to the
  // named ones.
  if (sketchbooks.empty() && !documents.empty()) sketchbooks.push_back(join(documents, L"Arduino"));
  for (const std::wstring& sketchbook : sketchbooks)
    add_unique(places.hardware, join(sketchbook, L"hardware"));
}

// Keeps folders such as ".git" from being taken for a vendor, an architecture or a version.
bool visible(const std::wstring& name) { return !name.empty() && name[0] != L'.'; }

std::vector<std::wstring> find_platforms(const Places& places) {
  std::vector<std::wstring> platforms;
  // platform.txt is what makes a folder a platform; other folders at the same depth are dropped
  // without a message.
  auto consider = [&](const std::wstring& dir) {
    if (za::is_file(join(dir, L"platform.txt"))) add_unique(platforms, dir);
  };
  for (const std::wstring& root : places.hardware)
    for (const std::wstring& vendor : za::list_directory(root, true))
      if (visible(vendor))
        for (const std::wstring& arch : za::list_directory(join(root, vendor), true))
          if (visible(arch)) consider(join(join(root, vendor), arch));
  for (const std::wstring& root : places.packages)
    for (const std::wstring& package : za::list_directory(root, true)) {
      if (!visible(package)) continue;
      // Only the folder called "hardware" is entered, so tools that a package keeps beside it are
      // not searched.
      const std::wstring hardware = join(join(root, package), L"hardware");
      for (const std::wstring& arch : za::list_directory(hardware, true)) {
        if (!visible(arch)) continue;
        for (const std::wstring& version : za::list_directory(join(hardware, arch), true))
          if (visible(version)) consider(join(join(hardware, arch), version));
      }
    }
  return platforms;
}

// The board borrows the platform's core and its ATmega32U4 variant.
bool suits(const std::wstring& platform) {
  return za::is_file(join(platform, L"boards.txt")) &&
         za::is_directory(join(join(platform, L"cores"), L"arduino")) &&
         za::is_file(join(join(join(platform, L"variants"), L"leonardo"), L"pins_arduino.h"));
}

// An unreadable file counts as having no block.
bool has_block(const std::wstring& file) { return za::find_block(read_or_empty(file)).has_value(); }

enum class Mode { kInstall, kRemove, kList };

struct Run {
  Mode mode = Mode::kInstall;
  // Filled in for installing only; removing and listing leave both empty.
  std::string tools, hook;  // UTF-8, as the IDE reads its property files
};

std::wstring cannot(const wchar_t* what, const std::wstring& file, unsigned long error) {
  std::wstring why = za::system_message(error);
  // Platforms under Program Files can usually be changed only by an administrator, so the message
  // names the way out.
  if (error == ERROR_ACCESS_DENIED) why += L"; run zobrin_arduino as administrator";
  return L"  cannot " + std::wstring(what) + L" " + file + L" (" + why + L")";
}

// Brings one file of a platform to the mode's state and says what happened. False on failure.
bool update_file(const Run& run, const std::wstring& platform, const wchar_t* name,
                 const std::string& body) {
  const std::wstring file = join(platform, name);
  const std::string name_utf8 = za::to_utf8(name);
  std::string bytes;
  unsigned long error = 0;
  // Stays without a value only for a missing file; an empty file is an empty string. install_block
  // relies on the difference to decide whether it is creating the file.
  std::optional<std::string> current;
  switch (za::read_file(file, bytes, error)) {
    case za::ReadResult::kOk:
      current = bytes;
      break;
    case za::ReadResult::kMissing:
      break;
    case za::ReadResult::kError:
      // Ends here without writing: going on with no value would look like a missing file and
      // replace the user's lines.
      za::say_error(cannot(L"read", file, error));
      return false;
  }
  // Listing returns before anything that could change the file.
  if (run.mode == Mode::kList) {
    const bool has = current && za::find_block(*current);
    za::say(
        wide("  " + name_utf8 + ": " + (has ? "has the Zobrin additions" : "no Zobrin additions")));
    return true;
  }
  const za::Outcome outcome =
      run.mode == Mode::kRemove ? za::remove_block(current) : za::install_block(current, body);
  bool done = true;
  // The changes that leave the bytes as they are reach neither call, so running the command again
  // does not rewrite the file or alter its time stamp.
  if (outcome.change == za::Change::kRemovedFile)
    done = za::remove_file(file, error);
  else if (outcome.change != za::Change::kNone && outcome.change != za::Change::kNothingToTakeOut)
    done = za::write_file(file, outcome.contents, error);
  if (!done) {
    za::say_error(
        cannot(outcome.change == za::Change::kRemovedFile ? L"remove" : L"write", file, error));
    return false;
  }
  // Said only after the write or removal succeeded, so a success line is never printed for a
  // failed change.
  za::say(wide(za::describe(name_utf8, outcome.change)));
  return true;
}

// The tools folder that the platforms will name: the one given, else this program's, else the
// one on PATH. Empty (and said why) when none will do.
std::optional<std::wstring> find_tools(const std::optional<std::wstring>& given) {
  // A folder given explicitly is used or refused; there is no falling back to another one the user
  // did not ask for.
  if (given) {
    std::optional<std::wstring> full = za::full_path(*given);
    if (!full || !za::is_directory(*full)) {
      die(L"no directory " + *given);
      return std::nullopt;
    }
    if (!za::is_file(join(*full, L"zobrin_post_compile.exe"))) {
      die(L"no zobrin_post_compile.exe in " + *full);
      return std::nullopt;
    }
    return full;
  }
  const std::wstring here = za::program_folder();
  if (!here.empty() && za::is_file(join(here, L"zobrin_post_compile.exe"))) return here;
  wchar_t found[MAX_PATH * 4];
  const DWORD n = SearchPathW(nullptr, L"zobrin_post_compile.exe", nullptr,
                              sizeof found / sizeof found[0], found, nullptr);
  // On success n is the length without the terminator; when the buffer is too small it is the size
  // needed. Only a value below the buffer's size means that found holds the whole path.
  if (n > 0 && n < sizeof found / sizeof found[0]) {
    std::wstring path(found, n);
    // Cuts the program's name off: "C:\Zobrin\zobrin_post_compile.exe" gives "C:\Zobrin".
    return path.substr(0, path.find_last_of(L"\\/"));
  }
  die(L"zobrin_post_compile.exe not found; run it from the Zobrin folder, or give --tools DIR");
  return std::nullopt;
}

// A folder the IDE can run our programs from: one its property files can name. Any other
// character goes over whole: the build reads the files as UTF-8 and starts the programs with
// wide command lines, which zobrin_post_compile.exe reads as they are.
bool usable_folder(const std::wstring& dir) {
  // In platform files braces enclose a property to be expanded, and a double quote would end the
  // quoted program name, so such a path would not reach the build as written.
  if (dir.find_first_of(L"\"{}") != std::wstring::npos) {
    die(L"the Arduino tools cannot run programs from " + dir +
        L": the platform's files cannot name a folder with \", { or } in it; put the Zobrin "
        L"programs in another folder");
    return false;
  }
  return true;
}

}  // namespace

// Runs in a fixed order: read the options, settle the program folders (when installing), collect
// the roots, find the platforms, then bring two files in each to the wanted state. Nothing is
// written until all the earlier steps have succeeded.
int wmain(int argc, wchar_t** argv) {
  Run run;
  std::optional<std::wstring> tools_given;
  Places places;
  // Any of --ide, --hardware and --packages switches the default search off completely, so a run
  // can be confined to the folders named.
  bool places_given = false;
  // Only collected here and expanded after the loop, so a bad option further on ends the run
  // before any IDE folder is read.
  std::vector<std::wstring> ides_given;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--remove") {
      // With both --remove and --list on the command line, the later one counts.
      run.mode = Mode::kRemove;
    } else if (arg == L"--list") {
      run.mode = Mode::kList;
    } else if (arg == L"--tools" || arg == L"--hardware" || arg == L"--packages" ||
               arg == L"--ide") {
      if (i + 1 >= argc) return die(arg + L" needs a directory");
      const std::wstring dir = argv[++i];
      // The tools folder is passed on as typed, because find_tools makes it absolute itself and
      // has its own messages.
      std::optional<std::wstring> full = arg == L"--tools" ? dir : za::full_path(dir);
      if (!full) return die(L"no directory " + dir);
      if (arg == L"--tools")
        tools_given = *full;
      else if (arg == L"--hardware")
        add_unique(places.hardware, *full);
      else if (arg == L"--packages")
        add_unique(places.packages, *full);
      else
        ides_given.push_back(*full);
      if (arg != L"--tools") places_given = true;
    } else if (arg == L"-h" || arg == L"--help") {
      za::say(kUsage);
      return 0;
    } else if (arg == L"--version") {
      za::say(wide(std::string("zobrin_arduino ") + zobrin::build::kVersionText));
      return 0;
    } else {
      za::say_error(kUsage);
      return 2;
    }
  }

  // Only installing writes the folders into files, so --remove and --list also work when the other
  // programs are no longer there.
  if (run.mode == Mode::kInstall) {
    std::optional<std::wstring> tools = find_tools(tools_given);
    // find_tools has already said why.
    if (!tools) return 2;
    std::wstring hook;
    // The hook is looked for beside this command first and then in the tools folder; once hook is
    // set, the later folder is skipped.
    for (const std::wstring& dir : {za::program_folder(), *tools})
      if (hook.empty() && !dir.empty() && za::is_file(join(dir, L"zobrin_arduino_hook.exe")))
        hook = dir;
    if (hook.empty()) return die(L"no zobrin_arduino_hook.exe beside this command or in " + *tools);
    // Both folders end up in the platform's files, so both must pass; the one that fails has been
    // named in a message.
    if (!usable_folder(*tools) || !usable_folder(hook)) return 2;
    run.tools = za::to_utf8(*tools);
    run.hook = za::to_utf8(hook);
  }

  for (const std::wstring& ide : ides_given) add_ide(places, ide);
  if (!places_given) {
    for (const std::wstring& ide : installed_ides()) add_ide(places, ide);
    add_user_places(places);
  }

  const std::vector<std::wstring> platforms = find_platforms(places);
  if (platforms.empty()) {
    std::wstring looked;
    for (const std::vector<std::wstring>* list : {&places.hardware, &places.packages})
      for (const std::wstring& dir : *list) looked += (looked.empty() ? L"" : L" ") + dir;
    za::say(L"zobrin_arduino: no Arduino platform found (looked in " + looked + L")");
    return 1;
  }
  // When removing or listing, the folders are empty and the bodies are built but not used.
  const std::string platform_body =
      za::fill_template(za::kPlatformLocalTemplate, run.tools, run.hook);
  const std::string boards_body = za::fill_template(za::kBoardsLocalTemplate, run.tools, run.hook);
  int status = 0;
  int found = 0;
  for (const std::wstring& platform : platforms) {
    // For display only: without a readable name the platform is shown by its path alone.
    const std::wstring name =
        wide(za::property(read_or_empty(join(platform, L"platform.txt")), "name"));
    za::say(platform + (name.empty() ? L"" : L" (" + name + L")"));
    // A platform that no longer has the core is still handled if its boards.local.txt holds the
    // block; otherwise --remove could not clean it up after the core's files are gone.
    if (!suits(platform) && !has_block(join(platform, L"boards.local.txt"))) {
      za::say(L"  left alone: no ATmega32U4 core here");
      continue;
    }
    // Counts platforms that qualify, whether or not their files can then be updated.
    ++found;
    // A failure is remembered but does not stop the run: the second file and the remaining
    // platforms still get their turn.
    if (!update_file(run, platform, L"platform.local.txt", platform_body)) status = 1;
    if (!update_file(run, platform, L"boards.local.txt", boards_body)) status = 1;
  }
  // Only installing treats this as a failure; with --remove or --list there is simply nothing to
  // do, and the status stays 0.
  if (found == 0 && run.mode == Mode::kInstall) {
    za::say(
        L"zobrin_arduino: none of these platforms has the ATmega32U4 core; install the "
        L"Arduino AVR Boards (Tools > Board > Boards Manager)");
    status = 1;
  }
  // Left out after any failure, as the board may then be only partly set up.
  if (run.mode == Mode::kInstall && status == 0)
    za::say(L"Restart the Arduino IDE, then choose Tools > Board > Zobrin 2.0.");
  return status;
}
