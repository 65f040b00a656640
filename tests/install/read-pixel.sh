#!/usr/bin/env bash
# On the display of scripts/with-xvfb.sh: starts COMMAND, paints the root a
# known colour, checks that the swatch shows it and that Tab Tab Ctrl+C
# copies its HEX text.
#   read-pixel.sh COMMAND
set -euo pipefail

command="$1"
colour=123456
deadline=$((SECONDS + 30))

fail() {
    echo "tst_package: $*" >&2
    exit 1
}

xsetroot -solid "#$colour"
# Away from the centre, where the window opens.
xdotool mousemove 10 10

sh -c "exec $command" &
program=$!
trap 'kill $program 2>/dev/null || true; wait $program 2>/dev/null || true' EXIT

window=""
until [ -n "$window" ]; do
    kill -0 $program 2>/dev/null || fail "'$command' exited early"
    [ $SECONDS -lt $deadline ] || fail "no window named Chromule appeared"
    window="$(xdotool search --onlyvisible --name '^Chromule$' 2>/dev/null | head -n1 || true)"
    [ -n "$window" ] || sleep 0.1
done

# Inside the swatch, above its caption, read from the screen itself.
swatch() {
    local info x y width height
    info="$(xwininfo -id "$window")"
    x="$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")"
    y="$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")"
    width="$(sed -n 's/.*Width: *//p' <<<"$info")"
    height="$(sed -n 's/.*Height: *//p' <<<"$info")"
    import -window root -crop "1x1+$((x + width / 2))+$((y + height * 10 / 146))" -depth 8 txt:- 2>/dev/null |
        sed -n 's/.*#\([0-9A-F]\{6\}\).*/\1/p'
}
until [ "$(swatch)" = "$colour" ]; do
    [ $SECONDS -lt $deadline ] || fail "the swatch shows #$(swatch), not #$colour"
    sleep 0.1
done

xdotool windowactivate --sync "$window"
xdotool key Tab Tab ctrl+c
until [ "$(xclip -o -selection clipboard 2>/dev/null || true)" = "#$colour" ]; do
    [ $SECONDS -lt $deadline ] || fail "copied '$(xclip -o -selection clipboard 2>/dev/null || true)', not '#$colour'"
    sleep 0.1
done
echo "tst_package: the installed program read #$colour and copied it"
