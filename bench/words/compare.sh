#!/bin/bash
# Conversions per second of ConvertirMonto and ConvertirNumero against the npm
# package n2words (Spanish, es-ES) on the same million amounts, in one run.
#   bench/words/compare.sh [BUILD_DIR]     (default: build)
# Installs n2words into bench/words/node_modules (not committed) on first use.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
bench="$build/bin/bench/words_bench"
[ -x "$bench" ] || { echo "compare.sh: falta $bench (ninja -C $build words_bench)" >&2; exit 1; }
command -v node >/dev/null && command -v npm >/dev/null ||
  { echo "compare.sh: hacen falta node y npm (apt-get install nodejs npm)" >&2; exit 1; }
if [ ! -f "$here/node_modules/n2words/package.json" ]; then
  npm install --prefix "$here" --no-save --no-audit --no-fund --no-package-lock \
    n2words@4.0.0 >/dev/null
fi

json="$(mktemp)"
ourSet="$(mktemp)"
theirSet="$(mktemp)"
trap 'rm -f "$json" "$ourSet" "$theirSet"' EXIT
"$bench" --benchmark_format=json --benchmark_out="$json" --benchmark_out_format=json \
  >/dev/null 2>"$ourSet"
ours="$(python3 - "$json" <<'PY'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    print(b["name"], round(b["items_per_second"]))
PY
)"
theirs="$(cd "$here" && node compare.mjs 2>"$theirSet")"
if ! cmp -s "$ourSet" "$theirSet"; then
  echo "compare.sh: los dos lados no generaron los mismos montos" >&2
  cat "$ourSet" "$theirSet" >&2
  exit 1
fi
echo "mismo conjunto en ambos lados: $(cat "$ourSet")"

monto=$(awk '$1=="BM_ConvertirMonto"{print $2}' <<<"$ours")
numero=$(awk '$1=="BM_ConvertirNumero"{print $2}' <<<"$ours")
currency=$(awk -F'\t' '$1=="n2words toCurrency"{print $2}' <<<"$theirs")
cardinal=$(awk -F'\t' '$1=="n2words toCardinal"{print $2}' <<<"$theirs")
printf '%-22s %14s\n' "convertidor" "conversiones/s"
printf '%-22s %14s\n' "ConvertirMonto" "$monto" "n2words toCurrency" "$currency" \
  "ConvertirNumero" "$numero" "n2words toCardinal" "$cardinal"
awk -v a="$monto" -v b="$currency" -v c="$numero" -v d="$cardinal" 'BEGIN {
  printf "razón ConvertirMonto / toCurrency:  %.3f\n", a / b
  printf "razón ConvertirNumero / toCardinal: %.3f\n", c / d }'
