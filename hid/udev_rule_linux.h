// What a user whom the system refuses a board's node can do about it. The boards' udev rule
// decides: where it is already in place, the user joins its group (or is at the seat) and logs
// in again, or the board only needs to be plugged in again; where it is not, the command that
// installs it from beside the program.
#pragma once
#include <string>
#include <vector>

namespace zobrin {

inline constexpr const char* kUdevRuleName = "60-zobrin.rules";
// The group the rule gives the boards to, beside the user at the seat.
inline constexpr const char* kUdevRuleGroup = "plugdev";

struct UdevRulePlaces {
  // The directories udev reads its rules from; a rule found there is in place.
  std::vector<std::string> rule_dirs;
  // The rule as the source tree holds it, when the program runs from its build there; else "".
  std::string shipped_rule;
  // Where the command installs the rule: the administrator's own rules, as make install does.
  std::string install_dir = "/etc/udev/rules.d";
  // The user to name in the command that joins the group ("" for $USER), and whether this
  // process holds the group already (then joining it mends nothing).
  std::string user;
  bool in_group = false;
};

// The system's places: udev's directories, and the source tree's packaging/udev two levels
// above the running program (build/bin/PROGRAM), when the rule is there; this user, and
// whether this process holds the rule's group.
UdevRulePlaces system_udev_rule_places();

// One sentence, without a full stop: the rule found in place and what to do then, or the
// command that installs it and has udev apply it to the boards present.
std::string udev_rule_hint(const UdevRulePlaces& places);

}  // namespace zobrin
