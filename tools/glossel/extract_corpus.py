#!/usr/bin/env python3
"""Builds the language identifier's text corpus from installed Debian packages.

Training text (one sentence a line, OUT/train/<label>.txt):
  - message catalogues (.mo) under /usr/share/locale: the translations, and the
    English source strings for "en";
  - translated manual pages under /usr/share/man/<lang> (manpages-* packages)
    and the English ones under /usr/share/man/man*.
Word lists (OUT/words/<label>.txt): /usr/share/dict word lists (w* packages).
Fortune cookies (fortunes-* packages) are split by cookie file: half of the
files of each language are training text, the other half held out.
Held-out text (OUT/test/<label>.txt): those fortune files, plus the message
catalogues of a fixed share of text domains that are left out of training. Any held-out line whose
normalised form also occurs in the training text is dropped by the trainer.

See tools/glossel/README.md for the package list and the rebuild command.
"""
import gzip
import os
import random
import re
import struct
import sys
import zlib
from collections import defaultdict

OUT = sys.argv[1] if len(sys.argv) > 1 else "corpus"
MAX_TRAIN_LINES = 60000

# Locale folder or man folder name -> label. Unlisted regional variants fall
# back to the part before "_"; script variants ("@latin") are left out.
ALIASES = {"pt_BR": "pt", "pt_PT": "pt", "nb_NO": "nb", "no": "nb", "de_CH": "de", "bn_IN": "bn", "bn_BD": "bn",
           "ro_MD": "ro", "mo": "ro", "en_GB": "en", "en_AU": "en", "en_CA": "en", "en_NZ": "en", "en_US": "en",
           "kmr": "ku", "cz": "cs", "brasil": "pt", "kw_GB": "kw", "pa_PK": None, "az_IR": None, "zh_CN": None,
           "zh_TW": None, "zh_HK": None, "zh_Hans": None, "zh_Hant": None, "en": None}
# Scripts the router decides on its own need no model label.
DECIDED = {"el", "he", "ja", "ko", "zh", "ka", "hy", "th", "lo", "km", "my", "am", "ti", "si", "ta", "te", "kn", "ml",
           "gu", "pa", "or", "bo", "dv", "syr", "chr", "mn", "iu", "dz", "gez", "byn", "tig", "wal"}


def label_of(name):
    if "@" in name:
        return None
    if name in ALIASES:
        return ALIASES[name]
    base = name.split("_")[0]
    if base in DECIDED:
        return None
    return base


def held_out_domain(domain):
    return zlib.crc32(domain.encode()) % 10 == 0


def mo_pairs(path):
    try:
        data = open(path, "rb").read()
    except OSError:
        return []
    if len(data) < 28:
        return []
    magic = struct.unpack("<I", data[:4])[0]
    end = "<" if magic == 0x950412DE else ">" if magic == 0xDE120495 else None
    if end is None:
        return []
    _, n, orig, trans = struct.unpack(end + "4I", data[4:20])
    pairs = []
    for i in range(n):
        ol, oo = struct.unpack(end + "2I", data[orig + 8 * i: orig + 8 * i + 8])
        tl, to = struct.unpack(end + "2I", data[trans + 8 * i: trans + 8 * i + 8])
        msgid = data[oo: oo + ol].split(b"\0")[0]
        msgstrs = data[to: to + tl].split(b"\0")
        if not msgid:
            continue
        try:
            mid = msgid.decode("utf-8")
            strs = [s.decode("utf-8") for s in msgstrs if s]
        except UnicodeDecodeError:
            continue
        if "\x04" in mid:
            mid = mid.split("\x04", 1)[1]
        pairs.append((mid, strs))
    return pairs


PLACEHOLDER = re.compile(r"%(\d+\$)?[-+ #0']*(\d+|\*)?(\.(\d+|\*))?(hh|h|ll|l|L|q|j|z|t|I64)?[a-zA-Z%@]|\{[^{}]*\}|<[^<>]*>|&[a-z]+;|\$\{?[A-Za-z_]+\}?")
URLISH = re.compile(r"\S*[/\\]\S*|\S+\.\S+\.\S+|\S*[=_]\S*")


