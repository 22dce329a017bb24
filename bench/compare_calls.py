#!/usr/bin/env python3
"""Compares the calls the checker's scanner finds with what clang's own lexer
sees, on a sample of real C files and on copies of them with calls injected at
random places. Prints misses, false hits and wrong positions by class.

  bench/compare_calls.py [--tree DIR] [--files N] [--inject N] [--names a,b] [--seed S]

The reference is clang's raw token stream (clang -cc1 -dump-raw-tokens): a name
followed by "(" outside comments and literals, outside directive lines other
than a #define's body, and outside branches a literal "#if 0" / "#elif 0" (or
the #else of a literal "#if 1") removes. Declarations are in the reference too;
misses that read as one are counted apart. The scanner's view comes from
bench/scan_calls (the bench preset's build).
"""
import argparse
import multiprocessing
import os
import random
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCAN = os.path.join(ROOT, "build", "bench", "bench", "scan_calls")
SCANNER = SCAN
TOKEN = re.compile(r"(\w+) '(.*?)'\t(.*?)\tLoc=<[^>]*:(\d+):(\d+)>\n", re.S)
TYPE_WORDS = {"void", "char", "short", "int", "long", "float", "double", "signed", "unsigned", "_Bool", "struct",
              "union", "enum", "const", "volatile", "static", "extern", "inline", "__inline", "__always_inline",
              "register", "typedef", "noinline", "__init", "__exit"}
STATEMENT_WORDS = {"return", "else", "do", "case", "goto", "sizeof", "if", "while", "for", "switch"}


def limit():
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    resource.setrlimit(resource.RLIMIT_CPU, (60, 60))


def raw_tokens(path):
    try:
        out = subprocess.run(["clang", "-cc1", "-dump-raw-tokens", path], capture_output=True, timeout=60,
                             preexec_fn=limit).stderr.decode("latin-1")
    except subprocess.TimeoutExpired:
        return None
    toks = []
    line_start = True  # a real line end came since the last token (a splice is none)
    space = False      # a blank or a comment came since the last token
    for m in TOKEN.finditer(out):
        kind, text, flags, line, col = m.group(1), m.group(2), m.group(3), int(m.group(4)), int(m.group(5))
        text = re.sub(r"\\[ \t\f\v]*(\r\n|\n|\r)", "", text)
        if kind == "unknown" and text.strip(" \t\r\n\f\v") == "":
            line_start = line_start or "\n" in text or "\r" in text
            space = True
            continue
        if kind == "comment":
            space = True
            continue
        toks.append((kind, text, line_start, space, line, col))
        line_start = space = False
    return toks


def number(text):
    t = text.rstrip("uUlL")
    try:
        return int(t, 0) if not (len(t) > 1 and t[0] == "0" and t[1].isdigit()) else int(t, 8)
    except ValueError:
        return None


