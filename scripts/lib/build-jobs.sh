# Parallel compile jobs for this machine: one per 2 GB of available memory,
# at least 1 and at most the number of processors, so that a busy machine does
# not run out of memory in the compiler. A caller's own choice wins:
# CMAKE_BUILD_PARALLEL_LEVEL, else JOBS.
#
# build_jobs [MEMINFO [NPROC]]  prints the number (both arguments for tests).
build_jobs() {
  local meminfo=${1:-/proc/meminfo} cpus=${2:-}
  local chosen=${CMAKE_BUILD_PARALLEL_LEVEL:-${JOBS:-}}
  if [ -n "$chosen" ]; then
    if ! [[ $chosen =~ ^[1-9][0-9]*$ ]]; then
      echo "build_jobs: '$chosen' no es un número de tareas válido" >&2
      return 2
    fi
    echo "$chosen"
    return 0
  fi
  [ -n "$cpus" ] || cpus=$(nproc 2>/dev/null || echo 1)
  local available_kb
  available_kb=$(awk '$1 == "MemAvailable:" { print $2; exit }' "$meminfo" 2>/dev/null || true)
  local jobs=1
  if [[ $available_kb =~ ^[0-9]+$ ]]; then
    jobs=$((available_kb / (2 * 1024 * 1024)))
  fi
  [ "$jobs" -ge 1 ] || jobs=1
  [ "$jobs" -le "$cpus" ] || jobs=$cpus
  echo "$jobs"
}

# Run as a program: print the number for this machine.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  build_jobs "$@"
fi
