"""The quoted form of user-given texts in ValueError messages.

Messages such as `unknown box_format "XYXY", expected ...` show the text
between double quotes with invisible, control and combining characters
spelled out, so the caller sees exactly what was passed.
"""

import ctypes
import os
import pathlib
import re
import runpy
import types
import unicodedata

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE_PATH = ROOT / "src" / "core" / "common" / "unicode_tables.inc"
GENERATOR_PATH = ROOT / "tools" / "gen_unicode_tables.py"
CODE_POINT_COUNT = 0x110000

NOT_PRINTABLE_CATEGORIES = {"Cc", "Cf", "Cs", "Co", "Zl", "Zp", "Zs"}
# Letters that carry Grapheme_Extend (Other_Grapheme_Extend): the halfwidth
# katakana voiced sound marks.
GRAPHEME_EXTEND_LETTERS = {0xFF9E, 0xFF9F}


@pytest.fixture(scope="module")
def quoted(native_core):
    function = native_core.kelvane_test_quoted
    function.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t]
    function.restype = ctypes.c_size_t

    def call(text: str) -> str:
        data = text.encode("utf-8")
        needed = function(data, len(data), None, 0)
        buffer = ctypes.create_string_buffer(needed)
        assert function(data, len(data), buffer, needed) == needed
        return buffer.raw[:needed].decode("utf-8")

    return call


@pytest.fixture(scope="module")
def escape_flags(native_core) -> bytes:
    """needs_escape for every code point, from a single native call."""
    function = native_core.kelvane_test_needs_escape_flags
    function.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    function.restype = None
    flags = ctypes.create_string_buffer(CODE_POINT_COUNT)
    function(flags, CODE_POINT_COUNT)
    return flags.raw[:CODE_POINT_COUNT]


@pytest.fixture(scope="module")
def native_unicode_version(native_core) -> str:
    function = native_core.kelvane_test_unicode_version
    function.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    function.restype = ctypes.c_size_t
    buffer = ctypes.create_string_buffer(32)
    length = function(buffer, len(buffer))
    return buffer.raw[:length].decode("ascii")


def committed_table() -> tuple[str, int, list[tuple[int, int]]]:
    """(Unicode version, declared size, ranges) as written in the .inc file."""
    text = TABLE_PATH.read_text(encoding="utf-8")
    version = re.search(r'escape_table_unicode_version\{"([\d.]+)"\}', text).group(1)
    size = int(re.search(r"std::array<CodePointRange, (\d+)>", text).group(1))
    ranges = [
        (int(first, 16), int(last, 16))
        for first, last in re.findall(r"\{0x([0-9a-f]+), 0x([0-9a-f]+)\}", text)
    ]
    return version, size, ranges


def load_generator() -> types.SimpleNamespace:
    return types.SimpleNamespace(**runpy.run_path(str(GENERATOR_PATH)))


def version_tuple(version: str) -> tuple[int, ...]:
    return tuple(int(part) for part in version.split("."))


