#!/usr/bin/env bash
# Runs the benchmarks (`make bench`): the engine against SQLite (zid_bench),
# the engine's queue workloads plain and encrypted (zid_bench --encryption),
# BLOB values against SQLite's BLOB columns (blob_bench), the engine's SQL
# against SQLite's on the same queries (sql_bench), then the running
# station's intake (intake_bench) with one sender and with
# four at a time. The first argument is the build directory; BENCH_N changes
# the number of records (default 10000), BENCH_DURABLE_N the records of the
# rows with flushed commits (default 2000: at one to several milliseconds a
# flush, 10000 would make a full run take over twenty minutes), BENCH_REPEAT the runs per side of
# each comparison row (default 1; with more, the median is shown: durable
# commits vary a lot from run to run on a busy disk), BENCH_GROWTH=1 adds the
# growth table (the integer table at N = 1000 up to 1000000; BENCH_GROWTH=N
# stops at N instead), BENCH_LOAD_SECONDS the seconds of each run of the
# shared-table load (default 3), BENCH_SQL_N the rows of sql_bench's table A
# (default 100000; B holds three times as many), BENCH_SQL_TIMEOUT the
# seconds after which one of its runs is killed and counted as failed
# (default 300). The database runs use
# a directory under the build directory, so durable commits reach the same
# disk the project lives on (not a RAM-backed /tmp).
set -euo pipefail
build=${1:-build}
n=${BENCH_N:-10000}
durable_n=${BENCH_DURABLE_N:-$(( n < 2000 ? n : 2000 ))}
repeat=${BENCH_REPEAT:-1}
bin="$build/bin"
for program in zid_bench intake_bench blob_bench sql_bench compress_bench load_bench; do
  if [ ! -x "$bin/$program" ]; then
    echo "bench: $bin/$program has not been built" >&2
    exit 1
  fi
done
status=0
rundir="$build/benchrun"
mkdir -p "$rundir"
echo "== engine against SQLite"
"$bin/zid_bench" --n "$n" --durable-n "$durable_n" --repeat "$repeat" --dir "$rundir" || status=1
growth=${BENCH_GROWTH:-0}
if [ "$growth" != 0 ]; then
  [ "$growth" = 1 ] && growth=1000000
  echo
  echo "== growth: the engine against SQLite as the table grows"
  "$bin/zid_bench" --growth "$growth" --repeat "$repeat" --dir "$rundir" || status=1
fi
echo
echo "== encryption: the engine's queue workloads, plain and encrypted"
"$bin/zid_bench" --encryption --n "$n" --commits fast --repeat "$repeat" --dir "$rundir" || status=1
echo
echo "== BLOB values against SQLite BLOB columns"
"$bin/blob_bench" --n 1000 --size 102400 --dir "$rundir" || status=1
echo
echo "== SQL: the engine's queries against SQLite's"
"$bin/sql_bench" --n "${BENCH_SQL_N:-100000}" --repeat "$repeat" --timeout "${BENCH_SQL_TIMEOUT:-300}" --dir "$rundir" || status=1
echo
echo "== station intake"
"$bin/intake_bench" --n "$n" --clients 1 || status=1
echo
"$bin/intake_bench" --n "$n" --clients 4 || status=1
echo
echo "== processes sharing one table: the engine's multi-user mode against SQLite"
"$bin/load_bench" --processes 1,2,4,8 --seconds "${BENCH_LOAD_SECONDS:-3}" --dir "$rundir" || status=1
echo
echo "== buffer compressors"
"$bin/compress_bench" --dir "$rundir" || status=1
exit $status