def reference(path, names):
    """Call sites as {(line, col, name): decl_like}."""
    toks = raw_tokens(path)
    if toks is None:
        return None
    sites = {}
    # Each open conditional: [parent_live, live, done, sure, unsure]; sure: taken
    # whatever is not known here, unsure: an earlier branch was not decided.
    stack = []
    known = {}  # what this file says of a name: ("number", v), ("defined",) or ("undefined",)
    live = lambda: not stack or stack[-1][1]
    sure = lambda: all(f[3] for f in stack)
    i, n = 0, len(toks)
    directive_end = -1
    depth = enum_depth = 0
    enum_open = False
    enum_at = []
    while i < n:
        kind, text, sol, lead, line, col = toks[i]
        if kind == "hash" and sol:
            j = i + 1
            while j < n and not toks[j][2]:
                j += 1
            words = toks[i + 1:j]
            name = words[0][1] if words else ""
            rest = words[1:]
            value = None  # 1 or 0 when decided
            if name in ("if", "elif") and len(rest) == 1:
                if rest[0][0] == "numeric_constant":
                    value = int(number(rest[0][1]) not in (None, 0)) if number(rest[0][1]) is not None else None
                elif rest[0][1] in known:
                    k = known[rest[0][1]]
                    value = 0 if k[0] == "undefined" else (int(k[1] != 0) if k[0] == "number" else None)
            elif name in ("ifdef", "ifndef", "elifdef", "elifndef") and rest and rest[0][1] in known:
                value = int((known[rest[0][1]][0] != "undefined") == (name in ("ifdef", "elifdef")))
            if name in ("if", "ifdef", "ifndef"):
                p, ps = live(), sure()
                if not p:
                    stack.append([False, False, True, False, False])
                else:
                    stack.append([True, value != 0, value == 1, value == 1 and ps, value is None])
            elif name in ("elif", "elifdef", "elifndef") and stack:
                f = stack[-1]
                if not f[0] or f[2]:
                    f[1], f[3] = False, False
                else:
                    f[1], f[2], f[3] = value != 0, value == 1, value == 1 and not f[4]
                    f[4] = f[4] or value is None
            elif name == "else" and stack:
                f = stack[-1]
                f[1] = f[0] and not f[2]
                f[3] = f[1] and not f[4]
                f[2] = True
            elif name == "endif" and stack:
                stack.pop()
            if name in ("define", "undef") and len(words) > 1 and live():
                target, body = words[1][1], words[2:]
                if not sure():
                    known.pop(target, None)
                elif name == "undef":
                    known[target] = ("undefined",)
                elif len(body) == 1 and body[0][0] == "numeric_constant" and number(body[0][1]) is not None:
                    known[target] = ("number", number(body[0][1]))
                else:
                    known[target] = ("defined",)
            if name == "define" and live() and len(words) > 1:
                # The body starts after the macro's name and its parameters.
                k = i + 3
                if k < j and toks[k][1] == "(" and not toks[k][3]:
                    while k < j and toks[k][1] != ")":
                        k += 1
                    k += 1
                directive_end = j
                i = k
                continue
            i = j
            continue
        if live() and kind == "raw_identifier" and text == "enum":
            enum_open = True
        elif live() and text == "{":
            depth += 1
            if enum_open:
                enum_depth += 1
                enum_at.append(depth)
            enum_open = False
        elif live() and text == "}":
            if enum_at and enum_at[-1] == depth:
                enum_at.pop()
                enum_depth -= 1
            depth -= 1
        elif live() and text == ";":
            enum_open = False
        if kind == "raw_identifier" and text in names and live():
            in_define = i < directive_end
            if i + 1 < n and toks[i + 1][1] == "(":
                if not in_define or i + 1 < directive_end:
                    sites[(line, col, text)] = site_class(toks, i, enum_depth > 0)
        i += 1
    return sites


def site_class(toks, i, in_enum):
    """What kind of call site i is, for counting misses by class."""
    if decl_like(toks, i):
        return "reads as a declaration"
    if in_enum:
        return "in an enum"
    args = toks[i + 2:i + 4]
    if args and args[0][1] == ")":
        return "empty argument list"
    if args and args[0][0] == "raw_identifier" and args[0][1] in TYPE_WORDS:
        return "argument starts with a type word"
    for k in range(i + 2, min(i + 4096, len(toks)) - 1):
        t, u = toks[k], toks[k + 1]
        if t[1] in (")", ","):
            break
        if t[0] == "raw_identifier" and t[1] in TYPE_WORDS and toks[k - 1][1] == ",":
            return "argument starts with a type word"
    first = toks[i + 2:i + 4]
    if len(first) == 2 and all(t[0] == "raw_identifier" for t in first):
        return "argument starts with two names"
    for k in range(i + 2, min(i + 4096, len(toks)) - 2):
        if toks[k][1] == ")":
            break
        if toks[k][1] == "," and all(t[0] == "raw_identifier" for t in toks[k + 1:k + 3]):
            return "argument starts with two names"
    return "other"


def decl_like(toks, i):
    """Whether the tokens before i read as a declaration's specifiers."""
    k = i - 1
    while k >= 0 and toks[k][1] == "*":
        k -= 1
    seen = False
    while k >= 0 and toks[k][0] == "raw_identifier" and toks[k][1] not in STATEMENT_WORDS:
        seen = True
        k -= 1
        if toks[k + 1][2]:
            break
    return seen and (k < 0 or toks[k][1] in (";", "{", "}", ")") or toks[k][2] or toks[k + 1][2])


