#!/usr/bin/env bash
# Packaging checks, run by ctest against a finished build tree.
#
#   package_test.sh metadata BUILD_DIR APP_ID HAS_HELPER
#       installs the build into a temporary DESTDIR and runs the desktop's own validators on the
#       installed entry and metainfo, so that a broken file fails here and not in a software centre.
#   package_test.sh deb BUILD_DIR APP_ID HAS_HELPER VERSION
#       builds the .deb with cpack, unpacks it with dpkg-deb -x and checks that it carries every
#       installed file and that dpkg-shlibdeps named the wx runtime libraries among its Depends.
#   package_test.sh viewer BUILD_DIR APP_ID HAS_HELPER VERSION TEST_VIEWER_PY LEVELS PROBE TEST
#       builds and unpacks the .deb the same way and runs one end-to-end test of test_viewer.py
#       against the unpacked viewer, which finds the unpacked helper by its own path: a picture
#       opened there must show, as it would once the package is installed.
#
# HAS_HELPER is 1 when the build has the decoder helper, whose absence would leave the installed
# viewer unable to show a picture.
set -euo pipefail
mode=$1 build=$2 app_id=$3 has_helper=$4 version=${5:-}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Files a usable package holds, relative to the root it unpacks into.
expected=(
    "usr/bin/tarnel"
    "usr/share/applications/$app_id.desktop"
    "usr/share/metainfo/$app_id.metainfo.xml"
    "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
)
[ "$has_helper" = 1 ] && expected+=("usr/libexec/tarnel/tarnel-decode")

check_tree() {
    local root=$1 what=$2 path
    for path in "${expected[@]}"; do
        [ -f "$root/$path" ] || fail "$what lacks /$path"
    done
    for path in usr/bin/tarnel usr/libexec/tarnel/tarnel-decode; do
        [ -f "$root/$path" ] || continue
        [ -x "$root/$path" ] || fail "$what: /$path is not executable"
        file -b "$root/$path" | grep -q '^ELF' || fail "$what: /$path is not an ELF binary"
    done
    # A desktop shell ties the three files together by name only, so a typo breaks the launcher.
    local entry="$root/usr/share/applications/$app_id.desktop"
    local metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
    if [ -f "$entry" ]; then
        grep -qx "Icon=$app_id" "$entry" || fail "$what: the entry does not name the icon $app_id"
        grep -qx "Exec=tarnel" "$entry" || fail "$what: the entry does not start plain tarnel"
    fi
    if [ -f "$metainfo" ]; then
        grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
            fail "$what: the metainfo does not launch $app_id.desktop"
    fi
}

# Builds the .deb from the build tree and unpacks it into $tmp/deb; sets deb to its path.
build_deb() {
    cpack --config "$build/CPackConfig.cmake" -B "$tmp/cpack" >"$tmp/cpack.log" 2>&1 || {
        cat "$tmp/cpack.log" >&2
        fail "cpack could not build the package"
        exit 1
    }
    local debs=("$tmp"/cpack/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
        fail "cpack made ${#debs[@]} .deb files, not one"
        exit 1
    }
    deb=${debs[0]}
    dpkg-deb -x "$deb" "$tmp/deb"
}

case $mode in
metadata)
    DESTDIR="$tmp/root" cmake --install "$build" --prefix /usr >/dev/null
    check_tree "$tmp/root" "the installed tree"
    desktop-file-validate "$tmp/root/usr/share/applications/$app_id.desktop" ||
        fail "desktop-file-validate rejects the desktop entry"
    appstreamcli validate --no-net "$tmp/root/usr/share/metainfo/$app_id.metainfo.xml" ||
        fail "appstreamcli rejects the metainfo"
    # The tree check also finds the desktop entry that the metainfo launches.
    appstreamcli validate-tree --no-net "$tmp/root" || fail "appstreamcli rejects the installed tree"
    ;;
deb)
    build_deb
    check_tree "$tmp/deb" "the .deb"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the .deb is not version $version"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    for lib in libwxbase3 libwxgtk3; do
        grep -Eq "(^|, )$lib\.[0-9]+-[0-9]+ " <<<"$depends" || fail "the .deb does not depend on $lib.*"
    done
    ;;
viewer)
    test_viewer=$6 levels=$7 probe=$8 test=$9
    build_deb
    [ -x "$tmp/deb/usr/bin/tarnel" ] || {
        fail "the .deb has no viewer to start"
        exit 1
    }
    # The test keeps its screenshots under e2e-artifacts/ in the current folder: run it in the
    # temporary one and keep them beside the build only when it fails.
    if ! (cd "$tmp" && /usr/bin/python3 "$test_viewer" "$tmp/deb/usr/bin/tarnel" "$levels" "$probe" "$test"); then
        rm -rf package-artifacts && cp -r "$tmp/e2e-artifacts" package-artifacts 2>/dev/null || true
        fail "the viewer unpacked from the .deb does not show an opened picture (see $PWD/package-artifacts)"
    fi
    ;;
*)
    echo "usage: $0 metadata|deb|viewer BUILD_DIR APP_ID HAS_HELPER [VERSION [E2E ARGUMENTS]]" >&2
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "$mode: all checks passed"
