#!/usr/bin/env bash
# Runs a 32-bit Windows program under Wine: usable as
# CMAKE_CROSSCOMPILING_EMULATOR. Usage: wine-run.sh PROGRAM.exe [ARGS...]
# The program's exit code (0-255), stdout, stderr and stdin pass through.
# Needs scripts/setup-wine.sh to have run (after each boot).
#
# Environment:
#   VEZAV_WINEPREFIX          Wine prefix (default /tmp/vezav-wineprefix);
#                             created on first use
#   VEZAV_WINEDEBUG           WINEDEBUG value (default -all)
#   VEZAV_WINESERVER_PERSIST  seconds the wineserver stays up once the last
#                             program ended (default 120): a cold start boots
#                             Wine's services (seconds under emulation), a warm
#                             one does not
set -uo pipefail

prefix=${VEZAV_WINEPREFIX:-/tmp/vezav-wineprefix}
[[ $prefix == /* ]] || prefix=$PWD/$prefix
export WINEPREFIX=$prefix
export WINEDEBUG=${VEZAV_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$WINEPREFIX" || exit 125

# The first program of a wineserver session boots Wine's background processes
# (services.exe, winedevice.exe, ...), and they inherit its stdout/stderr and
# other open descriptors: a reader of those pipes (ctest, $(...)) would then
# wait until the server ends. So the server is started here with no
# descriptor but /dev/null and booted by a quiet cmd.exe, which on the
# prefix's first use also creates it (that first start prints notes on
# stderr). A lock keeps parallel callers out of each other's way.
quietly() (
  for fd in /proc/"$BASHPID"/fd/*; do
    fd=${fd##*/}
    if ((fd > 2)); then exec {fd}>&-; fi
  done
  exec "$@" </dev/null >/dev/null 2>&1
)
ready=$WINEPREFIX/.vezav-ready
exec 9>>"$WINEPREFIX/.vezav-lock" || exit 125
flock 9 || exit 125
# Exits 0 when it started a server, 2 at once when one runs for the prefix.
quietly wineserver "-p${VEZAV_WINESERVER_PERSIST:-120}"
started=$?
if [[ $started == 0 || ! -e $ready ]]; then
  if quietly wine cmd.exe /c exit 0; then
    touch "$ready"
  else
    echo "wine-run: Wine could not run cmd.exe in $WINEPREFIX (run scripts/setup-wine.sh)" >&2
    exit 125
  fi
fi
exec 9>&-

exec wine "$@"
