#!/usr/bin/env python3
"""A recipe of an Arduino platform as the IDE on Windows expands and runs it, for the tests:
loads platform.txt, platform.local.txt, boards.txt and boards.local.txt as the IDE's property
files are loaded there (a key's ".windows" form replaces it, ".linux" and ".macosx" ones are
left out), takes the board's properties over the platform's and the build's own (NAME=VALUE
arguments, as the IDE's --pref) over both, expands {property} references the way the builder
does (ten rounds; unknown ones stay); a tool's recipe (tools.TOOL.KEY) sees the tool's own
properties as its upload does ({path}, {cmd.path}). Then splits the result into words as the builder does
(quotes group, no escapes). Prints the words, each ended by a NUL byte.
  arduino_recipe.py PLATFORM_DIR BOARD RECIPE_KEY [NAME=VALUE ...]"""
import os
import re
import sys


def load(path, into):
    if not os.path.exists(path):
        return
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            line = line.strip()
            if not line or line.startswith("#") or "=" not in line:
                continue
            key, value = line.split("=", 1)
            key, value = key.strip(), value.strip()
            if key.endswith(".linux") or key.endswith(".macosx"):
                continue
            if key.endswith(".windows"):
                key = key[: -len(".windows")]
            into[key] = value


def expand(text, props):
    for _ in range(10):
        new = re.sub(r"\{([^{}]+)\}", lambda m: props.get(m.group(1), m.group(0)), text)
        if new == text:
            break
        text = new
    return text


def split(text):
    words, word, quote, started = [], "", None, False
    for c in text:
        if quote:
            if c == quote:
                quote = None
            else:
                word += c
        elif c in "\"'":
            quote, started = c, True
        elif c in " \t":
            if started:
                words.append(word)
            word, started = "", False
        else:
            word, started = word + c, True
    if started:
        words.append(word)
    return words


def main():
    platform, board, recipe = sys.argv[1:4]
    props, boards = {}, {}
    load(os.path.join(platform, "platform.txt"), props)
    load(os.path.join(platform, "platform.local.txt"), props)
    load(os.path.join(platform, "boards.txt"), boards)
    load(os.path.join(platform, "boards.local.txt"), boards)
    for key, value in boards.items():
        if key.startswith(board + "."):
            props[key[len(board) + 1 :]] = value
    tool = re.match(r"tools\.([^.]+)\.", recipe)
    if tool:
        prefix = tool.group(0)
        for key, value in list(props.items()):
            if key.startswith(prefix):
                props[key[len(prefix) :]] = value
    for pair in sys.argv[4:]:
        key, value = pair.split("=", 1)
        props[key] = value
    if recipe not in props:
        sys.exit("no %s for %s in %s" % (recipe, board, platform))
    for word in split(expand(props[recipe], props)):
        sys.stdout.write(word + "\0")


main()
