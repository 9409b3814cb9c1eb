#!/usr/bin/env python3
"""Picks the benchmark's held-out sentences from the corpus's test/ folder.

Keeps sentences of 3 to 20 words and drops every one whose simplified form
(lower case, letters and spaces only) equals a training sentence or one of
its clauses, so no benchmark sentence comes from the training text.

  make_heldout.py CORPUS bench/glossel/heldout.tsv [PER_LANGUAGE]
"""
import os
import random
import re
import sys

corpus, out = sys.argv[1], sys.argv[2]
per_language = int(sys.argv[3]) if len(sys.argv) > 3 else 300


def simple(text):
    return " ".join("".join(ch if ch.isalpha() else " " for ch in text.lower()).split())


seen = set()
train = os.path.join(corpus, "train")
for name in os.listdir(train):
    with open(os.path.join(train, name), encoding="utf-8") as f:
        for line in f:
            seen.add(simple(line))
            for clause in re.split(r"[.!?;:,()\"«»„“”]", line):
                seen.add(simple(clause))

rnd = random.Random(11)
rows = []
test = os.path.join(corpus, "test")
for name in sorted(os.listdir(test)):
    label = name[:-4]
    with open(os.path.join(test, name), encoding="utf-8") as f:
        lines = [l.strip() for l in f if l.strip()]
    picked = []
    for line in lines:
        line = re.sub(r"\s+", " ", line.replace("\t", " "))
        words = line.split()
        if not 3 <= len(words) <= 20 or simple(line) in seen or len(simple(line)) < 8:
            continue
        picked.append(line)
    picked = list(dict.fromkeys(picked))
    rnd.shuffle(picked)
    rows.extend((label, s) for s in picked[:per_language])

os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
with open(out, "w", encoding="utf-8") as f:
    for label, s in rows:
        f.write(f"{label}\t{s}\n")
print(f"{len(rows)} sentences", file=sys.stderr)
