# Sourced by the tests that run a program as another user.
#   why_not_other_user UID
# prints why this run cannot act as user UID and succeeds, or fails (prints nothing) when it can.
# Root alone may switch users, and the root of a user namespace (a rootless container, or
# run_isolated.sh's unshare -rn for a user who is not root) only to the uids mapped into it: with
# one uid mapped, setpriv ends in "setresuid failed: Invalid argument".
why_not_other_user() {
  local uid=$1
  if [ "$(id -u)" -ne 0 ]; then
    echo "not root: no program can run as another user here"
    return 0
  fi
  if ! command -v setpriv >/dev/null; then
    echo "setpriv is missing: no program can run as another user here"
    return 0
  fi
  if ! awk -v u="$uid" '$1 <= u && u < $1 + $3 { mapped = 1 } END { exit !mapped }' \
    /proc/self/uid_map; then
    echo "uid $uid is not mapped into this user namespace (/proc/self/uid_map:" \
      "$(tr -s ' ' </proc/self/uid_map | sed 's/^ //' | paste -sd ';')): no program can run as" \
      "another user here"
    return 0
  fi
  return 1
}
