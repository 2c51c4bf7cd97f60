#!/usr/bin/env python3
"""The word-tidying rules in plain Python, written for reading rather than speed.

bench/run times tidy-words against it and checks that both write the same
Doventa_unique.txt; run it by hand in a directory that holds Doventa.txt.
"""
import re

# General category Zs, or bidirectional class WS, B or S: 29 characters.
WHITESPACE = ("\t\n\v\f\r\x1c\x1d\x1e\x1f \x85\xa0\u1680"
              + "".join(chr(c) for c in range(0x2000, 0x200B))
              + "\u2028\u2029\u202f\u205f\u3000")


def normalise(segment):
    # Apostrophes go before trimming, so whitespace behind one at an edge is trimmed too.
    return "".join(c.lower() for c in segment.replace("'", "")).strip(WHITESPACE)


def main():
    # newline="" keeps every CR: line ends are split here, not by the reader.
    with open("Doventa.txt", encoding="utf-8", newline="") as f:
        text = f.read()
    words = {}
    for line in re.split("\r\n|\r|\n", text):
        for segment in line.split(","):
            word = normalise(segment)
            if word:
                words.setdefault(word)
    with open("Doventa_unique.txt", "w", encoding="utf-8", newline="") as f:
        f.write(",".join(words))


if __name__ == "__main__":
    main()
