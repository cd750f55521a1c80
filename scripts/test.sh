#!/usr/bin/env bash
# Installs what is missing, builds the project twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer), builds the tests of the
# concurrent modules a third time with ThreadSanitizer, and runs every test of
# the three builds in one ctest run, whose summary is the last thing printed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Phase timings, printed before the test summary so a slow phase shows.
phase_names=()
phase_secs=()
phase_start=$SECONDS
phase_name=""
phase() {
  if [ -n "$phase_name" ]; then
    phase_names+=("$phase_name")
    phase_secs+=($((SECONDS - phase_start)))
  fi
  phase_name="$1"
  phase_start=$SECONDS
  # The disk left before each phase, so a run that fills the disk shows where.
  [ -n "$1" ] && echo "== $1 ($(df -h . | awk 'NR == 2 { print $4 }') free)" >&2
  return 0
}

# In CI the clone is built once and thrown away: a build's object files and
# static libraries are only the link's inputs (ccache keeps its own copies),
# so once a build is linked they are removed. This keeps the three builds
# side by side within a few gigabytes less disk; a developer's own run keeps
# them for the next incremental build.
drop_link_inputs() {
  [ "${CI:-}" = true ] || return 0
  find "$1" -type f \( -name '*.o' -o -name '*.a' \) -delete
}
print_phases() {
  local i
  for i in "${!phase_names[@]}"; do
    printf 'phase %-40s %5d s\n' "${phase_names[$i]}" "${phase_secs[$i]}"
  done
  printf 'phase %-40s %5d s\n' "total" "$SECONDS"
  # Disk use of the three builds and what is left, so a fuller disk shows.
  du -sh build build-asan build-tsan 2>/dev/null | sed 's/^/disk /' || true
  df -h . | awk 'NR == 2 { print "disk free " $4 " of " $2 }' || true
}

phase "install"
bash scripts/install-deps.sh

jobs=$(nproc)
phase "configure"
# Line tables only (-g1): enough for sanitizer reports and backtraces, and
# the three builds' objects stay a fraction of full debug information, which
# keeps compile, link and disk use down on a fresh machine.
g1_release=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
g1_debug=(-DCMAKE_C_FLAGS_DEBUG="-g1" -DCMAKE_CXX_FLAGS_DEBUG="-g1")
# A compiler warning fails the build (DAXO_WERROR): the three builds stay
# warning-free, each with its own optimisation and instrumentation.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAXO_WERROR=ON "${g1_release[@]}" >/dev/null
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDAXO_SANITIZE=ON -DDAXO_BUILD_BENCH=OFF -DDAXO_WERROR=ON "${g1_debug[@]}" >/dev/null
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDAXO_TSAN=ON -DDAXO_BUILD_BENCH=OFF -DDAXO_WERROR=ON "${g1_debug[@]}" >/dev/null
phase "build (plain)"
ninja -C build -j"$jobs"
drop_link_inputs build
phase "build (sanitizers)"
ninja -C build-asan -j"$jobs"
drop_link_inputs build-asan
phase "build (thread sanitizer, concurrent modules)"
# Only the listed test programs (and what they link) are built.
ninja -C build-tsan -j"$jobs" tsan_tests
drop_link_inputs build-tsan

# One ctest tree over both builds.
mkdir -p build-tests
cat > build-tests/CTestTestfile.cmake <<CTEST
subdirs("$root/build")
subdirs("$root/build-asan")
subdirs("$root/build-tsan")
CTEST

# The test environment: private runtime folder, no shader cache, no session
# bus, no proxies (only loopback is ever reached), the software Vulkan driver.
export XDG_RUNTIME_DIR
XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
export MESA_SHADER_CACHE_DISABLE=true
export DBUS_SESSION_BUS_ADDRESS=disabled:
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY ftp_proxy FTP_PROXY
export no_proxy=127.0.0.1,localhost,::1 NO_PROXY=127.0.0.1,localhost,::1
if [ -f /usr/share/vulkan/icd.d/lvp_icd.x86_64.json ]; then
  export VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

cleanup() {
  # A desktop service started by a test may leave a FUSE mount here.
  fusermount -uz "$XDG_RUNTIME_DIR/doc" 2>/dev/null || true
  rm -rf "$XDG_RUNTIME_DIR" 2>/dev/null || true
}
trap cleanup EXIT

# Tests labelled "display" need an X server: the run goes through
# scripts/with-xvfb.sh, whose private Xvfb chooses a free display itself, so
# suites side by side never share a server (or its clipboard).
runner=()
if ctest --test-dir build-tests -N -L display 2>/dev/null | grep -q "Total Tests: [1-9]"; then
  runner=(bash "$root/scripts/with-xvfb.sh")
fi

phase "test"
# ctest's own summary stays the last thing printed: the phase times go
# before a repeat of its closing lines.
ctest_log="$XDG_RUNTIME_DIR/ctest.log"
set +e
"${runner[@]}" ctest --test-dir build-tests --output-on-failure -j"$jobs" 2>&1 | tee "$ctest_log"
status=${PIPESTATUS[0]}
set -e
phase ""
print_phases
grep -E '^[0-9]+% tests passed|^Total Test time' "$ctest_log" || true
exit "$status"
