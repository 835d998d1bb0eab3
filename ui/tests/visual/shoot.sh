#!/bin/sh
# Builds nothing: takes 1280x800 screenshots of ui/dist with the fake bridge.
# Usage: tests/visual/shoot.sh OUTDIR "name:query" ...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1; shift
mkdir -p "$out"
rm -f "$out/.addr"
node "$here/serve.mjs" > "$out/.addr" &
pid=$!
trap 'kill $pid' EXIT
for i in 1 2 3 4 5 6 7 8 9 10; do [ -s "$out/.addr" ] && break; sleep 0.2; done
base=$(cat "$out/.addr")
profile=$(mktemp -d)
for shot in "$@"; do
  name=${shot%%:*}; query=${shot#*:}
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --hide-scrollbars --window-size=1280,800 \
    --virtual-time-budget=${VT_BUDGET:-4000} --screenshot="$out/$name.png" "${base}index.html?$query" \
    >/dev/null 2>&1 || echo "failed: $name"
done
rm -rf "$profile" "$out/.addr"
