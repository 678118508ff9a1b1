#!/usr/bin/env bash
# pxab.exe with the directory server stopped and no display: the provider's offline question
# cannot come up, so it is never answered, whatever --offline says. Each command must say so
# and exit 3, never print an empty address book as a success.
#
#   pxab_nodisplay_test.sh WINE PXAB_EXE     (WINEPREFIX as the other Windows tests use it)
set -euo pipefail
wine=${1:?usage: pxab_nodisplay_test.sh WINE PXAB_EXE}
pxab_exe=${2:?usage: pxab_nodisplay_test.sh WINE PXAB_EXE}
work=$(mktemp -d "${TMPDIR:-/tmp}/pxnodisplay-XXXXXX")
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mapi32=n" PXAB_PROFILE_DIR="Z:$work/profiles" PXAB_PROFILE=stopped
unset DISPLAY WAYLAND_DISPLAY
pxab() { "$wine" "$pxab_exe" "$@"; }

# Nothing listens on port 1: a stopped server. The bind is where it shows (Wine's ldap_connect
# does not contact the server), and a failed bind asks the offline question.
printf 'secret' >"$work/password"
pxab profile create stopped --set "ServerName=127.0.0.1:1" --set "SearchDN=ou=people,dc=example,dc=com" \
  --set "CacheFileName=Z:$work/people.pxb" --set "Authenticate=true" --set "BindDN=cn=admin,dc=example,dc=com" \
  --password-file "Z:$work/password" >"$work/profile.out" 2>&1 || { cat "$work/profile.out" >&2; exit 1; }

failures=0
cases=(
  "list --offline=no"
  "list --offline=yes"
  "list --offline=ask"
  "resolve anna --offline=no"
)
for case in "${cases[@]}"; do
  read -ra words <<<"$case"
  status=0
  pxab "${words[@]}" >"$work/out" 2>"$work/err" </dev/null || status=$?
  command=${words[0]}
  if ((status != 3)); then
    echo "FAIL pxab $case: exit status $status, not 3" >&2
    failures=$((failures + 1))
  elif ! grep -qx "pxab $command: the offline question could not be asked: .*" "$work/err"; then
    echo "FAIL pxab $case: no message that the offline question could not be asked" >&2
    failures=$((failures + 1))
  elif [[ -s "$work/out" ]]; then
    echo "FAIL pxab $case: printed a result" >&2
    failures=$((failures + 1))
  else
    echo "ok   pxab $case: exit status 3, $(head -n 1 "$work/err")"
    continue
  fi
  sed 's/^/     /' "$work/out" "$work/err" >&2
done
((failures == 0))
