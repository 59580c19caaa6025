#!/usr/bin/env bash
# The one entry point.
#   ./build.sh run    install what is missing, build Release, run the main job on the bundled sample
#   ./build.sh test [--with-corpus]
#                     install what is missing, build with AddressSanitizer + UBSan, run every test;
#                     --with-corpus first fetches the real documents the corpus tests read
#   ./build.sh clang-check  parse the engine's headers and the fuzz targets with clang (no build)
#   ./build.sh tsan   build with ThreadSanitizer and run the concurrency tests
#   ./build.sh fuzz   build the libFuzzer targets with clang and run each over its seeds
#   ./build.sh fuzz-run TARGET [SECONDS]  fuzz one target (default 600 s) from fuzz/seeds/TARGET,
#                     inputs up to 1 MiB, any input slower than FUZZ_TIMEOUT seconds (default 2)
#                     counted as a failure
#   ./build.sh bench  build Release and run the benchmarks
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config lld
  zlib1g-dev libbrotli-dev libturbojpeg0-dev libspng-dev libtiff-dev libopenjp2-7-dev
  libjbig2dec0-dev libstb-dev libagg-dev libfreetype-dev libharfbuzz-dev libfontconfig-dev
  liblcms2-dev libicu-dev libre2-dev libzip-dev libpugixml-dev libssl-dev libtbb-dev
  libfmt-dev uuid-dev libgtk-3-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-liberation2 fonts-urw-base35 fonts-dejavu-core fonts-dejavu-extra fonts-droid-fallback
  fonts-symbola
  poppler-data
  python3-fonttools python3-cairo python3-openpyxl python3-docx python3-reportlab
  qpdf poppler-utils mupdf-tools ghostscript img2pdf libtiff-tools libopenjp2-tools xvfb xdotool unzip catdoc cmark-gfm
  libnss3-tools openssl
  libxml2-utils libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  # Carlito has Calibri's widths: without it LibreOffice, the peer our office PDFs are held
  # against, sets Calibri sheets in a wider face and breaks their pages elsewhere
  fonts-crosextra-carlito
  # A machine that reads Korean has a Korean face; without one (Droid Sans Fallback claims
  # only Chinese and Japanese) LibreOffice draws the Hangul of our office files as boxes
  fonts-nanum
  # Thai and Devanagari faces: no other test font draws either script, so office text in them
  # would print as missing-glyph boxes here and in LibreOffice's PDFs alike
  fonts-tlwg-garuda-ttf
  fonts-lohit-deva
)
FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev)

install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# mammoth (npm) is the independent reader of the DOCX writer's headings; its test skips without it.
install_mammoth() {
  command -v mammoth >/dev/null && return 0
  command -v npm >/dev/null || return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo npm install -g --no-fund --no-audit mammoth@1.13.0 >/dev/null 2>&1 ||
    echo "mammoth: the npm install failed; its check will skip"
}

jobs() { nproc 2>/dev/null || echo 2; }

# The real documents the corpus tests read (they skip without them), fetched from Debian packages
# by the shared script into a cache folder that later runs reuse; the tests find it through
# KILN_SAMPLE_CORPUS. Without the script (a clone with no shared folder beside it) the tests skip.
fetch_corpus() {
  local script="$ROOT/../shared/bin/sample-corpus"
  local dir="${KILN_SAMPLE_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/korvel/sample-corpus}"
  if [ ! -f "$script" ]; then
    echo "sample corpus: $script not found; the real-document tests will skip"
    return 0
  fi
  echo "sample corpus: fetching into $dir"
  if ! bash "$script" "$dir"; then
    echo "sample corpus: the fetch failed; the real-document tests use what is there"
  fi
  export KILN_SAMPLE_CORPUS="$dir"
}

configure_and_build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$(jobs)"
}

# The compiler cache lives beside the corpus cache, outside the checkout, so a fresh clone on the
# same machine (a CI runner that keeps its cache folder) compiles only what changed; object paths
# are relative to the checkout, so any clone location shares it.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/korvel/ccache}"
export CCACHE_BASEDIR="$ROOT"
export CCACHE_COMPRESS=1
# Headers generated during the build are as young as the compilations that include them, which
# ccache would otherwise refuse to cache; no file uses __DATE__ or __TIME__.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}"

