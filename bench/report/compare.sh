#!/bin/bash
# The 100 000-row listing of report_prepare_bench as a whole process, ours against other
# PDF and workbook writers in the same run, each pinned to one core, several runs each:
# min / median / max seconds and the ratio peer / ours of the medians (above 1: ours faster).
#   bench/report/compare.sh [BUILD_DIR] [ROWS] [RUNS]     (CORE=0 by default)
# Peers (Debian packages, not needed by the product nor by CI): python3-reportlab,
# libitext5-java with default-jdk-headless, libhpdf-dev with gcc, python3-xlsxwriter. A peer
# that is missing is skipped and named at the end with the packages that bring it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
rows="${2:-100000}"
runs="${3:-5}"
core="${CORE:-0}"
bench="$build/bin/bench/report_prepare_bench"
[ -x "$bench" ] || { echo "compare.sh: falta $bench" >&2; exit 1; }
for tool in bc:bc taskset:util-linux pdfinfo:poppler-utils; do
  command -v "${tool%%:*}" >/dev/null ||
    { echo "compare.sh: falta ${tool%%:*} (apt-get install ${tool#*:})" >&2; exit 1; }
done
font=/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf
py=/usr/bin/python3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

# seconds of one run of "$@", pinned to the core
once() {
  local start end
  start=$(date +%s.%N)
  taskset -c "$core" "$@" >/dev/null 2>&1 || return 1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

declare -A median
missing=() # "peer|packages"
missingPackages=()
lack() { # peer packages...
  local peer="$1"; shift
  missing+=("$peer|$*")
  missingPackages+=("$@")
  echo "$peer: no está (apt-get install $*)"
}
measure() { # name command...
  local name="$1"; shift
  local times=()
  for _ in $(seq "$runs"); do
    t=$(once "$@") || { echo "$name: falló" >&2; return 1; }
    times+=("$t")
  done
  read -r lo mid hi < <(printf '%s\n' "${times[@]}" | sort -n |
    awk '{ a[NR] = $1 } END { printf "%s %s %s\n", a[1], a[int((NR + 1) / 2)], a[NR] }')
  median[$name]=$mid
  printf '%-28s %8.3f %8.3f %8.3f\n' "$name" "$lo" "$mid" "$hi"
}

echo "listado de $rows filas, $runs ejecuciones cada uno, núcleo $core"
printf '%-28s %8s %8s %8s\n' "escritor" "mín s" "mediana" "máx s"
measure "ZPlexar PDF" "$bench" --listado "$rows" pdf "$work/zplexar.pdf"
pdfPeers=()
if [ -f /usr/include/hpdf.h ] && command -v cc >/dev/null &&
  cc -O2 "$here/peers/listado_hpdf.c" -lhpdf -o "$work/hpdf" 2>/dev/null; then
  measure "libharu (C)" "$work/hpdf" "$rows" "$work/hpdf.pdf" "$font" && pdfPeers+=("libharu (C)")
else lack "libharu (C)" libhpdf-dev gcc; fi
if [ -f /usr/share/java/itext5.jar ] && command -v javac >/dev/null; then
  mkdir -p "$work/java"
  javac -d "$work/java" -cp /usr/share/java/itext5.jar "$here/peers/Listado.java"
  measure "iText 5 (Java)" java -cp "/usr/share/java/itext5.jar:$work/java" Listado "$rows" \
    "$work/itext.pdf" "$font" && pdfPeers+=("iText 5 (Java)")
else lack "iText 5 (Java)" libitext5-java default-jdk-headless; fi
if "$py" -c 'import reportlab' 2>/dev/null; then
  measure "ReportLab (Python)" "$py" "$here/peers/listado_reportlab.py" "$rows" \
    "$work/reportlab.pdf" "$font" && pdfPeers+=("ReportLab (Python)")
else lack "ReportLab (Python)" python3-reportlab; fi
measure "ZPlexar XLSX" "$bench" --listado "$rows" xlsx "$work/zplexar.xlsx"
xlsxPeers=()
if "$py" -c 'import xlsxwriter' 2>/dev/null; then
  measure "xlsxwriter (Python)" "$py" "$here/peers/listado_xlsxwriter.py" "$rows" \
    "$work/xlsxwriter.xlsx" && xlsxPeers+=("xlsxwriter (Python)")
else lack "xlsxwriter (Python)" python3-xlsxwriter; fi

# Every PDF says the same first page.
for f in "$work"/*.pdf; do
  pages=$(pdfinfo "$f" 2>/dev/null | awk '/^Pages:/ {print $2}')
  echo "  $(basename "$f"): $pages páginas"
done
for peer in "${pdfPeers[@]}"; do
  echo "razón $peer / ZPlexar PDF: $(echo "scale=3; ${median[$peer]} / ${median[ZPlexar PDF]}" | bc)"
done
for peer in "${xlsxPeers[@]}"; do
  echo "razón $peer / ZPlexar XLSX: $(echo "scale=3; ${median[$peer]} / ${median[ZPlexar XLSX]}" | bc)"
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "sin medir (faltan en esta máquina):"
  for entry in "${missing[@]}"; do
    echo "  ${entry%%|*}: paquetes Debian ${entry#*|}"
  done
  echo "para medirlos: apt-get install --no-install-recommends $(printf '%s\n' "${missingPackages[@]}" | sort -u | tr '\n' ' ')"
fi
