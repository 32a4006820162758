#!/usr/bin/env bash
# What committing a save as one set costs against committing its tables one by one: builds
# bench_save_commit of this working tree ("after") and of an older commit ("before", in a git
# worktree of its own), runs both on one generated database and prints time, bytes written and
# sync calls of the first save and of a second save, with the after/before ratios.
#
# Settings (environment):
#   BEFORE        commit of the "before" tree (default c3965d8)
#   AFTER         commit of the "after" tree (default: none, the working tree itself); with a
#                 commit the "after" tree is a worktree too (NEW_TREE), which keeps work in
#                 progress in the checkout out of the measurement and out of the build
#   SCALE         scale of the generated database (default 50, about 1.4 GB)
#   ROUNDS        runs of each program, alternating, medians reported (default 3)
#   WORK          where the worktree, build and data directories go (default: beside the repo)
#   DB            database directory (default $WORK/bench-data/kvt$SCALE); generated when it
#                 holds no tables, otherwise used as it is (only read)
#   OLD_TREE, NEW_TREE, BUILD_BEFORE, BUILD_AFTER
#                 (default $WORK/bench-old, bench-new, bench-before, bench-after); a build
#                 directory is configured once and must stay with its source tree
#   JOBS          build jobs (default 2)
# A worktree is made once with `git worktree add --detach` and gets the benchmark source and its
# registration copied in; nothing is committed, and the repository's own checkout is left alone.
set -euo pipefail

repo=$(git -C "$(dirname "${BASH_SOURCE[0]}")" rev-parse --show-toplevel)
BEFORE=${BEFORE:-c3965d8}
AFTER=${AFTER:-}
SCALE=${SCALE:-50}
ROUNDS=${ROUNDS:-3}
WORK=${WORK:-$(dirname "$repo")}
DB=${DB:-$WORK/bench-data/kvt$SCALE}
OLD_TREE=${OLD_TREE:-$WORK/bench-old}
NEW_TREE=${NEW_TREE:-$WORK/bench-new}
BUILD_BEFORE=${BUILD_BEFORE:-$WORK/bench-before}
BUILD_AFTER=${BUILD_AFTER:-$WORK/bench-after}
JOBS=${JOBS:-2}
RESULTS=$(dirname "$DB")/save-commit-results

say() { printf '== %s\n' "$*" >&2; }
die() { printf 'compare_save_commit: %s\n' "$*" >&2; exit 1; }

