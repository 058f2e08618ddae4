"""The README's examples run as written and print what it says they print;
the sequence that ships with the quick-start is the one its generator writes."""

import doctest
import pathlib
import re
import runpy

import pytest

import kelvane

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = ROOT / "README.md"


def test_readme_examples(monkeypatch):
    blocks = re.findall(r"^```pycon\n(.*?)^```$", README.read_text(), re.MULTILINE | re.DOTALL)
    assert len(blocks) >= 5
    monkeypatch.chdir(ROOT)  # the examples read examples/data/*.txt
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    globs: dict = {}
    for number, block in enumerate(blocks):
        test = parser.get_doctest(block, globs, f"README.md, example {number + 1}", str(README), 0)
        for example in test.examples:
            if example.source.startswith("kelvane.is_debug_build()"):
                # The README shows a Release build; CI also tests a Debug one.
                example.want = f"{kelvane.is_debug_build()}\n"
        runner.run(test, clear_globs=False)
        globs = test.globs  # one namespace, as for a reader who types them in order
    failed, attempted = runner.summarize(verbose=False)
    assert attempted > 0 and failed == 0


def test_the_example_sequence_is_what_its_generator_writes(tmp_path, capsys):
    generator = runpy.run_path(str(ROOT / "examples" / "make_sequence.py"))
    generator["main"]([str(tmp_path)])
    capsys.readouterr()
    for name in ("gt.txt", "tracker.txt"):
        shipped = (ROOT / "examples" / "data" / name).read_bytes()
        assert (tmp_path / name).read_bytes() == shipped, name


@pytest.mark.parametrize("name", ["gt.txt", "tracker.txt"])
def test_the_example_files_are_motchallenge_text(name):
    lines = (ROOT / "examples" / "data" / name).read_text().splitlines()
    assert len(lines) > 1000
    for line in lines:
        fields = line.split(",")
        assert len(fields) == 10 and int(fields[0]) >= 1 and fields[7:] == ["-1", "-1", "-1"], line
