#!/usr/bin/env bash
# Builds fuzz_gds with clang (libFuzzer, ASan, UBSan) and runs it for a while.
#   fuzz/run_gds_fuzz.sh [SECONDS]      (default 60; needs clang and libre2-dev)
# Build products and the growing corpus stay in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build/fuzz
mkdir -p "$out/corpus" "$out/crashes"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Isrc -Itests/support)
sources=(src/core/error.cpp src/core/file_io.cpp src/core/gds/library.cpp
         src/core/gds/gds_data.cpp src/core/gds/metadata.cpp)
clang++ "${flags[@]}" fuzz/fuzz_gds.cpp "${sources[@]}" $(pkg-config --libs re2) -o "$out/fuzz_gds"
clang++ -std=c++20 -O1 -Isrc -Itests/support fuzz/gds_seed_corpus.cpp tests/support/gds_writer.cpp \
  src/core/error.cpp src/core/file_io.cpp -o "$out/gds_seed_corpus"
"$out/gds_seed_corpus" "$out/corpus"
"$out/fuzz_gds" -dict=fuzz/gds.dict -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
  -artifact_prefix="$out/crashes/" "$out/corpus"
