// The built-in bootloader upgrades and the boards they apply to.
#include <array>
#include <string_view>

#include "engine.h"
#include "upgrade_data.h"

namespace zobrin {
namespace {

struct UpgradeRule {
  int code_size;             // board matched by code size when not 0 ...
  std::string_view prefix;   // ... else by the beginning of its name
  int highest_old_version;   // bootloaders up to this version get the upgrade
  BuiltinUpgrade upgrade;
};

// Checked in order; the first rule that matches applies.
const std::array<UpgradeRule, 3> kUpgradeRules = {{
    {0x20000, "", 101, {102, {upgrade_102_a, upgrade_piece_a_length, upgrade_102_b, upgrade_102_b_length}}},
    {0, "Zobrin 3.5", 102, {103, {upgrade_103_a, upgrade_piece_a_length, upgrade_103_b, upgrade_103_b_length}}},
    {0, "Zobrin 3.6", 102, {103, {upgrade_103_a, upgrade_piece_a_length, upgrade_103_b, upgrade_103_b_length}}},
}};

}  // namespace

BuiltinUpgrade select_builtin_upgrade(int code_size, const std::string& board_name, int version) {
  for (const UpgradeRule& rule : kUpgradeRules) {
    const bool board_matches = rule.code_size != 0 ? code_size == rule.code_size
                                                   : std::string_view(board_name).starts_with(rule.prefix);
    if (board_matches && version <= rule.highest_old_version) return rule.upgrade;
  }
  return {};
}

}  // namespace zobrin