def scanned(paths, names):
    found = {}
    for start in range(0, len(paths), 200):
        batch = paths[start:start + 200]
        out = subprocess.run([SCANNER, ",".join(sorted(names))] + batch, capture_output=True, timeout=600,
                             preexec_fn=limit).stdout.decode("latin-1")
        for row in out.splitlines():
            p, line, col, name, _ = row.split("\t")
            found.setdefault(p, set()).add((int(line), int(col), name))
    return found


def compare(paths, names, label, show):
    with multiprocessing.Pool(4) as pool:
        refs = pool.starmap(reference, [(p, names) for p in paths])
    got = scanned(paths, names)
    total = false_hits = wrong_pos = 0
    misses = {}
    examples = {"false hit": [], "wrong position": []}
    for p, ref in zip(paths, refs):
        if ref is None:
            continue
        mine = got.get(p, set())
        total += len(ref)
        missing = set(ref) - mine
        extra = mine - set(ref)
        by_line = {}
        for s in extra:
            by_line.setdefault((s[0], s[2]), []).append(s)
        for s in sorted(missing):
            if by_line.get((s[0], s[2])):
                wrong_pos += 1
                extra.discard(by_line[(s[0], s[2])].pop())
                examples["wrong position"].append((p, s))
            else:
                misses.setdefault(ref[s], []).append((p, s))
        false_hits += len(extra)
        examples["false hit"] += [(p, s) for s in sorted(extra)]
    print(f"{label}: {len(paths)} files, {total} call sites in clang's tokens; "
          f"misses {sum(len(v) for v in misses.values())}, false hits {false_hits}, wrong positions {wrong_pos}")
    for what, rows in sorted(misses.items()):
        print(f"  misses, {what}: {len(rows)}")
        for p, s in rows[:show]:
            print(f"    {p}:{s[0]}:{s[1]} {s[2]}")
    for what, rows in examples.items():
        for p, s in rows[:show]:
            print(f"  {what}: {p}:{s[0]}:{s[1]} {s[2]}")
    return misses, false_hits, wrong_pos


# Calls of every shape the scanner must take for calls, whatever the first words.
INJECTED = [b" get_stringx(4, 1) ", b" get_stringx() ", b" get_stringx(struct s, m) ", b" get_stringx(ap, int) ",
            b" get_stringx(KERN_INFO NAME \"x\") ", b" get_stringx(4, sizeof a / sizeof a[0]) "]


def inject(paths, count, rng, folder):
    out = []
    for k, p in enumerate(paths):
        with open(p, "rb") as f:
            data = f.read()
        places = sorted(rng.randrange(len(data) + 1) for _ in range(count))
        pieces, last = [], 0
        for at in places:
            pieces += [data[last:at], rng.choice(INJECTED)]
            last = at
        pieces.append(data[last:])
        q = os.path.join(folder, f"{k}_{os.path.basename(p)}")
        with open(q, "wb") as f:
            f.write(b"".join(pieces))
        out.append(q)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tree", default="/tmp/linux/linux-source-6.1")
    ap.add_argument("--files", type=int, default=1500)
    ap.add_argument("--inject", type=int, default=400)
    ap.add_argument("--names", default="writel,printk,offsetof,container_of,va_arg,kfree,memcpy,pr_err,readl")
    ap.add_argument("--seed", type=int, default=17)
    ap.add_argument("--show", type=int, default=8)
    ap.add_argument("--scanner", default=SCAN, help="another build of bench/scan_calls, to compare two")
    args = ap.parse_args()
    global SCANNER
    SCANNER = args.scanner
    if not os.path.exists(SCANNER):
        sys.exit("compare_calls: build the bench preset first (bench/scan_calls)")
    os.nice(5)
    rng = random.Random(args.seed)
    sources = []
    for top, _, files in os.walk(args.tree):
        sources += [os.path.join(top, f) for f in files if f.endswith((".c", ".h"))]
    sources.sort()
    sample = rng.sample(sources, min(args.files, len(sources)))
    names = set(args.names.split(","))
    compare(sample, names, "real calls", args.show)
    with tempfile.TemporaryDirectory() as folder:
        injected = inject(sample[:args.inject], 5, rng, folder)
        compare(injected, {"get_stringx"}, "injected calls", args.show)


if __name__ == "__main__":
    main()
