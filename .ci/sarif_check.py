#!/usr/bin/env python3
"""Validates SARIF logs that strtool check wrote.

    sarif_check.py --multitool PATH --schema SCHEMA LOG...

Each LOG goes through the SARIF multitool's `validate` and a JSON-schema check
against SCHEMA (SARIF 2.1.0; the multitool alone lets a bad `level` through),
plus two points neither checks. Every error and warning is printed; the exit
status is 1 when there is an error or a warning that is not explained below.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

import jsonschema

# Warnings the README explains. A string file is binary: a finding in it has
# no line, so it carries no region (SARIF2017 asks for one).
STRING_FILE_RULES = {"unused-text", "duplicate-text"}


def explained(rule_id, pointer, log):
    if rule_id != "SARIF2017":
        return False
    m = re.match(r"runs\[(\d+)\]\.results\[(\d+)\]\.locations\[\d+\]\.physicalLocation$", pointer or "")
    if not m:
        return False
    result = log["runs"][int(m.group(1))]["results"][int(m.group(2))]
    return result.get("ruleId") in STRING_FILE_RULES


def multitool(tool, path, log, problems):
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "validation.sarif")
        run = subprocess.run([tool, "validate", path, "--output", out, "--log", "ForceOverwrite"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
        # It exits 0 whatever it finds: its findings are in its own log.
        if run.returncode != 0 or not os.path.exists(out):
            problems.append(("error", "multitool", f"validate failed ({run.returncode}): {run.stdout.strip()}"))
            return
        with open(out, encoding="utf-8-sig") as f:
            report = json.load(f)
    for r in report.get("runs", []):
        for n in (r.get("invocations") or [{}])[0].get("toolExecutionNotifications", []):
            if n.get("level", "warning") == "error":
                problems.append(("error", "multitool", n.get("message", {}).get("text", "")))
        rules = r.get("tool", {}).get("driver", {}).get("rules", [])
        for res in r.get("results", []):
            level = res.get("level", "warning")
            if level not in ("error", "warning"):
                continue
            rule_id = res.get("ruleId", "?")
            message = res.get("message", {})
            args = [str(a) for a in message.get("arguments") or []]
            text = message.get("text")
            if text is None:
                # The multitool names a message template of its rule and gives its arguments.
                index = res.get("ruleIndex", -1)
                strings = rules[index].get("messageStrings", {}) if 0 <= index < len(rules) else {}
                text = strings.get(message.get("id"), {}).get("text", " ".join(args))
                text = re.sub(r"\{(\d+)\}", lambda m: args[int(m.group(1))] if int(m.group(1)) < len(args) else "", text)
            pointer = args[0] if args else ""
            if level == "warning" and explained(rule_id, pointer, log):
                level = "explained"
            problems.append((level, rule_id, text))


def schema_check(schema, log, problems):
    validator_class = jsonschema.validators.validator_for(schema)
    validator = validator_class(schema, format_checker=validator_class.FORMAT_CHECKER)
    for e in sorted(validator.iter_errors(log), key=lambda e: list(map(str, e.absolute_path))):
        where = "/".join(str(p) for p in e.absolute_path)
        problems.append(("error", "schema", f"{where}: {e.message}"))


def own_checks(log, problems):
    for i, run in enumerate(log.get("runs", [])):
        for rule in run.get("tool", {}).get("driver", {}).get("rules", []):
            if not rule.get("helpUri"):
                problems.append(("error", "strtool", f"runs[{i}]: rule {rule.get('id')} has no helpUri"))
        for j, inv in enumerate(run.get("invocations", [])):
            notes = inv.get("toolExecutionNotifications", [])
            if inv.get("executionSuccessful") is False and not any(n.get("level") == "error" for n in notes):
                problems.append(("error", "strtool", f"runs[{i}].invocations[{j}]: executionSuccessful is false, "
                                 "but no notification at level error says what could not be read"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--multitool", required=True)
    ap.add_argument("--schema", required=True)
    ap.add_argument("logs", nargs="+")
    a = ap.parse_args()
    with open(a.schema, encoding="utf-8") as f:
        schema = json.load(f)
    failed = False
    for path in a.logs:
        with open(path, encoding="utf-8") as f:
            log = json.load(f)
        problems = []
        multitool(a.multitool, path, log, problems)
        schema_check(schema, log, problems)
        own_checks(log, problems)
        counts = {k: sum(1 for p in problems if p[0] == k) for k in ("error", "warning", "explained")}
        for level, rule_id, text in problems:
            print(f"{path}: {level}: {rule_id}: {text}")
        print(f"{path}: {counts['error']} errors, {counts['warning']} warnings, "
              f"{counts['explained']} explained warnings")
        failed = failed or counts["error"] > 0 or counts["warning"] > 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
