# Sourced by the other scripts: installs the Debian packages a step needs, asking apt only for
# what is missing so that a second run on a set-up machine does not touch the network.
need_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

BUILD_PACKAGES=(build-essential cmake pkg-config libwxgtk3.2-dev libseccomp-dev libjpeg-dev libpng-dev libtiff-dev libwebp-dev
                libheif-dev libjxl-dev libexif-dev libopenexr-dev libopenjp2-7-dev libraw-dev libcairo2-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev xvfb xauth xdotool x11-apps x11-utils python3-gi gir1.2-gtk-3.0
               imagemagick fonts-dejavu-core desktop-file-utils appstream dpkg-dev file libglib2.0-dev openbox
               libheif-examples libjpeg-turbo-progs webp libopenjp2-tools libraw-bin netpbm)
# scripts/test's check of src/ with the project's .clang-tidy.
LINT_PACKAGES=(clang-tidy)
BENCH_PACKAGES=(libbenchmark-dev libopencv-dev)
# scripts/coverage's report of what the tests run.
COVERAGE_PACKAGES=(gcovr)
# libFuzzer comes with clang's runtime libraries.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