# (text, what appears between the quotes)
CHARACTER_CASES = [
    pytest.param("xyxy", "xyxy", id="plain-ascii"),
    pytest.param("XYXY", "XYXY", id="case-kept"),
    pytest.param("", "", id="empty"),
    pytest.param(" x y ", " x y ", id="space-stays"),
    pytest.param("it's", "it's", id="single-quote-stays"),
    pytest.param("~!@#$%^&*()[]{}<>", "~!@#$%^&*()[]{}<>", id="ascii-punctuation"),
    pytest.param('"', '\\"', id="double-quote"),
    pytest.param("\\", "\\\\", id="backslash"),
    pytest.param("\\n", "\\\\n", id="backslash-then-n"),
    pytest.param("\t", "\\t", id="tab"),
    pytest.param("\r", "\\r", id="carriage-return"),
    pytest.param("\n", "\\n", id="line-feed"),
    pytest.param("\0", "\\0", id="nul"),
    pytest.param("\x01", "\\u{1}", id="c0-soh-no-leading-zeros"),
    pytest.param("\x0b", "\\u{b}", id="vertical-tab-lowercase-hex"),
    pytest.param("\x1b", "\\u{1b}", id="escape"),
    pytest.param("\x1f", "\\u{1f}", id="unit-separator"),
    pytest.param("\x7f", "\\u{7f}", id="delete"),
    pytest.param("\x85", "\\u{85}", id="c1-next-line"),
    pytest.param("\xa0", "\\u{a0}", id="no-break-space-zs"),
    pytest.param("\xad", "\\u{ad}", id="soft-hyphen-cf"),
    pytest.param("\u3000", "\\u{3000}", id="ideographic-space-zs"),
    pytest.param("\u2028", "\\u{2028}", id="line-separator-zl"),
    pytest.param("\u2029", "\\u{2029}", id="paragraph-separator-zp"),
    pytest.param("\xe9", "\xe9", id="e-acute-precomposed-stays"),
    pytest.param("\u03a9\u0416\u05d0", "\u03a9\u0416\u05d0", id="greek-cyrillic-hebrew-stay"),
    pytest.param("\u65e5\u672c", "\u65e5\u672c", id="cjk-stays"),
    pytest.param("e\u0301", "e\\u{301}", id="combining-acute-mn"),
    pytest.param("\u0301", "\\u{301}", id="combining-acute-alone"),
    pytest.param("\u20dd", "\\u{20dd}", id="enclosing-circle-me"),
    pytest.param("\u09be", "\\u{9be}", id="bengali-aa-mc-grapheme-extend"),
    pytest.param("\u0903", "\u0903", id="devanagari-visarga-mc-stays"),
    pytest.param("\uff9e", "\\u{ff9e}", id="halfwidth-voiced-mark-lm-grapheme-extend"),
    pytest.param("\ufe0f", "\\u{fe0f}", id="variation-selector-16"),
    pytest.param("\U000e0100", "\\u{e0100}", id="variation-selector-17"),
    pytest.param("\u200b", "\\u{200b}", id="zero-width-space-cf"),
    pytest.param("\u200c", "\\u{200c}", id="zero-width-non-joiner"),
    pytest.param("\u200d", "\\u{200d}", id="zero-width-joiner"),
    pytest.param("\u202e", "\\u{202e}", id="right-to-left-override"),
    pytest.param("\ufeff", "\\u{feff}", id="byte-order-mark"),
    pytest.param("\U000e0001", "\\u{e0001}", id="language-tag"),
    pytest.param("\ue000", "\\u{e000}", id="private-use-bmp"),
    pytest.param("\U000f0000", "\\u{f0000}", id="private-use-plane-15"),
    pytest.param("\u0378", "\\u{378}", id="unassigned-greek-gap"),
    pytest.param("\ufffe", "\\u{fffe}", id="noncharacter-fffe"),
    pytest.param("\U0010ffff", "\\u{10ffff}", id="last-code-point"),
    pytest.param("\ufffd", "\ufffd", id="replacement-character-stays"),
    pytest.param("\U0001f600", "\U0001f600", id="emoji-stays"),
    pytest.param("\U0001d11e", "\U0001d11e", id="four-byte-symbol-stays"),
    # Emoji modifiers are Sk and Grapheme_Base, not Grapheme_Extend (still
    # so in Unicode 17.0), so they stand as they are.
    pytest.param("\U0001f3fb", "\U0001f3fb", id="skin-tone-modifier-stays"),
    pytest.param("\U0001f44d\U0001f3fd", "\U0001f44d\U0001f3fd", id="emoji-with-modifier"),
    pytest.param("\U0001f468\u200d\U0001f469", "\U0001f468\\u{200d}\U0001f469", id="zwj-sequence"),
    pytest.param('a"b\\c\td\0e', 'a\\"b\\\\c\\td\\0e', id="mixed-short-escapes"),
    pytest.param("caf\xe9\u0301 \u00a0!", "caf\xe9\\u{301} \\u{a0}!", id="mixed-unicode"),
]


@pytest.mark.parametrize(("text", "inner"), CHARACTER_CASES)
def test_quoted(quoted, text, inner):
    assert quoted(text) == f'"{inner}"'


def test_quoted_handles_characters_independently_of_neighbours(quoted):
    # Decoding must stay in step across every sequence length (1 to 4 bytes)
    # and every escape: quoting the whole equals quoting each text in turn.
    texts = [case.values[0] for case in CHARACTER_CASES]
    inners = [quoted(text)[1:-1] for text in texts]
    assert quoted("".join(texts)) == '"' + "".join(inners) + '"'


def test_quoted_long_text(quoted):
    text = "\u0416\U0001f600\x01" * 1000
    assert quoted(text) == '"' + "\u0416\U0001f600\\u{1}" * 1000 + '"'


def test_native_version_is_the_committed_tables(native_unicode_version):
    version, _, _ = committed_table()
    assert native_unicode_version == version
    assert version_tuple(version) >= (15, 0, 0)


def test_committed_table_is_sorted_merged_and_in_range():
    _, size, ranges = committed_table()
    assert len(ranges) == size
    for first, last in ranges:
        assert 0 <= first <= last < CODE_POINT_COUNT
    for (_, previous_last), (next_first, _) in zip(ranges, ranges[1:]):
        # Strictly more than one apart: adjacent ranges would have been merged.
        assert previous_last + 1 < next_first


def test_needs_escape_follows_the_committed_table_everywhere(escape_flags):
    _, _, ranges = committed_table()
    expected = bytearray(CODE_POINT_COUNT)
    for first, last in ranges:
        expected[first : last + 1] = b"\x01" * (last + 1 - first)
    mismatches = [hex(cp) for cp in range(CODE_POINT_COUNT) if escape_flags[cp] != expected[cp]]
    assert mismatches == []


