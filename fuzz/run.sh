#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 (AddressSanitizer, UBSan) in
# build/fuzz and runs each for a while on its corpus, two at a time.
#   fuzz/run.sh SECONDS [TARGET...]      (default: every fuzz/fuzz_*.cpp)
# A target starts from its seeds (written by the target itself) and the
# inputs in fuzz/regressions/<target>/ when that exists; new inputs collect in
# build/fuzz/corpus/<target>. Any crash, leak, input taking over 10 s or run
# above 2 GB fails the script; the input is kept in build/fuzz/crashes/.
# CMAKE and NINJA name the tools (default: the ones on PATH); FUZZ_SEED fixes
# the mutation sequence (the smoke run of `make test` does, so that a slower
# machine explores a prefix of what a faster one already explored).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
out=build/fuzz
cmake=${CMAKE:-cmake}
ninja=${NINJA:-$(command -v ninja)}

"$cmake" -S . -B "$out" -G Ninja -DCMAKE_MAKE_PROGRAM="$ninja" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DTESSIK_FUZZ=ON \
  -DTESSIK_BUILD_PYTHON=OFF -DTESSIK_BUILD_TESTS=OFF >"$out.configure.log" 2>&1 ||
  { cat "$out.configure.log"; exit 1; }
"$cmake" --build "$out" --target tessik_fuzzers

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

mkdir -p "$out/crashes" "$out/logs"
run_one() {
  local t=$1 bin="$out/fuzz/$1" corpus="$out/corpus/$1"
  mkdir -p "$corpus"
  "$bin" -tessik_write_seeds="$corpus"
  if [ -z "$(ls -A "$corpus")" ]; then
    echo "fuzz: $t wrote no seeds" >"$out/logs/$t.log"
    return 1
  fi
  local dirs=("$corpus")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  local dict=()
  [ -e "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  local seed=()
  [ -n "${FUZZ_SEED:-}" ] && seed=(-seed="$FUZZ_SEED")
  "$bin" "${dict[@]}" "${seed[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$out/crashes/$t-" "${dirs[@]}" >"$out/logs/$t.log" 2>&1
}

failed=()
pids=()
names=()
finish() {  # waits for the job at index $1
  if wait "${pids[$1]}"; then
    echo "fuzz: ${names[$1]}: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
      "$out/logs/${names[$1]}.log" | grep -o '[0-9]*$') runs, no failure"
  else
    failed+=("${names[$1]}")
    echo "fuzz: ${names[$1]} FAILED; the end of $out/logs/${names[$1]}.log:"
    tail -n 40 "$out/logs/${names[$1]}.log"
  fi
}
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  names+=("$t")
  # Two at a time: wait for the older of the two running jobs.
  if [ ${#pids[@]} -ge 2 ] && [ $(( ${#pids[@]} % 2 )) -eq 0 ]; then
    finish $(( ${#pids[@]} - 2 ))
    finish $(( ${#pids[@]} - 1 ))
  fi
done
if [ $(( ${#pids[@]} % 2 )) -eq 1 ]; then finish $(( ${#pids[@]} - 1 )); fi

echo "fuzz: $(( ${#targets[@]} - ${#failed[@]} )) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
