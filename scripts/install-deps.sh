#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build ccache mold pkg-config clang-format git ca-certificates
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth
  # the alarm test plays through the system player without a sound card
  alsa-utils
  # async runtime, HTTP, WebSocket, TLS
  libboost-dev libboost-system-dev libcurl4-openssl-dev libssl-dev openssl
  # JSON and the loopback stand-in of the services
  nlohmann-json3-dev libcpp-httplib-dev
  # window shell and GPU drivers used by later modules and the display tests
  libsdl2-dev mesa-vulkan-drivers libvulkan-dev libegl-dev libgles-dev libgl1-mesa-dri
  # Khronos validation layer, switched on for the Vulkan tests (DAXO_GPU_VALIDATION)
  vulkan-validationlayers
  # shader programs compiled at build time (GLSL -> SPIR-V -> GLSL ES)
  glslang-tools spirv-cross
  # GPU golden images (PNG) and the X11 presentation test
  libpng-dev libx11-dev libxrandr-dev
  # text: shaping, outlines, scripts and line breaks, SVG glyphs
  libharfbuzz-dev libharfbuzz-bin libfreetype-dev libicu-dev librsvg2-dev libcairo2-dev
  # Lottie animations (the frame cache renders them with rlottie)
  librlottie-dev
  # preparing the embedded fonts (scripts/fetch-fonts.sh)
  woff2 python3-fonttools
  # the connected-calendar cache; the sqlite3 program builds and checks files in the tests
  libsqlite3-dev sqlite3
  # telephone picker: libphonenumber is the test-only oracle of the calling-code table
  libphonenumber-dev
  # clipboard: X11 connection of the clipboard service; xclip reads it back in the tests
  libxcb1-dev xclip
  # links open with the desktop's opener program
  xdg-utils
  # Wayland presentation tests: a headless compositor and the xdg-shell protocol
  weston wayland-protocols libwayland-dev
  # icons: rsvg-convert renders the reference images of the rasteriser tests
  # and checks the artwork (scripts/update-icons.sh)
  librsvg2-bin
  # time zones: the zone files read at run time; Python's zoneinfo is a test oracle
  # (zic, zdump and GNU date, the other oracles, come with libc-bin and coreutils)
  tzdata python3
  # recurrence rules: python3-dateutil is the test-only oracle of the recurrence
  # engine; libical is the comparison of its benchmark (the engine does not use it)
  python3-dateutil libical-dev
  # text boundaries: the Unicode break test files are the oracles of the text input
  unicode-data
  # window runtime scenarios: X11 input, a stacking window manager; headless
  # sway with screenshots and typed text for the Wayland scenarios
  xdotool openbox sway grim wtype
  # the signed-out start scenario keeps its screenshot with ImageMagick's import
  imagemagick
  # the desktop's real file-chooser portal (GTK dialogs) for the chooser test
  xdg-desktop-portal xdg-desktop-portal-gtk
  # the Wayland clipboard and an input method (IBus with Japanese) for the
  # clipboard and input-method scenarios
  wl-clipboard ibus ibus-anthy python3-gi gir1.2-ibus-1.0
  # translations: spell checking of the catalogue (one dictionary per translated language)
  hunspell hunspell-de-de hunspell-ru hunspell-fr hunspell-es hunspell-pt-br hunspell-it
  hunspell-nl hunspell-da hunspell-sv hunspell-no hunspell-hu hunspell-tr
  hunspell-cs hunspell-sk hunspell-pl hunspell-hr hunspell-bg
  hunspell-uk hunspell-el hunspell-hi hunspell-bn
  # Punjabi has no hunspell dictionary in Debian 12: aspell's list mode
  aspell aspell-pa
  # Finnish has no hunspell dictionary in Debian 12: voikko through its Python binding
  voikko-fi python3-libvoikko
  # image pipeline: decoders, colour management; the command-line tools are
  # test oracles and fixture makers (transicc, tificc, djpeg, cjpeg, pngcheck, cwebp)
  libjpeg62-turbo-dev libwebp-dev libgif-dev libtiff-dev liblcms2-dev
  liblcms2-utils libjpeg-turbo-progs pngcheck libtiff-tools webp
  # PDF export: expat reads the pages back, zlib compresses the streams; the
  # tests check every exported file with programs that did not write it
  # (qpdf's structure check, Poppler's renderer and font list, xmllint)
  libexpat1-dev zlib1g-dev qpdf poppler-utils libxml2-utils
  # file choosers: sd-bus talks to the desktop portal; the tests run a private
  # dbus-daemon with a stand-in portal
  libsystemd-dev dbus
)
# npm fetches the pinned font packages; the machine's Node.js may already
# bring it, otherwise Debian's packages do.
if ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq >/dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/tmp/tovra-cal-apt.log 2>&1 || { cat /tmp/tovra-cal-apt.log >&2; exit 1; }
fi

# The embedded fonts: fetched, checked against their pins and prepared once.
bash "$(dirname "$0")/fetch-fonts.sh"
