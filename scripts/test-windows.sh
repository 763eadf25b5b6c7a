#!/usr/bin/env bash
# Cross-builds the Windows program with MinGW-w64 into build-win and runs the
# unit tests and every end-to-end suite under Wine. Installs what it needs
# (Debian packages; run as root or with sudo on a fresh machine).
#
# Wine runs in a prefix of its own under the build directory, with one
# wineserver started on the real clock for the whole run: the end-to-end
# harness fixes each run's date with faketime, and a client whose clock
# differs from the server's only in the calendar date works (see harness.py).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-win

bash scripts/install-packages.sh --no-recommends cmake make python3 googletest faketime \
  g++-mingw-w64-x86-64-posix wine wine64

# Wine takes the ANSI code page from the locale: the boards with names
# beyond ASCII are tried under code page 932 (Japanese) and 1252 (Western).
# localedef comes with libc, the definitions it reads with the locales package.
bash scripts/install-packages.sh --no-recommends locales
for locale in ja_JP en_US; do
  locale -a | grep -qix "$locale.utf-\?8" || localedef -i "$locale" -f UTF-8 "$locale.UTF-8" ||
    echo "== No locale $locale.UTF-8: its board test is skipped"
done

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTARNWICK_WERROR=ON \
  --no-warn-unused-cli >/dev/null
cmake --build "$build" -j"$(nproc)"

export WINEPREFIX="$PWD/$build/wineprefix"
export WINEARCH=win64 WINEDEBUG=-all
# No .NET or browser engine: nothing here needs them, and their installers
# would ask on the screen.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine is started as the tests start it, on an address space laid out
# without randomness (cmake/mingw-w64.cmake says why).
fixed=()
if setarch -R true 2>/dev/null; then fixed=(setarch -R); fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== Making the Wine prefix $WINEPREFIX"
  "${fixed[@]}" wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
# Wine updates a prefix when its own files look newer, and says so on the
# standard error of the program it starts; under faketime they always do.
echo disable >"$WINEPREFIX/.update-timestamp"

wineserver --kill 2>/dev/null || true
wineserver --persistent >/dev/null 2>&1
trap 'wineserver --kill 2>/dev/null || true' EXIT
# The first program starts Wine's services; let that happen before the tests.
# Its status is not looked at: where Wine itself failed to start it, the
# first test starts the services.
"${fixed[@]}" wine "$build/tarnwick.exe" >/dev/null 2>&1 || true

ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
