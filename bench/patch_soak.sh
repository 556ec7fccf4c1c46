#!/bin/sh
# patch_soak: kills a real run of a self-contained console patcher with
# SIGKILL (its whole process group, as a power cut or a task manager would)
# at spread moments of a 100 -> 101 run on an installation of a few hundred
# MiB, starts it once more, and counts the outcomes. Not a test: a figure.
#
#   bench/patch_soak.sh [BIN_DIR] [KILLS] [BIG_FILES]
#
# BIN_DIR is the build's bin folder (default build/bin), KILLS the number of
# killed runs (default 30), BIG_FILES the number of 48 MiB files added to
# the sample builds (default 6, about 300 MiB; half of them change in 101).
# After each second run the installation must equal the one an uninterrupted
# run leaves, byte for byte, with no ".pbk", no journal, exit code 0 and
# "Patching completed." last. Outcomes:
#   at-target      the second run ended at build 101 as it should (or found
#                  it there already: "not applicable", exit code 2)
#   WRONG          the second run reported success on any other tree
#   second-failed  the second run failed (exit code not 0)
# plus what the second run's first line said about the killed one.
set -eu
BIN=$(cd "${1:-build/bin}" && pwd)
KILLS=${2:-30}
BIG=${3:-6}
KIT=$BIN/omvel-patchkit
W=$(mktemp -d "${TMPDIR:-/tmp}/patch-soak.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$W"' EXIT
cd "$W"

$KIT sample b100 --build 100 >/dev/null
$KIT sample b101 --build 101 >/dev/null
i=1
while [ "$i" -le "$BIG" ]; do
  head -c $((48 << 20)) /dev/urandom >b100/assets/big$i.dat
  cp b100/assets/big$i.dat b101/assets/big$i.dat
  if [ $((i % 2)) -eq 0 ]; then  # a patched file: 4 MiB rewritten in the middle
    head -c $((4 << 20)) /dev/urandom |
      dd of=b101/assets/big$i.dat bs=1M seek=20 conv=notrunc status=none
  fi
  i=$((i + 1))
done
head -c $((32 << 20)) /dev/urandom >b101/assets/added.dat
# Each build's asset database lists its assets, big files included, as the
# product's utility writes it.
for b in b100 b101; do
  KESTROUTIL_STEP_MS=0 $b/bin/KestroUtil.exe repairdatabase patcher --fast >/dev/null
done
$KIT make b100 b101 a1.zip >/dev/null
m100=$($KIT md5 b100/bin/Launcher.exe | cut -d' ' -f1)
$KIT package create "$BIN/omvel-patcher-cli" patcher -r 100 101 'bin\Launcher.exe' "$m100" \
  a1.zip >/dev/null

export OMVEL_REGISTRY="$W/registry.reg" TEMP="$W/temp" KESTROUTIL_STEP_MS=0
fresh() {
  rm -rf inst "$OMVEL_REGISTRY" temp
  mkdir temp
  $KIT sample inst --build 100 --register >/dev/null
  cp b100/assets/big*.dat inst/assets/
  cp b100/assets.tdx inst/assets.tdx
}
tree_sum() { (cd inst && find . -type f -print0 | sort -z | xargs -0 md5sum | md5sum); }

fresh
start=$(date +%s%N)
./patcher --yes >clean.out 2>&1
clean_ns=$(($(date +%s%N) - start))
expected=$(tree_sum)
echo "uninterrupted run: $((clean_ns / 1000000)) ms, $(du -sm inst | cut -f1) MiB installed"

at_target=0 wrong=0 second_failed=0
k=1
while [ "$k" -le "$KILLS" ]; do
  fresh
  delay_ns=$((clean_ns * k / (KILLS + 1)))
  setsid ./patcher --yes >first.out 2>&1 &
  pid=$!
  sleep "$(printf '%d.%09d' $((delay_ns / 1000000000)) $((delay_ns % 1000000000)))"
  /bin/kill -s KILL -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  code=0
  ./patcher --yes >second.out 2>&1 || code=$?
  said=$(head -n 1 second.out)
  # Killed after its patch was in place, the run has nothing left to patch
  # and says so (exit code 2), as for any installation at the last build.
  if [ "$code" -eq 2 ] && grep -q 'not applicable' second.out; then
    code=0
    echo "Patching completed." >>second.out
  fi
  if [ "$code" -ne 0 ]; then
    second_failed=$((second_failed + 1))
    cp second.out "fail$k.out"
    echo "kill $k: the second run failed ($code): $(tail -n 2 second.out | tr '\n' ' ')"
  elif [ "$(tree_sum)" = "$expected" ] && ! find inst -name '*.pbk' -o -name 'OmvelPatch.*' |
    grep -q . && [ "$(tail -n 1 second.out)" = "Patching completed." ]; then
    at_target=$((at_target + 1))
  else
    wrong=$((wrong + 1))
    echo "kill $k: WRONG tree after a successful second run"
  fi
  echo "$said" >>said.txt
  k=$((k + 1))
done
echo "killed runs: $KILLS"
echo "  at-target: $at_target  WRONG: $wrong  second-failed: $second_failed"
echo "what the second run said first:"
sort said.txt | uniq -c | sed 's/^/  /'
