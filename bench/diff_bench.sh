#!/bin/bash
# Diff benchmark on real executables: patch size, make time, apply time and
# peak memory of the suffix diff (delta/, through the tools `make` uses)
# against xdelta3 -9, zstd --patch-from -19 --long and bsdiff, side by side.
#
#   bench/diff_bench.sh BUILD_DIR [WORK_DIR]
#
# Pairs of old/new files:
#  - two builds of omvel-patchkit: BUILD_DIR's, and one of an older commit
#    (OMVEL_BENCH_OLD_COMMIT, default HEAD~20) built in WORK_DIR from a
#    `git worktree` (kept for the next run; nothing lands in the repository);
#  - the shared libraries of two versions of a Debian package
#    (OMVEL_BENCH_PACKAGE, default libssl3, with OMVEL_BENCH_LIBRARY a glob of
#    the files to compare), fetched with `apt-get download`; the two newest
#    versions apt-cache knows are taken unless OMVEL_BENCH_VERSIONS="old new".
#  - random data (a game asset that is already compressed), to check that
#    `make`, which keeps the smaller of its two forms, is never larger than
#    VCDIFF by more than 1 %.
# bsdiff and zstd are installed from Debian for the comparison when missing.
# Timings are wall clock on a shared machine: the load is printed with them.
set -euo pipefail

build_dir=$(realpath "${1:?usage: diff_bench.sh BUILD_DIR [WORK_DIR]}")
work=${2:-/tmp/omvel-diff-bench}
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
old_commit=${OMVEL_BENCH_OLD_COMMIT:-HEAD~20}
package=${OMVEL_BENCH_PACKAGE:-libssl3}
library_glob=${OMVEL_BENCH_LIBRARY:-'*.so*'}
bin=$build_dir/bin
mkdir -p "$work"

need() { command -v "$1" >/dev/null || apt-get install -y "$2" >/dev/null; }
need bsdiff bsdiff
need zstd zstd
need xdelta3 xdelta3
[ -x "$bin/omvel-suffix-diff" ] || { echo "build first: $bin/omvel-suffix-diff" >&2; exit 1; }

# --- pairs --------------------------------------------------------------------
pairs=()

old_src=$work/old-src
old_build=$work/old-build
if [ ! -x "$old_build/bin/omvel-patchkit" ]; then
  commit=$(git -C "$repo" rev-parse "$old_commit")
  [ -d "$old_src" ] || git -C "$repo" worktree add --detach "$old_src" "$commit" >/dev/null
  cmake -S "$old_src" -B "$old_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
  cmake --build "$old_build" -j2 --target omvel-patchkit >/dev/null
fi
pairs+=("omvel-patchkit|$old_build/bin/omvel-patchkit|$bin/omvel-patchkit")

if [ -n "${OMVEL_BENCH_VERSIONS:-}" ]; then
  read -r v_old v_new <<<"$OMVEL_BENCH_VERSIONS"
else
  mapfile -t versions < <(apt-cache madison "$package" | awk -F'|' '{gsub(/ /,"",$2); print $2}' |
                          sort -u -V | tail -2)
  v_old=${versions[0]}; v_new=${versions[1]:-}
