#!/usr/bin/env python3
"""Checks a JSON document against a JSON Schema (draft 2020-12), for the tests.

validate_json.py SCHEMA DOCUMENT: exit 0 when the document holds to the schema; 1 with each
error on standard output when it does not (or is no JSON); 3 when this Python has no jsonschema
(Debian's python3-jsonschema).
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("jsonschema is not installed for this python3 (apt-get install python3-jsonschema)")
    sys.exit(3)


def main(schema_path, document_path):
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    try:
        with open(document_path, encoding="utf-8") as f:
            document = json.load(f)
    except ValueError as error:
        print(f"(document): no JSON: {error}")
        return 1
    validator = jsonschema.Draft202012Validator(schema)
    errors = sorted(validator.iter_errors(document), key=lambda e: [str(p) for p in e.path])
    for error in errors:
        print("/".join(str(p) for p in error.path) or "(document)", ":", error.message)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
