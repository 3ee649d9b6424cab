#!/bin/bash
# The listing of report_prepare_bench prepared and exported as a whole process, each size and
# each format in its own process pinned to one core: seconds, CPU seconds and peak resident
# memory as /usr/bin/time -v measures them, and what the process says of its stages.
#   bench/report/memory.sh [BUILD_DIR] [ROWS...]     (10000 100000 1000000 by default; CORE=0)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)
core="${CORE:-0}"
bench="$build/bin/bench/report_prepare_bench"
[ -x "$bench" ] || { echo "memory.sh: falta $bench" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "memory.sh: falta /usr/bin/time (apt-get install time)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

printf '%-9s %-5s %8s %8s %9s  %s\n' "filas" "tipo" "s" "CPU s" "pico MB" "etapas"
for rows in "${sizes[@]}"; do
  for kind in pdf xlsx; do
    out="$work/listado.$kind"
    taskset -c "$core" /usr/bin/time -v "$bench" --listado "$rows" "$kind" "$out" \
      >"$work/stdout" 2>"$work/time" || { echo "$rows $kind: falló" >&2; cat "$work/time" >&2; exit 1; }
    awk -v rows="$rows" -v kind="$kind" -v stages="$(grep '^paginas' "$work/stdout")" '
      /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
      /User time/ { u = $NF } /System time/ { y = $NF }
      /Maximum resident set size/ { kb = $NF }
      END { printf "%-9s %-5s %8.2f %8.2f %9.1f  %s\n", rows, kind, s, u + y, kb / 1024, stages }' \
      "$work/time"
    rm -f "$out"
  done
done
