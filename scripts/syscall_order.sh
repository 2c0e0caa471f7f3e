#!/usr/bin/env bash
# The engine's writes and flushes, file by file, in their order: for a
# change to the page manager that must leave what reaches the disk, and
# when, as it was. Runs zid_bench's measured children (fast and durable
# commits, a small N) and a few power-loss workloads under strace, and
# reduces each trace to the order of writes, flushes, cuts, renames and
# removes per file (names, not descriptors; offsets and lengths kept) and
# a count per call, as `strace -c` counts them. Run it before and after,
# then compare the two folders with `diff -r` (the .shape files must be
# the same; the .order files, but for the log's lengths, see below).
#
#   scripts/syscall_order.sh OUT [BUILD]     (BUILD defaults to build)
#
# Environment: ZID_SYSCALL_N (bench records, default 300),
# ZID_SYSCALL_DURABLE_N (durable rows, default 60), ZID_SYSCALL_POWER_TESTS
# (the power-loss tests, a gtest filter), ZID_SYSCALL_STATES (states drawn
# per power-loss workload, default 12).
set -euo pipefail

out=${1:?usage: syscall_order.sh OUT [BUILD]}
build=${2:-build}
bin=$(cd "$build/bin" && pwd)
n=${ZID_SYSCALL_N:-300}
durableN=${ZID_SYSCALL_DURABLE_N:-60}
states=${ZID_SYSCALL_STATES:-12}
powerTests=${ZID_SYSCALL_POWER_TESTS:-'PowerLossWorkloadTest.DurableCommits:PowerLossWorkloadTest.FastCommitsAcrossACheckpoint:PowerLossWorkloadTest.ABigTransaction:PowerLossWorkloadTest.MultiUserCommitsAcrossACheckpoint:PowerLossWorkloadTest.EncryptedBigTransaction:PowerLossWorkloadTest.EncryptedFastCommitsAcrossACheckpoint'}
calls=write,pwrite64,writev,pwritev,pwritev2,fsync,fdatasync,ftruncate,rename,renameat,renameat2,unlink,unlinkat

mkdir -p "$out"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/syscall-order.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Traces one run: one raw file per process (-ff), descriptors shown as
# their paths (-y), no buffer contents.
trace() {
  local name=$1
  shift
  mkdir -p "$scratch/$name"
  strace -ff -y -qq -s 0 -e trace="$calls" -o "$scratch/$name/t" "$@" >/dev/null 2>"$scratch/$name.stderr" || {
    echo "$name failed:" >&2
    tail -20 "$scratch/$name.stderr" >&2
    return 1
  }
  reduce "$scratch/$name" >"$out/$name.order"
  # The log's records store changed bytes, and a new file's identity is
  # random: a record's length may differ by a byte or two from run to run.
  # The shape masks the lengths and offsets of the log's writes.
  awk '/^-- /{inlog=($2 ~ /-log$/)} inlog && /^   (pwrite64|write)/{print "   " $1 " *"; next} {print}' \
    "$out/$name.order" >"$out/$name.shape"
}

# Reduces one run's traces: per process (numbered by pid order), per file,
# the calls in order; then the counts per call.
reduce() {
  python3 - "$1" <<'EOF'
import collections, os, re, sys

folder = sys.argv[1]
# mkdtemp's and the engine's random name parts, so that two runs compare.
random_part = re.compile(r'([.-])[A-Za-z0-9]{6}(?=/|$)')
line_re = re.compile(r'^(\w+)\((.*)\)\s+=\s+(-?\d+)')
fd_re = re.compile(r'^\d+<([^>]*)>')
quoted = re.compile(r'"([^"]*)"')

def keep(path):
    return path.startswith('/') and not path.startswith(('/dev/pts', '/dev/null', '/proc', '/dev/tty'))

def norm(path):
    return random_part.sub(r'\1RUN', path)

counts = collections.Counter()
processes = sorted((f for f in os.listdir(folder) if f.startswith('t.')), key=lambda f: int(f.split('.')[1]))
for number, name in enumerate(processes, 1):
    per_file = collections.OrderedDict()
    with open(os.path.join(folder, name), errors='replace') as trace:
        for raw in trace:
            m = line_re.match(raw.strip())
            if not m:
                continue
            call, args, result = m.group(1), m.group(2), int(m.group(3))
            if call in ('rename', 'renameat', 'renameat2', 'unlink', 'unlinkat'):
                paths = [norm(p) for p in quoted.findall(args) if keep(p)]
                if not paths:
                    continue
                entry = (paths[0], call + (' -> ' + paths[1] if len(paths) > 1 else ''))
            else:
                f = fd_re.match(args)
                if not f or not keep(f.group(1)):
                    continue
                path = norm(f.group(1))
                rest = [a.strip() for a in args[f.end():].split(',')]
                if call == 'pwrite64':
                    what = 'pwrite64 %s @%s' % (rest[-2], rest[-1])
                elif call in ('pwritev', 'pwritev2'):
                    what = '%s %d @%s' % (call, result, rest[-1] if call == 'pwritev' else rest[-2])
                elif call == 'writev':
                    what = 'writev %d' % result
                elif call == 'write':
                    what = 'write %s' % rest[-1]
                elif call == 'ftruncate':
                    what = 'ftruncate %s' % rest[-1]
                else:
                    what = call
                entry = (path, what)
            if result < 0:
                entry = (entry[0], entry[1] + ' = %d' % result)
            per_file.setdefault(entry[0], []).append(entry[1])
            counts[call] += 1
    if not per_file:
        continue
    print('== process %d' % number)
    for path, ops in per_file.items():
        print('-- %s (%d)' % (path, len(ops)))
        for op in ops:
            print('   ' + op)
print('== counts')
for call, count in sorted(counts.items()):
    print('%-10s %d' % (call, count))
EOF
}

bench=$scratch/bench
mkdir -p "$bench"
trace zid_bench "$bin/zid_bench" --n "$n" --durable-n "$durableN" --dir "$bench"
export ZID_POWER_LOSS_STATES=$states
trace power_loss "$bin/power_loss_tests" --gtest_filter="$powerTests"
for f in "$out"/*.order; do
  printf '%s: %s\n' "$(basename "$f")" "$(sed -n '/^== counts/,$p' "$f" | tail -n +2 | tr -s ' ' | paste -sd, -)"
done