fi
if [ -n "$v_new" ] && [ "$v_old" != "$v_new" ]; then
  for v in "$v_old" "$v_new"; do
    dir=$work/pkg-$package-$v
    if [ ! -d "$dir" ]; then
      (cd "$work" && apt-get download "$package=$v" >/dev/null)
      deb=$(ls "$work"/"${package}"_*.deb | grep -F "$(echo "$v" | sed 's/:/%3a/')" | head -1)
      dpkg-deb -x "$deb" "$dir"
      rm -f "$deb"
    fi
  done
  while IFS= read -r lib; do
    rel=${lib#"$work/pkg-$package-$v_old/"}
    [ -f "$work/pkg-$package-$v_new/$rel" ] &&
      pairs+=("$(basename "$rel") ($v_old -> $v_new)|$lib|$work/pkg-$package-$v_new/$rel")
  done < <(find "$work/pkg-$package-$v_old" -type f -name "$library_glob" -size +100k | sort)
else
  echo "apt-cache knows one version of $package only: no library pair" >&2
fi

if [ ! -f "$work/random.new" ]; then
  head -c 20000000 /dev/urandom >"$work/random.old"
  { head -c 3000000 "$work/random.old"; head -c 500000 /dev/urandom;
    tail -c +3000001 "$work/random.old"; } >"$work/random.new"
fi
pairs+=("random data|$work/random.old|$work/random.new")

# --- measuring ----------------------------------------------------------------
# run OUT_VAR_PREFIX COMMAND...: wall seconds and peak resident MiB of one run
# (the largest process of the command).
measure() {
  local t0 t1 log=$work/time.log
  t0=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$log" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  t1=$(date +%s.%N)
  m_seconds=$(echo "$t1 - $t0" | bc)
  m_mib=$(echo "scale=1; $(tail -1 "$log") / 1024" | bc)
}
[ -x /usr/bin/time ] || apt-get install -y time >/dev/null

echo "load before: $(uptime | sed 's/.*load average: //') on $(nproc) cores"
printf '%-44s %-14s %12s %9s %9s %9s %9s %4s\n' pair tool "patch bytes" "make s" "make MiB" \
  "apply s" "apply MiB" ok
for pair in "${pairs[@]}"; do
  IFS='|' read -r name old new <<<"$pair"
  old_mib=$(echo "scale=2; $(stat -c %s "$old") / 1048576" | bc)
  new_mib=$(echo "scale=2; $(stat -c %s "$new") / 1048576" | bc)
  echo "--- $name: old $(stat -c %s "$old") bytes, new $(stat -c %s "$new") bytes"
  d=$work/d; rm -rf "$d"; mkdir -p "$d"
  declare -A size=()
  for tool in suffix-diff xdelta3-9 zstd-19-long bsdiff; do
    case $tool in
      suffix-diff)
        measure "$bin/omvel-suffix-diff" make "$old" "$new" "$d/p"; ms=$m_seconds; mm=$m_mib
        measure "$bin/jpatchl-w32.exe" "$old" "$d/p" "$d/out" ;;
      xdelta3-9)
        measure xdelta3 -e -9 -f -S none -B $(( $(stat -c %s "$old") > 67108864 ? $(stat -c %s "$old") : 67108864 )) \
          -s "$old" "$new" "$d/p"; ms=$m_seconds; mm=$m_mib
        measure xdelta3 -d -f -s "$old" "$d/p" "$d/out" ;;
      zstd-19-long)
        measure zstd -q -f -19 --long=27 --patch-from="$old" "$new" -o "$d/p"; ms=$m_seconds; mm=$m_mib
        measure zstd -q -d -f --long=27 --patch-from="$old" "$d/p" -o "$d/out" ;;
      bsdiff)
        measure bsdiff "$old" "$new" "$d/p"; ms=$m_seconds; mm=$m_mib
        measure bspatch "$old" "$d/out" "$d/p" ;;
    esac
    as=$m_seconds; am=$m_mib
    ok=$(cmp -s "$d/out" "$new" && echo yes || echo NO)
    size[$tool]=$(stat -c %s "$d/p")
    printf '%-44s %-14s %12d %9.2f %9.1f %9.2f %9.1f %4s\n' "${name:0:44}" "$tool" "${size[$tool]}" \
      "$ms" "$mm" "$as" "$am" "$ok"
    eval "make_s_${tool//-/_}=$ms; make_m_${tool//-/_}=$mm; apply_s_${tool//-/_}=$as; apply_m_${tool//-/_}=$am"
    rm -f "$d/p" "$d/out"
  done
  # What `make` keeps: the smaller of the suffix diff and its VCDIFF form.
  measure xdelta3 -e -f -S none -B $(( $(stat -c %s "$old") > 67108864 ? $(stat -c %s "$old") : 67108864 )) \
    -s "$old" "$new" "$d/v"
  vcdiff=$(stat -c %s "$d/v"); kept=$(( size[suffix-diff] < vcdiff ? size[suffix-diff] : vcdiff ))
  echo "ratios: suffix/bsdiff $(echo "scale=3; ${size[suffix-diff]} / ${size[bsdiff]}" | bc)," \
    "suffix/xdelta3-9 $(echo "scale=3; ${size[suffix-diff]} / ${size[xdelta3-9]}" | bc)," \
    "make kept/VCDIFF(make's) $(echo "scale=4; $kept / $vcdiff" | bc)," \
    "bsdiff make time/suffix make time $(echo "scale=2; $make_s_bsdiff / $make_s_suffix_diff" | bc)," \
    "suffix make MiB/old MiB $(echo "scale=2; $make_m_suffix_diff / $old_mib" | bc) (old ${old_mib} MiB)," \
    "apply s suffix/xdelta3 $(echo "scale=2; $apply_s_suffix_diff / $apply_s_xdelta3_9" | bc)," \
    "apply MiB suffix $apply_m_suffix_diff vs old+new $(echo "$old_mib + $new_mib" | bc)"
done
echo "load after: $(uptime | sed 's/.*load average: //')"