def test_needs_escape_agrees_with_python_unicodedata(escape_flags):
    """Cross-check against the interpreter's own, independent database.

    The interpreter's Unicode release may differ from the table's, so only
    facts that hold across releases are compared: code points unassigned
    there are skipped (unless both releases are the same); which spacing
    marks (Mc) extend graphemes changed over releases, and so is skipped;
    nonspacing and enclosing marks are compared only when they combine
    canonically, since that class never changes once assigned.
    """
    table_version, _, _ = committed_table()
    same_release = unicodedata.unidata_version == table_version
    mismatches = []
    for code_point in range(CODE_POINT_COUNT):
        character = chr(code_point)
        category = unicodedata.category(character)
        if category == "Cn":
            if not same_release:
                continue
            expected = True
        elif category in NOT_PRINTABLE_CATEGORIES:
            expected = code_point != 0x20
        elif category == "Mc":
            continue
        elif category in ("Mn", "Me"):
            if not same_release and unicodedata.combining(character) == 0:
                continue
            expected = True
        else:
            expected = code_point in GRAPHEME_EXTEND_LETTERS
        if bool(escape_flags[code_point]) != expected:
            mismatches.append(f"U+{code_point:04X} {category}")
    assert mismatches == []


def test_surrogates_need_escape_though_utf8_cannot_carry_them(escape_flags):
    assert all(escape_flags[0xD800:0xE000])
    with pytest.raises(UnicodeEncodeError):
        "\ud800".encode("utf-8")


# A miniature database: one First/Last range, a gap (Cn), a no-break space
# (Zs), the space, a combining mark listed under Grapheme_Extend, and a
# three-field line of another property that must not be mistaken for it.
MINI_UNICODE_DATA = """\
0020;SPACE;Zs;0;WS;;;;;N;;;;;
0041;LATIN CAPITAL LETTER A;Lu;0;L;;;;;N;;;;0061;
0042;LATIN CAPITAL LETTER B;Lu;0;L;;;;;N;;;;0062;
00A0;NO-BREAK SPACE;Zs;0;CS;<noBreak> 0020;;;;N;NON-BREAKING SPACE;;;;
0300;COMBINING GRAVE ACCENT;Mn;230;NSM;;;;;N;NON-SPACING GRAVE;;;;
0301;COMBINING ACUTE ACCENT;Mn;230;NSM;;;;;N;NON-SPACING ACUTE;;;;
4E00;<CJK Ideograph, First>;Lo;0;L;;;;;N;;;;;
9FFF;<CJK Ideograph, Last>;Lo;0;L;;;;;N;;;;;
"""
MINI_DERIVED_CORE_PROPERTIES = """\
# DerivedCoreProperties-99.1.0.txt
# Date: whenever

0300..0301    ; Grapheme_Extend # Mn   [2] COMBINING GRAVE ACCENT..COMBINING ACUTE ACCENT
0041          ; InCB; Extend # pretend
0042          ; Alphabetic # Lu       LATIN CAPITAL LETTER B
"""


def test_generator_on_a_miniature_database(tmp_path):
    generator = load_generator()
    (tmp_path / "UnicodeData.txt").write_text(MINI_UNICODE_DATA, encoding="utf-8")
    (tmp_path / "DerivedCoreProperties.txt").write_text(
        MINI_DERIVED_CORE_PROPERTIES, encoding="utf-8"
    )
    output = tmp_path / "tables.inc"
    assert generator.main([str(tmp_path), "-o", str(output)]) == 0
    text = output.read_text(encoding="utf-8")
    ranges = [
        (int(first, 16), int(last, 16))
        for first, last in re.findall(r"\{0x([0-9a-f]+), 0x([0-9a-f]+)\}", text)
    ]
    assert ranges == [
        (0x0000, 0x001F),  # unlisted: Cn
        (0x0021, 0x0040),  # unlisted: Cn; the space and A, B are printable
        (0x0043, 0x4DFF),  # Cn, the Zs no-break space and the marks, merged
        (0xA000, 0x10FFFF),  # after the ideograph range, which is Lo throughout
    ]
    assert 'escape_table_unicode_version{"99.1.0"}' in text
    assert "std::array<CodePointRange, 4>" in text
    assert "Unicode Character Database 99.1.0" in text


def test_generator_refuses_an_unclosed_range(tmp_path):
    generator = load_generator()
    unclosed = "4E00;<CJK Ideograph, First>;Lo;0;L;;;;;N;;;;;\n"
    (tmp_path / "UnicodeData.txt").write_text(unclosed, encoding="utf-8")
    with pytest.raises(ValueError, match="never closed"):
        generator.read_general_categories(tmp_path / "UnicodeData.txt")
