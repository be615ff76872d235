#!/usr/bin/env python3
"""Reads a file of JSON lines strictly and prints each object's fields, one
"name<TAB>type<TAB>value" line each, an empty line after each object.
Exits 1, naming the line, when a line is not exactly one JSON object."""
import json
import sys


def unique(pairs):
    names = [name for name, _ in pairs]
    if len(set(names)) != len(names):
        raise ValueError("a name appears twice")
    return dict(pairs)


def main(path):
    with open(path, "rb") as f:
        raw = f.read()
    sys.stdout.reconfigure(encoding="utf-8")
    for number, line in enumerate(raw.split(b"\n")[:-1], 1):
        try:
            text = line.decode("utf-8", errors="strict")
            value = json.loads(text, object_pairs_hook=unique,
                               parse_constant=lambda c: (_ for _ in ()).throw(ValueError(c)))
        except ValueError as e:
            print(f"{path}:{number}: {e}", file=sys.stderr)
            return 1
        if not isinstance(value, dict):
            print(f"{path}:{number}: not an object", file=sys.stderr)
            return 1
        for name, field in value.items():
            kind = "null" if field is None else type(field).__name__
            shown = "" if field is None else str(field)
            print(f"{name}\t{kind}\t{json.dumps(shown, ensure_ascii=False)[1:-1]}")
        print()
    if raw and not raw.endswith(b"\n"):
        print(f"{path}: the last line has no line feed", file=sys.stderr)
        return 1
    return 0


sys.exit(main(sys.argv[1]))
