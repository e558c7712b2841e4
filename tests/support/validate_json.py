#!/usr/bin/env python3
"""Validates a JSON document (file) against a JSON Schema (file); exit 0 when valid."""
import json
import sys

import jsonschema

with open(sys.argv[1]) as schema_file, open(sys.argv[2]) as document_file:
    schema = json.load(schema_file)
    document = json.load(document_file)
try:
    jsonschema.validate(document, schema)
except jsonschema.ValidationError as error:
    print(error.message, file=sys.stderr)
    sys.exit(1)
