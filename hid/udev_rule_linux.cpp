/*
 * Advice for a user who lacks access to the boards, in the form of a message with commands to
 * paste into a shell. system_udev_rule_places gathers the facts about this machine and process,
 * and udev_rule_hint turns them into text, looking at the file system only to see whether the rule
 * files exist. An installed rule leads to advice on the group or a replug; otherwise the message
 * tells how to install it, from a copy near the program if there is one.
 */
#include "udev_rule_linux.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zobrin {
namespace fs = std::filesystem;
namespace {

// The same reload and trigger as the package's and make install's, so that the nodes present
// get the rule at once, without a replug.
constexpr const char* kApplyRule =
    "sudo udevadm control --reload-rules && "
    "sudo udevadm trigger --subsystem-match=hidraw --subsystem-match=tty";

// The error_code form makes a path that cannot be examined count as no file instead of throwing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A path as one shell word.
std::string shell_word(const std::string& text) {
  // Empty text must be quoted as well, or the word would vanish from the command.
  bool plain = !text.empty();
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("/._-+,:=@%").find(c) != std::string_view::npos;
    plain = plain && ok;
  }
  if (plain) return text;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped quote
  // and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

UdevRulePlaces system_udev_rule_places() {
  UdevRulePlaces places;
  places.rule_dirs = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                      "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && program.has_parent_path()) {
    // Three steps up from the program: /src/build/bin/tool looks for the rule in
    // /src/packaging/udev.
    const fs::path rule =
        program.parent_path().parent_path().parent_path() / "packaging" / "udev" / kUdevRuleName;
    if (is_file(rule)) places.shipped_rule = fs::weakly_canonical(rule, ec).string();
  }
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr)
    places.user = pw->pw_name;
  if (const group* gr = getgrnam(kUdevRuleGroup); gr != nullptr) {
    const gid_t gid = gr->gr_gid;
    std::vector<gid_t> groups(256);
    const int n = getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // The effective group is tested apart because getgroups need not list it. Both describe this
    // running process, so a membership granted since login does not show yet.
    places.in_group =
        getegid() == gid || std::find(groups.begin(), groups.end(), gid) != groups.end();
  }
  return places;
}

std::string udev_rule_hint(const UdevRulePlaces& places) {
  // The first directory holding the rule decides, and the shipped copy is then not considered.
  for (const std::string& dir : places.rule_dirs) {
    const fs::path rule = fs::path(dir) / kUdevRuleName;
    if (!is_file(rule)) continue;
    const std::string group = kUdevRuleGroup;
    if (places.in_group) {
      return "the udev rule " + rule.string() + " is in place and gives the boards to the " +
             group +
             " group, which you are in: unplug and replug the board (the rule applies "
             "when it arrives)";
    }
    // $USER stays outside shell_word, which would put it in single quotes and keep the shell from
    // expanding it.
    const std::string user = places.user.empty() ? "$USER" : shell_word(places.user);
    return "the udev rule " + rule.string() + " is in place: join the " + group +
           " group (sudo adduser " + user + " " + group +
           ") and log in again, or unplug and replug the board (the rule gives the boards to "
           "the " +
           group + " group and to the user logged in at the computer itself)";
  }
  // Looked up again, since places comes from the caller and may name a file that is not there.
  if (!places.shipped_rule.empty() && is_file(places.shipped_rule)) {
    return "install the udev rule: sudo install -m 0644 " + shell_word(places.shipped_rule) + " " +
           shell_word(places.install_dir) + "/ && " + kApplyRule;
  }
  return std::string("install the udev rule ") + kUdevRuleName +
         " (in the zobrin package, or packaging/udev in its source) in " + places.install_dir +
         ", then: " + kApplyRule;
}

}  // namespace zobrin
