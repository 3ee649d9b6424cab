#!/bin/bash
# Conversions per second of ConvertirMonto and ConvertirNumero against the npm packages
# n2words and to-words (Spanish) on the same million amounts, in one run. Every side's words
# for the first 20 000 amounts are read back into numbers first: a side whose words do not
# say the amount is reported, and left out of the ratios. Both sides count conversions per
# second of CPU time (google-benchmark's default; process.cpuUsage for node).
#   bench/words/compare.sh [BUILD_DIR]     (default: build; one core: taskset -c 0 ...)
# Installs the peers into bench/words/node_modules (not committed) on first use.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
bench="$build/bin/bench/words_bench"
[ -x "$bench" ] || { echo "compare.sh: falta $bench (ninja -C $build words_bench)" >&2; exit 1; }
command -v node >/dev/null && command -v npm >/dev/null ||
  { echo "compare.sh: hacen falta node y npm (apt-get install nodejs npm)" >&2; exit 1; }
if [ ! -f "$here/node_modules/n2words/package.json" ] ||
   [ ! -f "$here/node_modules/to-words/package.json" ]; then
  npm install --prefix "$here" --no-save --no-audit --no-fund --no-package-lock \
    n2words@4.0.0 to-words@4 >/dev/null
fi

json="$(mktemp)"
ourSet="$(mktemp)"
theirSet="$(mktemp)"
sample="$(mktemp)"
trap 'rm -f "$json" "$ourSet" "$theirSet" "$sample"' EXIT
"$bench" --muestra 20000 >"$sample"
"$bench" --benchmark_filter='BM_ConvertirMonto$|BM_ConvertirNumero' --benchmark_format=json \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>"$ourSet"
ours="$(python3 - "$json" <<'PY'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    print(b["name"], round(b["items_per_second"]))
PY
)"
theirs="$(cd "$here" && node compare.mjs "$sample" 2>"$theirSet")"
if ! cmp -s "$ourSet" "$theirSet"; then
  echo "compare.sh: los dos lados no generaron los mismos montos" >&2
  cat "$ourSet" "$theirSet" >&2
  exit 1
fi
echo "mismo conjunto en ambos lados: $(cat "$ourSet")"
echo "revisión de las palabras (primeros 20000 montos leídos de vuelta como números):"
awk -F'\t' '$1=="revision" { printf "  %-20s %s de %s mal%s\n", $2, $3, $4, ($5 == "" ? "" : "; p. ej. " $5) }' <<<"$theirs"

monto=$(awk '$1=="BM_ConvertirMonto"{print $2}' <<<"$ours")
numero=$(awk '$1=="BM_ConvertirNumero"{print $2}' <<<"$ours")
printf '%-22s %14s\n' "convertidor" "conversiones/s" "ConvertirMonto" "$monto" \
  "ConvertirNumero" "$numero"
awk -F'\t' '$1=="tasa" { printf "%-22s %14s\n", $2, $3 }' <<<"$theirs"
while IFS=$'\t' read -r _ peer bad _ _; do
  [ "$peer" = "ConvertirMonto" ] && continue
  rate=$(awk -F'\t' -v p="$peer" '$1=="tasa" && $2==p {print $3}' <<<"$theirs")
  if [ "$bad" != "0" ]; then
    echo "razón ConvertirMonto / $peer: sin comparar (sus palabras no dicen el monto)"
  else
    awk -v a="$monto" -v b="$rate" -v p="$peer" 'BEGIN { printf "razón ConvertirMonto / %s: %.3f\n", p, a / b }'
  fi
done < <(awk -F'\t' '$1=="revision"' <<<"$theirs")
cardinal=$(awk -F'\t' '$1=="tasa" && $2=="n2words toCardinal"{print $3}' <<<"$theirs")
awk -v c="$numero" -v d="$cardinal" 'BEGIN { printf "razón ConvertirNumero / n2words toCardinal: %.3f\n", c / d }'
