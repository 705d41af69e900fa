#!/usr/bin/env python3
"""Reads a worksheet of an XLSX file (the first, or the one given by its index from 0 as the
second argument) with Python's own zip and XML modules, so that the tests check our
spreadsheets with a reader that is not ours; every part of the file is parsed, and one that is
not well-formed XML fails the read. Prints JSON: the names of the sheets, the cells (reference,
row and column from 0, kind "n" or "s", value, number format, bold, fill colour), the merged
ranges, the rows before which a page breaks, the rows printed on every page, the printed
header and footer, how the print is fitted to the paper, and the pictures drawn on the sheet."""
import json
import posixpath
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

M = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
R = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
PR = "{http://schemas.openxmlformats.org/package/2006/relationships}"
XDR = "{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}"

BUILTIN = {0: "General", 1: "0", 2: "0.00", 3: "#,##0", 4: "#,##0.00", 9: "0%", 10: "0.00%",
           11: "0.00E+00", 14: "mm-dd-yy", 15: "d-mmm-yy", 16: "d-mmm", 17: "mmm-yy",
           18: "h:mm AM/PM", 19: "h:mm:ss AM/PM", 20: "h:mm", 21: "h:mm:ss", 22: "m/d/yy h:mm",
           49: "@"}


def ref_to_rc(ref):
    m = re.fullmatch(r"([A-Z]+)([0-9]+)", ref)
    col = 0
    for ch in m.group(1):
        col = col * 26 + ord(ch) - 64
    return int(m.group(2)) - 1, col - 1


def rels(z, part):
    path = posixpath.join(posixpath.dirname(part), "_rels", posixpath.basename(part) + ".rels")
    if path not in z.namelist():
        return {}
    out = {}
    for rel in ET.fromstring(z.read(path)).iter(PR + "Relationship"):
        out[rel.get("Id")] = posixpath.normpath(posixpath.join(posixpath.dirname(part), rel.get("Target")))
    return out


ESCAPED = re.compile(r"_x([0-9A-Fa-f]{4})_")


def text_of(node):
    # As a spreadsheet program reads it: "_xHHHH_" is the character HHHH.
    text = "".join(t.text or "" for t in node.iter(M + "t"))
    return ESCAPED.sub(lambda m: chr(int(m.group(1), 16)), text)


