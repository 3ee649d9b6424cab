"""The benchmark listing with ReportLab's canvas and an embedded TrueType font.
Same pages as report_prepare_bench --listado.   listado_reportlab.py ROWS OUT.pdf FONT.ttf"""
import datetime
import sys

from reportlab.lib.pagesizes import A4
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

ROWS_PER_PAGE = 54
rows = int(sys.argv[1])
pages = (rows + ROWS_PER_PAGE - 1) // ROWS_PER_PAGE
pdfmetrics.registerFont(TTFont("Liberation", sys.argv[3]))
c = canvas.Canvas(sys.argv[2], pagesize=A4)
start = datetime.date(2010, 1, 1)
total = 0.0
row = 0
for p in range(pages):
    c.setFont("Liberation", 10)
    top = A4[1] - 28
    c.drawString(28, top - 12, "Listado de empleados")
    c.drawRightString(567, top - 12, "Página %d de %d" % (p + 1, pages))
    y = top - 50
    c.drawString(28, y, "Código")
    c.drawString(88, y, "Nombre")
    c.drawString(328, y, "Salario")
    c.line(28, y - 3, 418, y - 3)
    for _ in range(ROWS_PER_PAGE):
        if row == rows:
            break
        y -= 13.5
        salary = 1000000.0 + 1000 * (row % 50)
        total += salary
        c.drawString(28, y, str(1000 + row))
        c.drawString(88, y, "APELLIDO %d NOMBRE %d" % (row % 89, row % 97))
        c.drawRightString(418, y, "{:,.2f}".format(salary))
        c.drawString(418, y, (start + datetime.timedelta(days=row % 4000)).strftime("%d/%m/%Y"))
        c.drawRightString(567, y, str(row + 1))
        row += 1
    if row == rows:
        c.drawString(28, y - 16, "Total: {:,.2f}".format(total))
    c.drawString(28, 40, "Usuario: ADMIN")
    c.showPage()
c.save()
