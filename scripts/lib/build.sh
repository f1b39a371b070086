# shellcheck shell=bash
# Sourced by the scripts: the one configuration of each build directory, so that scripts/test,
# scripts/demo, scripts/bench and scripts/check-build share a build instead of reconfiguring it.
#   nk_configure release    the Release build that ships, with tests and benchmarks: build/
#   nk_configure sanitize   the same sources under AddressSanitizer and UBSan: build-sanitize/
#   nk_configure syntax     the Release configuration, never built, for the libc++ syntax pass:
#                           build-syntax/, so that the pass can run while build/ is being built
# Prints the build directory. Warnings are errors: the compiler here is ours.

nk_configure() {
  local root build
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  local options=(-G Ninja -DNK_WERROR=ON -DNK_BUILD_TESTS=ON)
  case "$1" in
    release | syntax)
      build="$root/build"
      [[ "$1" == syntax ]] && build="$root/build-syntax"
      options+=(-DCMAKE_BUILD_TYPE=Release -DNK_BUILD_BENCH=ON)
      ;;
    sanitize)
      build="$root/build-sanitize"
      # -O1 is the level the sanitizers are made for: their checks see what -O2 would fold away,
      # and it compiles faster. -g gives the reports file and line.
      options+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g"
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g" -DNK_SANITIZE=ON -DNK_BUILD_BENCH=OFF)
      ;;
    *)
      echo "nk_configure: release, sanitize or syntax, not '$1'" >&2
      return 2
      ;;
  esac
  cmake -S "$root" -B "$build" "${options[@]}" >/dev/null
  echo "$build"
}