case "${1:-}" in
  run)
    install_packages "${PACKAGES[@]}"
    configure_and_build build/release -DCMAKE_BUILD_TYPE=Release -DKILN_TESTS=OFF -DKILN_BENCH=OFF
    ./build/release/kiln open tests/fixtures/sample.pdf
    ;;
  test)
    for arg in "${@:2}"; do
      case $arg in
        --with-corpus) fetch_corpus ;;
        *) echo "unknown option for test: $arg"; exit 2 ;;
      esac
    done
    install_packages "${PACKAGES[@]}"
    install_mammoth
    # Line tables (-g1) are all a sanitizer report needs; full debug information made every
    # object of the engine about a third slower to compile. -Og keeps the optimisations that
    # matter for running the tests and drops those that made a sanitized engine object cost
    # about one and a half times as long to compile as at -O1.
    configure_and_build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKILN_BENCH=OFF \
      -DKILN_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:handle_sigill=1}"
    export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    # The page-count check against qpdf is the longest test with the corpus (a minute in a
    # Release build): CI checks every eighth file rather than every fourth.
    if [ "${CI:-}" = true ]; then export KILN_CORPUS_STRIDE="${KILN_CORPUS_STRIDE:-8}"; fi
    ctest --test-dir build/asan --output-on-failure -j "$(jobs)" --timeout 600
    ;;
  tsan)
    install_packages "${PACKAGES[@]}"
    configure_and_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKILN_BENCH=OFF -DKILN_SANITIZE=thread
    # The filter's alternatives name parts of test names, as GoogleTest patterns.
    filter=${TSAN_FILTER:-Lane|Lock|Thread|Concurr|Poison|Cache|CallbackStreams|WakeWord|EngineLibrary}
    TSAN_OPTIONS="halt_on_error=1" ./build/tsan/kiln_tests --gtest_brief=1 \
      --gtest_filter="*${filter//|/*:*}*"
    ;;
  clang-check)
    # GCC builds everything else; this catches what only clang rejects (a member defined where
    # a type it needs is still incomplete, say) in seconds: every header of the engine in one
    # translation unit and every fuzz target, parsed and checked without generating code.
    # Layers run one way: the writer, the renderer and the document sit beneath the editor.
    upward=$(grep -rn '#include "editor/' src/writer src/rendering src/document || true)
    if [ -n "$upward" ]; then
      echo "clang-check: a lower layer includes the editor:"
      echo "$upward"
      exit 1
    fi
    install_packages "${PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
    cmake -S "$ROOT" -B build/clang-check -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKILN_TESTS=OFF \
      -DKILN_BENCH=OFF -DKILN_CLANG_CHECK=ON \
      -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
    cmake --build build/clang-check -j "$(jobs)" --target clang_check
    echo "clang-check: no errors"
    ;;
  fuzz)
    install_packages "${PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
    configure_and_build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKILN_FUZZ=ON -DKILN_TESTS=OFF \
      -DKILN_BENCH=OFF -DKILN_SANITIZE=address,undefined \
      -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
    # Fontconfig's process-long configuration is not a leak of ours (the render target reaches it).
    export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ROOT/tests/lsan.supp:print_suppressions=0}"
    # Every seed must run cleanly and within the time a fuzzing run allows one input.
    for seeds in fuzz/seeds/*/; do
      target=$(basename "$seeds")
      ./build/fuzz/"fuzz_$target" -runs=0 -timeout="${FUZZ_TIMEOUT:-2}" -max_len=1048576 "$seeds" 2>&1 | tail -1
    done
    ;;
  fuzz-run)
    target=${2:?"usage: ./build.sh fuzz-run TARGET [SECONDS]"}
    [ -x "build/fuzz/fuzz_$target" ] || { echo "build it first: ./build.sh fuzz"; exit 2; }
    mkdir -p "fuzz/corpus/$target" fuzz/artifacts # libFuzzer's working files, not tracked
    export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ROOT/tests/lsan.supp:print_suppressions=0}"
    # FUZZ_TIMEOUT: seconds one input may take (wall clock; raise it on a loaded machine).
    ./build/fuzz/"fuzz_$target" -max_len=1048576 -timeout="${FUZZ_TIMEOUT:-2}" -rss_limit_mb=4096 \
      -artifact_prefix="fuzz/artifacts/$target-" \
      -max_total_time="${3:-600}" -print_final_stats=1 "fuzz/corpus/$target" "fuzz/seeds/$target"
    ;;
  bench)
    install_packages "${PACKAGES[@]}"
    configure_and_build build/release -DCMAKE_BUILD_TYPE=Release -DKILN_TESTS=OFF
    for b in build/release/bench_*; do "$b"; done
    ;;
  *)
    sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
