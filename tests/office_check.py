#!/usr/bin/env python3
"""The copy's RTF and HTML fragment read by LibreOffice, headless.

Each document is converted to a flat ODT (one soffice call for all RTF files,
one for all HTML files: start-up is what costs), then its text is read back
with the colour, weight and font of every character and compared with the
SQL it came from.

Usage: office_check.py BUILD_DIR                 the converter's RTF and fragments
       office_check.py --files DOC SQL [DOC SQL]...   documents made elsewhere
"""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
}


def q(prefix, name):
    return "{%s}%s" % (NS[prefix], name)


def convert(docs, outdir, profile):
    """Flat ODT files of docs (all RTF or all HTML), by their base names."""
    html = docs[0].endswith(".html")
    cmd = ["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--norestore"]
    if html:
        # Writer, not Writer/Web, so that the document is a text document.
        cmd.append("--infilter=HTML (StarWriter)")
    cmd += ["--convert-to", "fodt", "--outdir", outdir] + docs
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
    out = {}
    for doc in docs:
        path = os.path.join(outdir, os.path.splitext(os.path.basename(doc))[0] + ".fodt")
        if not os.path.exists(path):
            raise SystemExit("LibreOffice made nothing of " + doc)
        out[doc] = path
    return out


def read_fodt(path):
    """The document's paragraphs, each a list of (character, colour, bold, font)."""
    root = ET.parse(path).getroot()
    styles = {}
    for holder in ("styles", "automatic-styles"):
        for part in root.iter(q("office", holder)):
            for s in part.findall(q("style", "style")) + part.findall(q("style", "default-style")):
                name = s.get(q("style", "name"), "default:" + s.get(q("style", "family"), ""))
                props = {}
                tp = s.find(q("style", "text-properties"))
                if tp is not None:
                    for key, attr in (("colour", q("fo", "color")), ("weight", q("fo", "font-weight")),
                                      ("font", q("style", "font-name"))):
                        if tp.get(attr) is not None:
                            props[key] = tp.get(attr)
                styles[name] = (s.get(q("style", "parent-style-name")), s.get(q("style", "family")), props)

    def look(name, family):
        chain = []
        while name is not None and name in styles:
            parent, fam, props = styles[name]
            chain.append(props)
            family = fam or family
            name = parent
        chain.append(styles.get("default:" + (family or "paragraph"), (None, None, {}))[2])
        merged = {}
        for props in reversed(chain):
            merged.update(props)
        return merged

    paragraphs = []

    def walk(node, inherited, out):
        here = dict(inherited)
        if node.tag == q("text", "span"):
            here.update(look(node.get(q("text", "style-name")), "text"))
        if node.text:
            out.extend((c, here) for c in node.text)
        for child in node:
            if child.tag == q("text", "tab"):
                out.append(("\t", here))
            elif child.tag == q("text", "s"):
                out.extend((" ", here) for _ in range(int(child.get(q("text", "c"), "1"))))
            elif child.tag == q("text", "line-break"):
                out.append(("\n", here))
            else:
                walk(child, here, out)
            if child.tail:
                out.extend((c, here) for c in child.tail)

    body = root.find(q("office", "body"))
    for p in body.iter():
        if p.tag not in (q("text", "p"), q("text", "h")):
            continue
        chars = []
        walk(p, look(p.get(q("text", "style-name")), "paragraph"), chars)
        paragraphs.append(chars)
    return paragraphs


def text_of(paragraphs):
    return "\n".join("".join(c for c, _ in p) for p in paragraphs)


def look_at(paragraphs, word):
    """The look of the first character of word in the document."""
    flat = [item for p in paragraphs for item in p + [("\n", {})]]
    text = "".join(c for c, _ in flat)
    at = text.find(word)
    if at < 0:
        return None
    return flat[at][1]


def check(doc, fodt, sql, failures, looks=True):
    before = len(failures)
    paragraphs = read_fodt(fodt)
    got = text_of(paragraphs).rstrip("\n")
    want = sql.rstrip("\n")
    if doc.endswith(".html"):
        # LibreOffice's HTML import turns a tab of a pre element into the
        # blanks up to the next stop of eight, where the page shows it.
        want = "\n".join(line.expandtabs(8) for line in want.split("\n"))
    if got != want:
        failures.append("%s: text %r, not %r" % (doc, got, want))
        return
    if not looks:
        return
    for word, colour, bold in (("SELECT", "#0000ff", True), ("'", "#993333", False), ("--", "#339933", False)):
        if word not in want:
            continue
        l = look_at(paragraphs, word)
        if (l.get("colour", "").lower(), l.get("weight", "normal") == "bold") != (colour, bold):
            failures.append("%s: %s is %s, not %s%s" % (doc, word, l, colour, " bold" if bold else ""))
        if "Courier New" not in l.get("font", ""):
            failures.append("%s: %s is in the font %r, not Courier New" % (doc, word, l.get("font")))
    if len(failures) == before:
        print("%s: text, colours, weights and font read back" % os.path.basename(doc))


CASES = {
    "ascii": "-- a comment\nSELECT name,\t'a string' FROM t /* a block */\n\t\tWHERE  id = 1;\n\n  x{}\\y <&>\n",
    "japanese": "SELECT '表示' AS 列 -- コメント\nSELECT 1;\t-- 全角　空白\n",
}


def main(argv):
    work = tempfile.mkdtemp(prefix="qorvel-office-")
    try:
        profile = os.path.join(work, "profile")
        pairs = []  # (document, sql, whether its looks are checked)
        if argv[1:2] == ["--files"]:
            rest = argv[2:]
            for doc, sqlfile in zip(rest[::2], rest[1::2]):
                with open(sqlfile, encoding="utf-8") as f:
                    pairs.append((doc, f.read(), True))
        else:
            build = argv[1]
            convert_bin = os.path.join(build, "qorvel-convert")
            format_bin = os.path.join(build, "format_page")
            for name, sql in CASES.items():
                for codepage, encoding in (("none", "utf-8"), ("cp932", "cp932")):
                    if codepage == "cp932" and name == "ascii":
                        continue
                    src = os.path.join(work, "%s-%s.sql" % (name, codepage))
                    with open(src, "wb") as f:
                        f.write(sql.encode(encoding))
                    rtf = os.path.join(work, "%s-%s.rtf" % (name, codepage))
                    subprocess.run([convert_bin, "--codepage", codepage, "--format", "rtf", src, "-o", rtf], check=True)
                    page = subprocess.run([convert_bin, "--codepage", codepage, src], check=True,
                                          stdout=subprocess.PIPE).stdout
                    # The window's fragment: made from the page as Unicode, whatever the panes' code page.
                    html = os.path.join(work, "%s-%s.html" % (name, codepage))
                    with open(html, "wb") as f:
                        f.write(subprocess.run([format_bin, "html", "none"], input=page.decode(encoding).encode(),
                                               check=True, stdout=subprocess.PIPE).stdout)
                    pairs += [(rtf, sql, True), (html, sql, True)]
        failures = []
        for kind in (".rtf", ".html"):
            docs = [d for d, _, _ in pairs if d.endswith(kind)]
            if not docs:
                continue
            made = convert(docs, os.path.join(work, "out" + kind[1:]), profile)
            for doc, sql, looks in pairs:
                if doc in made:
                    check(doc, made[doc], sql, failures, looks)
        for f in failures:
            print(f, file=sys.stderr)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