def main(path, index=0):
    z = zipfile.ZipFile(path)
    for name in z.namelist():
        if name.endswith(".xml") or name.endswith(".rels"):
            ET.fromstring(z.read(name))
    book = ET.fromstring(z.read("xl/workbook.xml"))
    sheets = book.find(M + "sheets").findall(M + "sheet")
    sheet = sheets[index]
    sheet_part = rels(z, "xl/workbook.xml")[sheet.get(R + "id")]

    shared = []
    if "xl/sharedStrings.xml" in z.namelist():
        shared = [text_of(si) for si in ET.fromstring(z.read("xl/sharedStrings.xml")).iter(M + "si")]

    styles = ET.fromstring(z.read("xl/styles.xml"))
    formats = dict(BUILTIN)
    numfmts = styles.find(M + "numFmts")
    if numfmts is not None:
        for f in numfmts:
            formats[int(f.get("numFmtId"))] = f.get("formatCode")
    fonts = [f.find(M + "b") is not None for f in styles.find(M + "fonts")]
    first_font = styles.find(M + "fonts").find(M + "font")
    default_font = first_font.find(M + "name").get("val") + " " + first_font.find(M + "sz").get("val")
    fills = []
    for f in styles.find(M + "fills"):
        fg = f.find(M + "patternFill/" + M + "fgColor")
        fills.append(fg.get("rgb")[-6:] if fg is not None and fg.get("rgb") else None)
    xfs = []
    for xf in styles.find(M + "cellXfs"):
        align = xf.find(M + "alignment")
        xfs.append({"numFmt": formats.get(int(xf.get("numFmtId", "0")), "?"),
                    "shrink": align is not None and align.get("shrinkToFit") == "1",
                    "bold": fonts[int(xf.get("fontId", "0"))],
                    "fill": fills[int(xf.get("fillId", "0"))]})

    root = ET.fromstring(z.read(sheet_part))
    cells = []
    for c in root.iter(M + "c"):
        kind = c.get("t", "n")
        v = c.find(M + "v")
        if kind == "inlineStr":
            value, kind = text_of(c.find(M + "is")), "s"
        elif kind == "s":
            value = shared[int(v.text)]
        elif kind == "str":
            value, kind = v.text or "", "s"
        elif v is None:
            continue
        else:
            value, kind = float(v.text), "n"
        row, col = ref_to_rc(c.get("r"))
        style = xfs[int(c.get("s", "0"))]
        cell = {"ref": c.get("r"), "row": row, "col": col, "kind": kind, "value": value,
                "numFmt": style["numFmt"], "bold": style["bold"], "fill": style["fill"], "shrink": style["shrink"]}
        f = c.find(M + "f")
        if f is not None:
            cell["formula"] = f.text or ""
        cells.append(cell)

    # A formula's value from the values its cells hold (arithmetic and MIN only).
    by_ref = {c["ref"]: c["value"] for c in cells if c["kind"] == "n"}
    for c in cells:
        if "formula" in c:
            expr = re.sub(r"\b([A-Z]+[0-9]+)\b", lambda m: repr(by_ref.get(m.group(1), float("nan"))), c["formula"])
            expr = expr.replace("MIN(", "min(")
            if re.fullmatch(r"[0-9eE.+\-*/(), min]*|.*nan.*", expr):
                c["formulaValue"] = eval(expr, {"__builtins__": {}, "min": min, "nan": float("nan")})

    notes = {}
    for target in rels(z, sheet_part).values():
        if "comments" in posixpath.basename(target):
            for comment in ET.fromstring(z.read(target)).iter(M + "comment"):
                notes[comment.get("ref")] = text_of(comment)
    for c in cells:
        if c["ref"] in notes:
            c["note"] = notes[c["ref"]]

    merges = [m.get("ref") for m in root.iter(M + "mergeCell")]
    breaks = [int(b.get("id")) for b in root.iter(M + "brk")] if root.find(M + "rowBreaks") is not None else []
    repeated = None
    names = book.find(M + "definedNames")
    if names is not None:
        for n in names:
            if n.get("name") == "_xlnm.Print_Titles" and n.get("localSheetId", "0") == str(index):
                repeated = n.text
    header = root.find(M + "headerFooter/" + M + "oddHeader")
    footer = root.find(M + "headerFooter/" + M + "oddFooter")
    setup = root.find(M + "pageSetup")
    fit = root.find(M + "sheetPr/" + M + "pageSetUpPr")

    pictures = []
    drawing = root.find(M + "drawing")
    if drawing is not None:
        part = rels(z, sheet_part)[drawing.get(R + "id")]
        for anchor in ET.fromstring(z.read(part)):
            frm = anchor.find(XDR + "from")
            if frm is not None and anchor.find(XDR + "pic") is not None:
                pictures.append({"row": int(frm.find(XDR + "row").text), "col": int(frm.find(XDR + "col").text)})

    json.dump({"sheet": sheet.get("name"), "sheets": [s.get("name") for s in sheets],
               "cells": cells, "merges": merges, "breaks": breaks,
               "repeatedRows": repeated, "pictures": pictures,
               "header": header.text if header is not None else "",
               "footer": footer.text if footer is not None else "",
               "defaultFont": default_font,
               "fitToPage": fit is not None and fit.get("fitToPage") == "1",
               "fitToWidth": int(setup.get("fitToWidth", "1")) if setup is not None else 1,
               "fitToHeight": int(setup.get("fitToHeight", "1")) if setup is not None else 1,
               "firstPageNumber": int(setup.get("firstPageNumber", "1"))
               if setup is not None and setup.get("useFirstPageNumber") == "1" else 1,
               "media": [n for n in z.namelist() if n.startswith("xl/media/")]},
              sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0)
