// Conversions per second of the npm peers n2words and to-words (Spanish) over the same
// amounts as words_bench (the generator of Amounts.h, in 32-bit arithmetic), and a check of
// every side's words: a sample is read back into a number, and a side whose words do not
// say the amount is reported instead of compared.
//   node compare.mjs [OUR_SAMPLE_FILE]
import { readFileSync } from 'node:fs';
import { toCardinal, toCurrency } from 'n2words/es-ES';
import { ToWords } from 'to-words';

const CANTIDAD = 1000000;
const MUESTRA = 20000;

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

// Spanish number words, in any of the forms the sides write, to the number they say.
const UNIDADES = {
  cero: 0, un: 1, uno: 1, una: 1, dos: 2, tres: 3, cuatro: 4, cinco: 5, seis: 6, siete: 7,
  ocho: 8, nueve: 9, diez: 10, once: 11, doce: 12, trece: 13, catorce: 14, quince: 15,
  dieciseis: 16, diecisiete: 17, dieciocho: 18, diecinueve: 19, veinte: 20, veintiun: 21,
  veintiuno: 21, veintidos: 22, veintitres: 23, veinticuatro: 24, veinticinco: 25,
  veintiseis: 26, veintisiete: 27, veintiocho: 28, veintinueve: 29, treinta: 30, cuarenta: 40,
  cincuenta: 50, sesenta: 60, setenta: 70, ochenta: 80, noventa: 90, cien: 100, ciento: 100,
  doscientos: 200, trescientos: 300, cuatrocientos: 400, quinientos: 500, seiscientos: 600,
  setecientos: 700, ochocientos: 800, novecientos: 900,
};
function valor(palabras) {
  let total = 0;
  let actual = 0;
  for (const w of palabras) {
    if (w in UNIDADES) actual += UNIDADES[w];
    else if (w === 'mil') actual = (actual || 1) * 1000;
    else if (w === 'millon' || w === 'millones') { total += (actual || 1) * 1e6; actual = 0; }
    else if (w === 'billon' || w === 'billones') { total += (actual || 1) * 1e12; actual = 0; }
    else if (w === 'y' || w === 'de') continue;
    else return NaN;
  }
  return total + actual;
}
const SIN_ACENTOS = (t) => t.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
// "<integer words> <unit> (con|y) <cents words> <cents word> ..." to cents.
function centavosDe(texto, unidad, centavo) {
  const w = SIN_ACENTOS(texto).replace(/\*/g, ' ').split(/\s+/).filter(Boolean);
  const u = w.findIndex((x) => unidad.includes(x));
  const c = w.findIndex((x) => centavo.includes(x));
  const entero = u < 0 ? 0 : valor(w.slice(0, u));
  let fraccion = 0;
  if (c >= 0) {
    const desde = u < 0 ? 0 : u + 1;
    const partes = w.slice(desde, c).filter((x) => x !== 'con' && x !== 'y');
    fraccion = valor(partes);
  }
  return Math.round(entero * 100) + fraccion;
}

// Per second of the process's CPU time, as words_bench counts ours: on a shared machine the
// time a side waits for the core is not its own.
function porSegundo(nombre, fn, lista) {
  let largo = 0;
  const inicio = process.cpuUsage();
  for (const m of lista) largo += fn(m).length;
  const uso = process.cpuUsage(inicio);
  const segundos = (uso.user + uso.system) / 1e6;
  return lista.length / segundos;
}

function revisar(nombre, textos, lista, unidad, centavo) {
  let malos = 0;
  let ejemplo = '';
  for (let i = 0; i < textos.length; ++i) {
    const esperado = Math.round(lista[i] * 100);
    if (centavosDe(textos[i], unidad, centavo) !== esperado) {
      if (!malos) ejemplo = `${lista[i]} -> ${textos[i]}`;
      ++malos;
    }
  }
  return { nombre, malos, ejemplo };
}

const lista = montos();
console.error(`montos: ${lista.length}, huella: ${huella(lista)}`);
const toWords = new ToWords({ localeCode: 'es-ES', converterOptions: { currency: true } });
const pares = [
  ['n2words toCurrency', (m) => toCurrency(m)],
  ['to-words convert', (m) => toWords.convert(m)],
];
const muestra = lista.subarray(0, MUESTRA);
const revisiones = pares.map(([nombre, fn]) =>
  revisar(nombre, Array.from(muestra, fn), muestra, ['euro', 'euros'], ['centimo', 'centimos']));
if (process.argv[2]) {
  const nuestros = readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean);
  revisiones.push(revisar('ConvertirMonto', nuestros, muestra, ['pesos', 'peso'],
                          ['centavos', 'centavo']));
}
for (const r of revisiones)
  console.log(`revision\t${r.nombre}\t${r.malos}\t${MUESTRA}\t${r.ejemplo}`);
for (const [nombre, fn] of pares)
  console.log(`tasa\t${nombre}\t${porSegundo(nombre, fn, lista).toFixed(0)}`);
console.log(`tasa\tn2words toCardinal\t${porSegundo('', toCardinal, lista).toFixed(0)}`);
