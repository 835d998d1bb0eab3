#!/usr/bin/env bash
# Checks what the project installs, in either of two ways:
#   check-install.sh install BUILD_DIR   cmake --install with DESTDIR and a
#                                         prefix of its own
#   check-install.sh package BUILD_DIR   the Debian package CPack makes
# Both must hold exactly the program, the desktop entry, the three icons and
# the AppStream metadata, and the two metadata files must pass the
# distribution's validators without a remark.
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
id=dev.quenbrook.vantorin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

expected_files() {
  printf '%s\n' bin/vantorin \
    share/applications/$id.desktop \
    share/icons/hicolor/128x128/apps/$id.png \
    share/icons/hicolor/256x256/apps/$id.png \
    share/icons/hicolor/32x32/apps/$id.png \
    share/metainfo/$id.metainfo.xml | sort
}

# The files below $1, relative to it.
files_under() {
  (cd "$1" && find . -type f -o -type l) | sed 's|^\./||' | sort
}

check_tree() {
  local root=$1
  diff <(expected_files) <(files_under "$root") || fail "installed files differ (< expected, > installed)"

  [ -x "$root/bin/vantorin" ] || fail "bin/vantorin is not executable"
  file -L "$root/bin/vantorin" | grep -q 'ELF .* executable' || fail "bin/vantorin is no program"

  local entry=$root/share/applications/$id.desktop
  local remarks
  remarks=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $remarks"
  [ -z "$remarks" ] || fail "desktop-file-validate remarks: $remarks"
  key() { sed -n "s/^$1=//p" "$entry"; }
  [ "$(key Exec)" = vantorin ] || fail "Exec is '$(key Exec)'"
  [ "$(key Icon)" = $id ] || fail "Icon is '$(key Icon)'"
  [ "$(key StartupWMClass)" = $id ] || fail "StartupWMClass is '$(key StartupWMClass)'"
  for k in Name GenericName Comment; do
    [ -n "$(key $k)" ] || fail "the entry has no $k"
  done
  [[ ";$(key Categories)" == *";Audio;"* && ";$(key Categories)" == *";Player;"* ]] ||
    fail "Categories '$(key Categories)' are not an audio player's"

  local size
  for size in 32 128 256; do
    local icon=$root/share/icons/hicolor/${size}x${size}/apps/$id.png
    [ "$(identify -format '%m %wx%h' "$icon")" = "PNG ${size}x${size}" ] ||
      fail "$icon is $(identify -format '%m %wx%h' "$icon")"
  done

  local meta=$root/share/metainfo/$id.metainfo.xml
  remarks=$(appstreamcli validate --no-net "$meta" 2>&1) || fail "appstreamcli validate: $remarks"
  ! grep -qE '^[EWI]:' <<<"$remarks" || fail "appstreamcli validate remarks: $remarks"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$meta" ||
    fail "the metadata do not launch the desktop entry"
  for tag in summary description content_rating; do
    grep -q "<$tag" "$meta" || fail "the metadata have no $tag"
  done
}

case $mode in
  install)
    # A prefix of our own below DESTDIR: both must be honoured.
    DESTDIR=$work/dest cmake --install "$build" --prefix /opt/vantorin-check >/dev/null
    [ -d "$work/dest" ] || fail "nothing was installed"
    [ "$(ls "$work/dest")" = opt ] || fail "installed outside the prefix: $(ls "$work/dest")"
    check_tree "$work/dest/opt/vantorin-check"
    cmp -s "$build/vantorin" "$work/dest/opt/vantorin-check/bin/vantorin" ||
      fail "bin/vantorin is not the program that was built"
    ;;
  package)
    cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
    version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
    deb=$work/out/vantorin_${version}_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || fail "no $deb; made: $(ls "$work/out")"
    depends=$(dpkg-deb --field "$deb" Depends)
    # Computed from the program's shared libraries: the web view, GTK, the
    # decoder and the sound server's client among them.
    for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libavformat59 libpulse0 libsecret-1-0; do
      [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib: $depends"
    done
    [ "$(dpkg-deb --field "$deb" Recommends)" = fonts-symbola ] || fail "the transport glyphs' font is not recommended"
    dpkg-deb --extract "$deb" "$work/root"
    check_tree "$work/root/usr"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "ok: $mode"