def clean_ui(text):
    text = PLACEHOLDER.sub(" ", text)
    text = text.replace("&", "").replace("\\n", " ").replace("\\t", " ")
    text = re.sub(r"(?<=\w)_(?=\w)", "", text)
    text = URLISH.sub(" ", text)
    return text


SENTENCE_END = re.compile(r"(?<=[.!?…。])\s+")


def sentences(text):
    for line in re.split(r"[\n\r]+", text):
        for s in SENTENCE_END.split(line):
            s = re.sub(r"\s+", " ", s).strip(" -–—:;,*•·\"'()[]")
            words = s.split()
            if len(words) < 3 or len(words) > 60:
                continue
            letters = sum(ch.isalpha() for ch in s)
            if letters < 0.6 * len(s.replace(" ", "")):
                continue
            yield s


ROFF_ESCAPES = re.compile(r"\\f(\[[^\]]*\]|\(..|.)|\\s[+-]?\d+|\\\*(\[[^\]]*\]|\(..|.)|\\[&|^%:,/~0 ]|\\c|\\e")
ROFF_CHARS = {"\\(em": "—", "\\(en": "–", "\\(aq": "'", "\\(dq": '"', "\\(lq": "\u201c", "\\(rq": "\u201d",
              "\\(bu": "", "\\(co": "", "\\-": "-", "\\(hy": "-", "\\[aq]": "'", "\\[lq]": "\u201c", "\\[rq]": "\u201d",
              "\\[em]": "—", "\\[en]": "–", "\\(Fo": "«", "\\(Fc": "»", "\\[Fo]": "«", "\\[Fc]": "»"}


def man_text(path):
    try:
        raw = gzip.open(path).read().decode("utf-8")
    except (OSError, UnicodeDecodeError, EOFError):
        return ""
    out = []
    in_example = False
    for line in raw.splitlines():
        if line.startswith((".EX", ".nf", ".Vb")):
            in_example = True
        elif line.startswith((".EE", ".fi", ".Ve")):
            in_example = False
            continue
        if in_example or line.startswith(("'", ".\\\"", '\\"')):
            continue
        if line.startswith("."):
            m = re.match(r"\.(B|I|BI|BR|IR|RB|RI|IB|SM|SB)\s+(.*)", line)
            if not m:
                if line.startswith((".TH", ".SH", ".SS")):
                    out.append("\n")
                continue
            line = m.group(2).replace('"', "")
        for k, v in ROFF_CHARS.items():
            line = line.replace(k, v)
        line = ROFF_ESCAPES.sub("", line)
        line = re.sub(r"\\\[[^\]]*\]|\\\(..", "", line)
        out.append(line)
    text = " ".join(out)
    return URLISH.sub(" ", text)


