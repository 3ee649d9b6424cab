/* The benchmark listing with libharu: text drawn line by line with an embedded TrueType
 * font, the floor of a PDF writer. Same pages as report_prepare_bench --listado.
 *   listado_hpdf ROWS OUT.pdf FONT.ttf */
#include <hpdf.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Draws the listing straight through libharu, with no layout engine, as a baseline for the report
   benchmarks. main works out the page count first, because each page header prints it, then draws
   page by page and saves at the end. The small helpers place strings at absolute positions and
   format amounts. */
#define ROWS_PER_PAGE 54

/* Ends the process at the first library error, which is why main does not check the results of its
   libharu calls. */
static void error_handler(HPDF_STATUS error, HPDF_STATUS detail, void *data) {
  (void)data;
  fprintf(stderr, "libharu: error %04X detail %u\n", (unsigned)error, (unsigned)detail);
  exit(1);
}

static void text(HPDF_Page page, float x, float y, const char *s) {
  HPDF_Page_BeginText(page);
  HPDF_Page_TextOut(page, x, y, s);
  HPDF_Page_EndText(page);
}

/* The width is measured in the page's current font, so HPDF_Page_SetFontAndSize must come first. */
static void right(HPDF_Page page, float xr, float y, const char *s) {
  text(page, xr - HPDF_Page_TextWidth(page, s), y, s);
}

/* Rounds to whole cents and puts a comma wherever a multiple of three digits remains. 1049000 has
   seven digits, so commas fall before the second and the fifth: "1,049,000.00". Meant for amounts
   of zero or more, since adding 0.5 rounds negatives the wrong way. */
static void money(double v, char *out) {
  long long cents = (long long)(v * 100 + 0.5);
  long long whole = cents / 100;
  char digits[32];
  int n = snprintf(digits, sizeof digits, "%lld", whole);
  int o = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out[o++] = ',';
    out[o++] = digits[i];
  }
  sprintf(out + o, ".%02lld", cents % 100);
}

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  const int rows = atoi(argv[1]);
  /* Rounds up: 100 rows give (100 + 53) / 54 = 2 pages. */
  const int pages = (rows + ROWS_PER_PAGE - 1) / ROWS_PER_PAGE;
  HPDF_Doc pdf = HPDF_New(error_handler, NULL);
  HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
  /* Must precede HPDF_GetFont, which asks for the "UTF-8" encoding this call makes available. */
  HPDF_UseUTFEncodings(pdf);
  const char *name = HPDF_LoadTTFontFromFile(pdf, argv[3], HPDF_TRUE);
  HPDF_Font font = HPDF_GetFont(pdf, name, "UTF-8");
  char buf[128], num[64];
  double total = 0;
  int row = 0;
  for (int p = 0; p < pages; ++p) {
    HPDF_Page page = HPDF_AddPage(pdf);
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
    /* PDF coordinates start at the bottom left, so y decreases down the page. */
    const float top = HPDF_Page_GetHeight(page) - 28;
    HPDF_Page_SetFontAndSize(page, font, 10);
    text(page, 28, top - 12, "Listado de empleados");
    snprintf(buf, sizeof buf, "Página %d de %d", p + 1, pages);
    right(page, 567, top - 12, buf);
    float y = top - 50;
    text(page, 28, y, "Código");
    text(page, 88, y, "Nombre");
    text(page, 328, y, "Salario");
    HPDF_Page_MoveTo(page, 28, y - 3);
    HPDF_Page_LineTo(page, 418, y - 3);
    HPDF_Page_Stroke(page);
    for (int r = 0; r < ROWS_PER_PAGE && row < rows; ++r, ++row) {
      y -= 13.5f;
      const double salary = 1000000.0 + 1000 * (row % 50);
      total += salary;
      snprintf(buf, sizeof buf, "%d", 1000 + row);
      text(page, 28, y, buf);
      snprintf(buf, sizeof buf, "APELLIDO %d NOMBRE %d", row % 89, row % 97);
      text(page, 88, y, buf);
      money(salary, num);
      right(page, 418, y, num);
      struct tm day = {0};
      /* mktime normalizes a day beyond the month's end: row 100 asks for 101 January 2010 and gets
         11 April. */
      day.tm_year = 110; day.tm_mon = 0; day.tm_mday = 1 + row % 4000; day.tm_isdst = -1;
      mktime(&day);
      strftime(buf, sizeof buf, "%d/%m/%Y", &day);
      text(page, 418, y, buf);
      snprintf(buf, sizeof buf, "%d", row + 1);
      right(page, 567, y, buf);
    }
    /* True just on the last page, once the rows have run out. */
    if (row == rows) {
      money(total, num);
      snprintf(buf, sizeof buf, "Total: %s", num);
      text(page, 28, y - 16, buf);
    }
    text(page, 28, 40, "Usuario: ADMIN");
  }
  HPDF_SaveToFile(pdf, argv[2]);
  HPDF_Free(pdf);
  return 0;
}
