#!/usr/bin/env python3
"""Generate src/core/common/unicode_tables.inc from the Unicode Character Database.

The table lists every code point that the quoted form of a user-given text
writes as \\u{hex}: code points that are not printable (General_Category Cc,
Cf, Cs, Co, Cn, Zl, Zp or Zs, except the space U+0020) together with those
that have the Grapheme_Extend property (combining marks, which would
otherwise fuse with the opening quote or the preceding character and hide).

Usage:
    python3 tools/gen_unicode_tables.py [UCD_DIR] [-o OUTPUT]

UCD_DIR holds UnicodeData.txt and DerivedCoreProperties.txt of one Unicode
release; it defaults to /usr/share/unicode, where Debian's package
unicode-data installs them. A release newer than the system's can be taken
from a newer Debian suite's unicode-data without installing it:
    apt-get download unicode-data=17.0.0-2 && dpkg-deb -x unicode-data_17.0.0-2_all.deb ucd
    python3 tools/gen_unicode_tables.py ucd/usr/share/unicode
The release is read from DerivedCoreProperties.txt's first line and written
into the table, so the output always names the data it came from.
"""

from __future__ import annotations

import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_UCD_DIR = pathlib.Path("/usr/share/unicode")
DEFAULT_OUTPUT = ROOT / "src" / "core" / "common" / "unicode_tables.inc"

CODE_POINT_COUNT = 0x110000
NOT_PRINTABLE_CATEGORIES = frozenset({"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp", "Zs"})
SPACE = 0x20
RANGES_PER_LINE = 4

Range = tuple[int, int]


def read_general_categories(unicode_data: pathlib.Path) -> list[str]:
    """Category of every code point; code points that are not listed are Cn.

    Large blocks (CJK ideographs, Hangul, private use, surrogates) appear as
    a "<Name, First>" line followed by a "<Name, Last>" line that share one
    category for the whole inclusive range.
    """
    categories = ["Cn"] * CODE_POINT_COUNT
    range_start: int | None = None
    for line in unicode_data.read_text(encoding="utf-8").splitlines():
        if not line.strip():
            continue
        fields = line.split(";")
        code_point, name, category = int(fields[0], 16), fields[1], fields[2]
        if name.endswith(", First>"):
            range_start = code_point
            continue
        if name.endswith(", Last>"):
            if range_start is None:
                raise ValueError(f"{unicode_data}: range end {fields[0]} without a start")
            categories[range_start : code_point + 1] = [category] * (code_point + 1 - range_start)
            range_start = None
            continue
        categories[code_point] = category
    if range_start is not None:
        raise ValueError(f"{unicode_data}: range starting at {range_start:04X} is never closed")
    return categories


def read_property(derived_core_properties: pathlib.Path, wanted: str) -> list[Range]:
    """Inclusive ranges carrying one binary property of DerivedCoreProperties.txt."""
    ranges: list[Range] = []
    for line in derived_core_properties.read_text(encoding="utf-8").splitlines():
        data = line.split("#", 1)[0].strip()
        if not data:
            continue
        code_points, prop = (field.strip() for field in data.split(";")[:2])
        if prop != wanted:
            continue
        first, _, last = code_points.partition("..")
        ranges.append((int(first, 16), int(last or first, 16)))
    if not ranges:
        raise ValueError(f"{derived_core_properties}: no {wanted} entries")
    return ranges


def read_unicode_version(derived_core_properties: pathlib.Path) -> str:
    """The version named by the file's first line, e.g. DerivedCoreProperties-15.0.0.txt."""
    with derived_core_properties.open(encoding="utf-8") as file:
        first_line = file.readline()
    match = re.search(r"DerivedCoreProperties-(\d+\.\d+\.\d+)\.txt", first_line)
    if match is None:
        raise ValueError(f"{derived_core_properties}: no version in its first line")
    return match.group(1)


def escaped_flags(categories: list[str], grapheme_extend: list[Range]) -> list[bool]:
    flags = [category in NOT_PRINTABLE_CATEGORIES for category in categories]
    flags[SPACE] = False
    for first, last in grapheme_extend:
        flags[first : last + 1] = [True] * (last + 1 - first)
    return flags


def merged_ranges(flags: list[bool]) -> list[Range]:
    """Maximal runs of set flags, as sorted, disjoint, non-adjacent ranges."""
    ranges: list[Range] = []
    start: int | None = None
    for code_point, flag in enumerate(flags):
        if flag and start is None:
            start = code_point
        elif not flag and start is not None:
            ranges.append((start, code_point - 1))
            start = None
    if start is not None:
        ranges.append((start, len(flags) - 1))
    return ranges


def render(ranges: list[Range], version: str) -> str:
    cells = [f"{{0x{first:06x}, 0x{last:06x}}}," for first, last in ranges]
    rows = "\n".join(
        "    " + " ".join(cells[row : row + RANGES_PER_LINE])
        for row in range(0, len(cells), RANGES_PER_LINE)
    )
    return f"""\
// Generated from the Unicode Character Database {version} (UnicodeData.txt,
// DerivedCoreProperties.txt) by tools/gen_unicode_tables.py. Do not edit.
// Regenerate with:
//     python3 tools/gen_unicode_tables.py UCD_DIR
// where UCD_DIR holds the files of that release (Debian's package
// unicode-data {version} installs them in /usr/share/unicode, the default).
//
// Code points that quoted() writes as \\u{{hex}}: General_Category Cc, Cf, Cs,
// Co, Cn, Zl, Zp or Zs (except U+0020), or Grapheme_Extend.
// Sorted, disjoint, non-adjacent inclusive ranges, for binary search.
// Included inside kelvane::text's implementation, where CodePointRange
// ({{char32_t first; char32_t last;}}) and <array>, <string_view> are in scope.

inline constexpr std::string_view escape_table_unicode_version{{"{version}"}};

inline constexpr std::array<CodePointRange, {len(ranges)}> escaped_code_point_ranges{{{{
{rows}
}}}};
"""


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("ucd_dir", nargs="?", type=pathlib.Path, default=DEFAULT_UCD_DIR)
    parser.add_argument("-o", "--output", type=pathlib.Path, default=DEFAULT_OUTPUT)
    args = parser.parse_args(argv)

    derived = args.ucd_dir / "DerivedCoreProperties.txt"
    categories = read_general_categories(args.ucd_dir / "UnicodeData.txt")
    grapheme_extend = read_property(derived, "Grapheme_Extend")
    ranges = merged_ranges(escaped_flags(categories, grapheme_extend))
    args.output.write_text(render(ranges, read_unicode_version(derived)), encoding="utf-8")
    print(f"{args.output}: {len(ranges)} ranges", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