def main():
    train = defaultdict(list)
    test = defaultdict(list)
    everyday = defaultdict(list)  # fortune text: everyday language, always kept

    # Message catalogues.
    base = "/usr/share/locale"
    for loc in sorted(os.listdir(base)):
        lab = label_of(loc)
        folder = os.path.join(base, loc, "LC_MESSAGES")
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".mo"):
                continue
            domain = name[:-3]
            if domain.startswith("iso_"):  # names of countries, scripts and currencies
                continue
            target = test if held_out_domain(domain) else train
            for mid, strs in mo_pairs(os.path.join(folder, name)):
                english = list(sentences(clean_ui(mid)))
                if loc == "de":  # every catalogue's source strings, once
                    target["en"].extend(english)
                if lab is None:
                    continue
                for s in strs:
                    if s.strip() == mid.strip():
                        continue  # left untranslated
                    target[lab].extend(sentences(clean_ui(s)))

    # Manual pages.
    man = "/usr/share/man"
    for entry in sorted(os.listdir(man)):
        full = os.path.join(man, entry)
        if entry.startswith("man") and os.path.isdir(full):
            lab, sections = "en", [full]
        else:
            lab = label_of(entry)
            if lab is None or not os.path.isdir(full):
                continue
            sections = [os.path.join(full, s) for s in sorted(os.listdir(full)) if s.startswith("man")]
        for sec in sections:
            for page in sorted(os.listdir(sec)):
                if page.endswith(".gz"):
                    train[lab].extend(sentences(man_text(os.path.join(sec, page))))

    # Fortune cookies: half the files of each language train, half are held out.
    fort = "/usr/share/games/fortunes"
    italian_root = ("definizioni", "italia", "itatrek", "leggi", "luttazzi", "paolotedeschi", "formiche", "zuse",
                    "norm", "jackfr")
    not_english = italian_root + ("brasil",)
    groups = {"": "en"}
    for sub in os.listdir(fort):
        if os.path.isdir(os.path.join(fort, sub)) and sub not in ("off",):
            groups[sub] = label_of(sub) if sub not in ("it",) else "it"
    for sub, lab in groups.items():
        if lab is None:
            continue
        folder = os.path.join(fort, sub)
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if name.endswith((".dat", ".u8")) or os.path.isdir(path) or os.path.islink(path):
                continue
            if sub == "" and name in not_english:
                continue
            target = test if zlib.crc32(f"{lab}/{name}".encode()) % 2 else everyday
            try:
                text = open(path, "rb").read().decode("utf-8")
            except UnicodeDecodeError:
                text = open(path, "rb").read().decode("latin-1")
            for cookie in re.split(r"\n%\n", text):
                cookie = re.sub(r"^\s*--.*$", "", cookie, flags=re.M)  # attributions
                target[lab].extend(sentences(cookie.replace("\n", " ")))
    # Italian and Brazilian cookies live beside the English ones.
    for name in not_english:
        path = os.path.join(fort, name)
        if os.path.isfile(path):
            lab = "pt" if name == "brasil" else "it"
            target = test if zlib.crc32(f"{lab}/{name}".encode()) % 2 else everyday
            text = open(path, "rb").read().decode("utf-8", "replace")
            for cookie in re.split(r"\n%\n", text):
                target[lab].extend(sentences(cookie.replace("\n", " ")))

    rnd = random.Random(7)
    os.makedirs(os.path.join(OUT, "train"), exist_ok=True)
    os.makedirs(os.path.join(OUT, "test"), exist_ok=True)
    for lab in sorted(set(train) | set(everyday)):
        first = list(dict.fromkeys(everyday[lab]))
        lines = list(dict.fromkeys(train[lab]))
        rnd.shuffle(lines)
        lines = first + lines[:max(0, MAX_TRAIN_LINES - len(first))]
        with open(os.path.join(OUT, "train", lab + ".txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
    for lab, lines in sorted(test.items()):
        lines = list(dict.fromkeys(lines))
        rnd.shuffle(lines)
        with open(os.path.join(OUT, "test", lab + ".txt"), "w") as f:
            f.write("\n".join(lines[:5000]) + "\n")

    # Word lists.
    os.makedirs(os.path.join(OUT, "words"), exist_ok=True)
    lists = {"american-english": "en", "polish": "pl", "ngerman": "de", "french": "fr", "italian": "it",
             "spanish": "es", "dutch": "nl", "bokmaal": "nb", "swedish": "sv", "danish": "da", "portuguese": "pt",
             "brazilian": "pt", "catalan": "ca", "ukrainian": "uk", "bulgarian": "bg", "irish": "ga",
             "faroese": "fo", "galician-minimos": "gl"}
    words = defaultdict(list)
    for name, lab in lists.items():
        path = os.path.join("/usr/share/dict", name)
        if os.path.isfile(path):
            raw = open(path, "rb").read()
            try:
                text = raw.decode("utf-8")
            except UnicodeDecodeError:
                text = raw.decode("latin-1")
            words[lab].extend(w for w in text.split() if "'" not in w and w.isalpha())
    for lab, ws in words.items():
        ws = list(dict.fromkeys(ws))
        rnd.shuffle(ws)
        with open(os.path.join(OUT, "words", lab + ".txt"), "w") as f:
            f.write("\n".join(ws[:200000]) + "\n")


if __name__ == "__main__":
    main()
