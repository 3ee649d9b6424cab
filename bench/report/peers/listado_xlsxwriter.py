"""The benchmark listing as a workbook with python xlsxwriter: the headings once, one row a
record with numbers and dates as such, the total.   listado_xlsxwriter.py ROWS OUT.xlsx"""
import datetime
import sys

import xlsxwriter

rows = int(sys.argv[1])
book = xlsxwriter.Workbook(sys.argv[2], {"constant_memory": True})
sheet = book.add_worksheet("Listado")
bold = book.add_format({"bold": True, "bottom": 1})
money = book.add_format({"num_format": "#,##0.00"})
day = book.add_format({"num_format": "dd/mm/yyyy"})
sheet.write_row(0, 0, ["Listado de empleados"])
sheet.write_row(1, 0, ["Código", "Nombre", "Salario", "Ingreso", "Línea"], bold)
start = datetime.date(2010, 1, 1)
total = 0.0
for row in range(rows):
    salary = 1000000.0 + 1000 * (row % 50)
    total += salary
    r = row + 2
    sheet.write_number(r, 0, 1000 + row)
    sheet.write_string(r, 1, "APELLIDO %d NOMBRE %d" % (row % 89, row % 97))
    sheet.write_number(r, 2, salary, money)
    sheet.write_datetime(r, 3, datetime.datetime.combine(start + datetime.timedelta(days=row % 4000), datetime.time()), day)
    sheet.write_number(r, 4, row + 1)
sheet.write_string(rows + 2, 0, "Total:")
sheet.write_number(rows + 2, 2, total, money)
book.close()
