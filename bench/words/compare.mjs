// Conversions per second of n2words (Spanish) over the same amounts as
// words_bench: the generator of Amounts.h, in 32-bit arithmetic.
import { toCardinal, toCurrency } from 'n2words/es-ES';

const CANTIDAD = 1000000;

function montos() {
  let x = 2463534242 >>> 0;
  const siguiente = () => {
    x = (x ^ (x << 13)) >>> 0;
    x = (x ^ (x >>> 17)) >>> 0;
    x = (x ^ (x << 5)) >>> 0;
    return x;
  };
  const lista = new Float64Array(CANTIDAD);
  for (let i = 0; i < CANTIDAD; ++i) {
    const a = siguiente() % 1000000;
    const b = siguiente() % 100000000;
    lista[i] = (a * 100000000 + b) / 100;
  }
  return lista;
}

function huella(lista) {
  let suma = 0n;
  for (const m of lista) suma = (suma + BigInt(Math.floor(m * 100 + 0.5))) % 4294967296n;
  return suma;
}

function porSegundo(nombre, fn, lista) {
  let largo = 0;
  const inicio = process.hrtime.bigint();
  for (const m of lista) largo += fn(m).length;
  const segundos = Number(process.hrtime.bigint() - inicio) / 1e9;
  const tasa = lista.length / segundos;
  console.log(`${nombre}\t${tasa.toFixed(0)}\t(${largo} caracteres)`);
  return tasa;
}

const lista = montos();
console.error(`montos: ${lista.length}, huella: ${huella(lista)}`);
porSegundo('n2words toCurrency', toCurrency, lista);
porSegundo('n2words toCardinal', toCardinal, lista);
