"""Reads a workbook with openpyxl and compares every cell with the table
export of the same day ("--table --decimal-point"): the same rows, the date
and time of each row as a date-time cell, each value as a number equal to the
table's, an empty cell where the table has none, the header frozen, and the
number formats given as arguments ("B=0.0 C=0.00").

Usage: workbook_check.py BOOK.xlsx TABLE.csv [COLUMN=FORMAT ...]
Prints the first difference and exits 1; exits 0 when all agree."""

import csv
import datetime
import sys

import openpyxl


def fail(text):
    print(text)
    sys.exit(1)


def main():
    book_path, table_path = sys.argv[1], sys.argv[2]
    formats = dict(arg.split("=", 1) for arg in sys.argv[3:])

    with open(table_path, encoding="utf-8-sig", newline="") as f:
        table = list(csv.reader(f, delimiter=";"))

    book = openpyxl.load_workbook(book_path)
    sheet = book.worksheets[0]
    if len(book.worksheets) != 1:
        fail(f"{len(book.worksheets)} sheets")
    if sheet.freeze_panes != "A2":
        fail(f"frozen at {sheet.freeze_panes}")
    if sheet.max_row != len(table):
        fail(f"{sheet.max_row} rows, the table has {len(table)}")

    for r, line in enumerate(sheet.iter_rows(values_only=True)):
        expected = table[r]
        cells = list(line) + [None] * (len(expected) - len(line))
        if r == 0:
            if [str(c) for c in cells] != expected:
                fail(f"header {cells} != {expected}")
            continue
        when = datetime.datetime.strptime(expected[0], "%d.%m.%Y %H:%M:%S")
        got = cells[0]
        if not isinstance(got, datetime.datetime) or abs((got - when).total_seconds()) > 0.001:
            fail(f"row {r + 1}: time {got!r} != {when}")
        for j in range(1, len(expected)):
            text, cell = expected[j], cells[j]
            if text == "":
                if cell is not None:
                    fail(f"row {r + 1} column {j + 1}: {cell!r} where the table has nothing")
            elif not isinstance(cell, (int, float)) or isinstance(cell, bool) or cell != float(text):
                fail(f"row {r + 1} column {j + 1}: {cell!r} != {text}")

    if sheet["A2"].number_format != "dd.mm.yyyy hh:mm:ss":
        fail(f"date format {sheet['A2'].number_format}")
    for column, number_format in formats.items():
        for r in range(2, sheet.max_row + 1):
            cell = sheet[f"{column}{r}"]
            if cell.value is not None:
                if cell.number_format != number_format:
                    fail(f"{column}{r}: format {cell.number_format} != {number_format}")
                break


if __name__ == "__main__":
    main()
