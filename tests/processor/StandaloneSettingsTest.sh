#!/usr/bin/env bash
# The built standalone program starts, with its settings file in a fresh home, whatever lies in
# that file's place: a file it cannot trust is kept under another name and the program starts with
# default settings, runs, and quits cleanly on Ctrl-C, writing a fresh settings file that the next
# start reads back and keeps.
#   StandaloneSettingsTest.sh <standalone program>
set -euo pipefail

# A virtual display of its own, so that only this program's windows are on it.
if [ -z "${FX_OWN_DISPLAY:-}" ]; then
    exec env FX_OWN_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

app="$1"
scratch="$(mktemp -d)"
trap 'kill -KILL "${pid:-}" 2> /dev/null || true; rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Under a sanitizer the program's exit would unload Mesa's software OpenGL driver, so that the
# sanitizer could neither name it in its reports nor match the suppressions written for it. The
# driver is preloaded to stay in memory, behind the sanitizer's runtime, which must come first.
preload=""
runtime="$(ldd "$app" | awk '/lib(a|t)san\.so/ { print $3; exit }')"
if [ -n "$runtime" ]; then
    driver="/usr/lib/$(gcc -print-multiarch)/dri/swrast_dri.so"
    preload="$runtime"
    [ ! -f "$driver" ] || preload+=" $driver"
fi

# start <home>: runs the program there until its window has been up for a second, then sends it
# Ctrl-C and expects it to end by itself with status 0.
start()
{
    local home="$1" ticks=0 status=0
    HOME="$home" LD_PRELOAD="$preload" "$app" > "$home/output.txt" 2>&1 &
    pid=$!
    until xwininfo -root -tree 2> /dev/null | grep -q '"Velmora FX"'; do
        kill -0 "$pid" 2> /dev/null || { cat "$home/output.txt" >&2; fail "$(basename "$home"): the program ended at start"; }
        sleep 0.1
        ticks=$((ticks + 1))
        [ "$ticks" -lt 900 ] || fail "$(basename "$home"): no window came up"
    done
    sleep 1
    kill -0 "$pid" 2> /dev/null || { cat "$home/output.txt" >&2; fail "$(basename "$home"): the program ended after start"; }
    kill -INT "$pid"
    ticks=0
    while kill -0 "$pid" 2> /dev/null; do
        sleep 0.1
        ticks=$((ticks + 1))
        [ "$ticks" -lt 600 ] || fail "$(basename "$home"): the program did not quit on Ctrl-C"
    done
    wait "$pid" || status=$?
    pid=
    [ "$status" -eq 0 ] || { cat "$home/output.txt" >&2; fail "$(basename "$home"): the program ended with status $status"; }
}

# A case's home, where the file in the settings file's place goes; its original stays beside it.
prepare()
{
    local home="$scratch/$1"
    mkdir -p "$home/.config"
    echo "$home"
}

settings() { echo "$1/.config/Velmora FX.settings"; }

expectSetAside()
{
    local home="$1" original="$2" kept
    kept="$(settings "$home").unreadable"
    [ -e "$kept" ] || [ -L "$kept" ] || fail "$(basename "$home"): the refused file was not kept"
    if [ -n "$original" ]; then
        cmp -s "$kept" "$original" || fail "$(basename "$home"): the kept file differs from the original"
    fi
    grep -q "could not be read" "$home/output.txt" || fail "$(basename "$home"): the program did not say why"
    grep -q "<PROPERTIES>" "$(settings "$home")" || fail "$(basename "$home"): no fresh settings file was written"
}

# Text the framework's own parser would crash or hang on, and bytes it would turn into strings
# unchecked.
home="$(prepare nested)"
{
    printf '<?xml version="1.0"?><PROPERTIES>'
    printf '<a>%.0s' $(seq 50000)
    printf '</a>%.0s' $(seq 50000)
    printf '</PROPERTIES>'
} > "$scratch/nested.original"
cp "$scratch/nested.original" "$(settings "$home")"
start "$home"
expectSetAside "$home" "$scratch/nested.original"

home="$(prepare doctype)"
printf '<?xml version="1.0"?>\n<!DOCTYPE PROPERTIES SYSTEM "/dev/zero">\n<PROPERTIES><VALUE name="lastStateFile" val="&outside;"/></PROPERTIES>\n' > "$scratch/doctype.original"
cp "$scratch/doctype.original" "$(settings "$home")"
start "$home"
expectSetAside "$home" "$scratch/doctype.original"

home="$(prepare latin1)"
printf '<?xml version="1.0"?><PROPERTIES><VALUE name="lastStateFile" val="/music/Caf\xe9 \xc0"/></PROPERTIES>' > "$scratch/latin1.original"
cp "$scratch/latin1.original" "$(settings "$home")"
start "$home"
expectSetAside "$home" "$scratch/latin1.original"

home="$(prepare binary)"
printf 'PROP\001\000\000\000filterState\000\xc0\xe0\xf8\000' > "$scratch/binary.original"
cp "$scratch/binary.original" "$(settings "$home")"
start "$home"
expectSetAside "$home" "$scratch/binary.original"

# Sound XML that the framework would still take for a damaged file, and write over: it looks for
# the root element in the first 8 KB only.
home="$(prepare late-root)"
printf '<?xml version="1.0"?>\n<!--%9000s-->\n<PROPERTIES><VALUE name="windowX" val="10"/></PROPERTIES>\n' '' > "$scratch/late-root.original"
cp "$scratch/late-root.original" "$(settings "$home")"
start "$home"
expectSetAside "$home" "$scratch/late-root.original"

# Things that are no file at all: reading them would block or never end.
home="$(prepare fifo)"
mkfifo "$(settings "$home")"
start "$home"
expectSetAside "$home" ""
[ -p "$(settings "$home").unreadable" ] || fail "fifo: the FIFO was not kept as it was"

home="$(prepare device)"
ln -s /dev/zero "$(settings "$home")"
start "$home"
expectSetAside "$home" ""
[ "$(readlink "$(settings "$home").unreadable")" = /dev/zero ] || fail "device: the link was not kept as it was"

# The program's own file is read back and kept; a second refused file takes the next free name.
home="$scratch/nested"
cp "$(settings "$home")" "$scratch/written"
start "$home"
[ ! -e "$(settings "$home").unreadable-2" ] || fail "the program's own settings file was refused"
grep -q "could not be read" "$home/output.txt" && fail "the program's own settings file was reported"
printf 'not a settings file' > "$(settings "$home")"
start "$home"
cmp -s "$(settings "$home").unreadable-2" <(printf 'not a settings file') || fail "a second refused file did not take the next free name"
cmp -s "$(settings "$home").unreadable" "$scratch/nested.original" || fail "the first kept file was touched"

# With every name to keep it under taken, the file is left as it is and never opened: the program
# runs on settings of this session alone and writes none.
home="$(prepare crowded)"
cp "$scratch/nested.original" "$(settings "$home")"
for n in '' $(seq -f -%g 2 99); do touch "$(settings "$home").unreadable$n"; done
start "$home"
cmp -s "$(settings "$home")" "$scratch/nested.original" || fail "crowded: the file that could not be moved was changed"
grep -q "could not be read or moved aside" "$home/output.txt" || fail "crowded: the program did not say why"
[ ! -s "$(settings "$home").unreadable" ] || fail "crowded: a taken name was replaced"

echo "every settings file case passed"
