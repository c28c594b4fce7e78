// The built-in bootloader upgrades: the board table says which model gets which version; the
// images that produce each version are carried here.
#include <array>

#include "engine.h"
#include "upgrade_data.h"

namespace zobrin {
namespace {

const std::array<BuiltinUpgrade, 2> kBuiltinUpgrades = {{
    {102, {upgrade_102_a, kUpgradePieceALength, upgrade_102_b, kUpgrade102BLength}},
    {103, {upgrade_103_a, kUpgradePieceALength, upgrade_103_b, kUpgrade103BLength}},
}};

}  // namespace

BuiltinUpgrade select_builtin_upgrade(const BoardModel& board, int version) {
  const UpgradeRule& rule = board.upgrade;
  if (rule.target_version == 0 || version > rule.highest_old_version) return {};
  for (const BuiltinUpgrade& upgrade : kBuiltinUpgrades) {
    if (upgrade.target_version == rule.target_version) return upgrade;
  }
  return {};
}

}  // namespace zobrin