[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || die "ROUNDS must be a positive number"
command -v python3 >/dev/null || die "python3 is needed for the table"
registration=$(grep '^set(BENCH_DEPS_bench_save_commit ' "$repo/bench/deps.cmake") ||
  die "bench/deps.cmake does not register bench_save_commit"

# ---- the trees: a worktree per commit, with this benchmark copied in
tree_at() {  # commit, worktree directory
  local rev old_rev
  rev=$(git -C "$repo" rev-parse --verify --quiet "$1^{commit}") || die "no commit $1"
  if [[ -e $2 ]]; then
    old_rev=$(git -C "$2" rev-parse HEAD 2>/dev/null) || die "$2 is not a git worktree"
    [[ $old_rev == "$rev" ]] ||
      die "$2 is at $old_rev, not $1; remove it (git worktree remove) or name another directory"
  else
    say "worktree of $1 at $2"
    git -C "$repo" worktree add --detach "$2" "$rev" >&2
  fi
  cp "$repo/bench/bench_save_commit.cc" "$2/bench/bench_save_commit.cc"
  grep -qF "$registration" "$2/bench/deps.cmake" ||
    printf '%s\n' "$registration" >>"$2/bench/deps.cmake"
}
tree_at "$BEFORE" "$OLD_TREE"
if [[ -n $AFTER ]]; then
  tree_at "$AFTER" "$NEW_TREE"
  after_src=$NEW_TREE
  after_desc="$AFTER ($(git -C "$repo" rev-parse --short "$AFTER^{commit}"))"
else
  after_src=$repo
  after_desc="working tree of $repo at $(git -C "$repo" rev-parse --short HEAD)"
  if [[ -n $(git -C "$repo" status --porcelain -- src tools) ]]; then
    after_desc+=" with changes"
  fi
fi

# ---- builds
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
build() {  # source dir, build dir
  if [[ -f $2/CMakeCache.txt ]]; then
    grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$1" "$2/CMakeCache.txt" ||
      die "$2 is the build directory of another source tree; remove it or name another"
  else
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVROS_WERROR=ON \
      -DTAVROS_TEST_HOOKS=OFF -DTAVROS_BUILD_TESTS=OFF -DTAVROS_CORE_ONLY=ON "${launcher[@]}" >&2
  fi
  cmake --build "$2" --target bench_save_commit -j"$JOBS" >&2
}
say "building before ($BEFORE)"
build "$OLD_TREE" "$BUILD_BEFORE"
say "building after ($after_desc)"
build "$after_src" "$BUILD_AFTER"

# ---- runs: alternating, so that load from elsewhere on the machine falls on both alike
mkdir -p "$RESULTS"
rm -f "$RESULTS"/*.json
run() {  # build dir, output file
  TAVROS_BENCH_DB=$DB TAVROS_BENCH_SCALE=$SCALE "$1/bench/bench_save_commit" \
    --benchmark_out="$2" --benchmark_out_format=json >&2
}
for ((round = 1; round <= ROUNDS; ++round)); do
  # The first run generates the database when it is missing, outside the timed saves.
  say "round $round of $ROUNDS: after"
  run "$BUILD_AFTER" "$RESULTS/after-$round.json"
  say "round $round of $ROUNDS: before"
  run "$BUILD_BEFORE" "$RESULTS/before-$round.json"
done

python3 - "$RESULTS" "$ROUNDS" "$BEFORE" "$after_desc" "$DB" <<'EOF'
import json, statistics, sys

results, rounds, before_name, after_name, db = sys.argv[1], int(sys.argv[2]), *sys.argv[3:]

def load(tree):
    runs = {}
    for r in range(1, rounds + 1):
        for b in json.load(open(f"{results}/{tree}-{r}.json"))["benchmarks"]:
            if b.get("error_occurred"):
                sys.exit(f"{tree}, round {r}: {b['name']}: {b.get('error_message')}")
            runs.setdefault(b["name"].split("/")[0], []).append(b)
    return runs

before, after = load("before"), load("after")
metrics = [  # label, field, scale
    ("time per save (s)", "real_time", 1e-3),
    # CPU time of the process: what other work on the machine disturbs least.
    ("CPU time per save (s)", "cpu_time", 1e-3),
    ("write_bytes (MB)", "write_MB", 1),
    ("wchar (MB)", "wchar_MB", 1),
    ("fsync+fdatasync calls", "syncs", 1),
    ("time in fsync (s)", "sync_s", 1),
]
titles = {"BM_SaveFirst": "first save (empty update directory)",
          "BM_SaveAgain": "second save (update directory holds an earlier save)"}
first = after["BM_SaveFirst"][0]
print(f"database {db}: {first['db_MB']:.0f} MB; series {first['label']} "
      f"({first['series_rows']:.0f} rows in its own tables); update directory after a save "
      f"{first['update_MB']:.0f} MB")
print(f"before: {before_name}   after: {after_name}   medians of {rounds} run(s) x 2 saves")
for name, title in titles.items():
    print(f"\n{title}")
    print(f"  {'':24}{'before':>12}{'after':>12}{'after/before':>14}")
    for label, field, scale in metrics:
        b = statistics.median(x[field] for x in before[name]) * scale
        a = statistics.median(x[field] for x in after[name]) * scale
        ratio = f"{a / b:.3f}" if b else "-"
        print(f"  {label:24}{b:12.3f}{a:12.3f}{ratio:>14}")
    spread = lambda runs: (min(x["real_time"] for x in runs) / 1e3,
                           max(x["real_time"] for x in runs) / 1e3)
    print("  time range (s): before %.2f-%.2f, after %.2f-%.2f" % (*spread(before[name]),
                                                                 *spread(after[name])))
EOF
