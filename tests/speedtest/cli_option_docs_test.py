#!/usr/bin/env python3
"""zanthe-speedtest-cli's options are written in three places: its usage text (--help, and mesh
--help for the mesh commands), its man page and the option table of docs/CLI.md. For every command
the three must name the same options, so that none of them drifts from the program.

From each source a map: command -> the options its synopsis names. The usage text and the man page
give a synopsis line per command that names option groups ("run options", "listen limits", ...)
defined on lines of their own; the table gives the commands of each option in its Commands column.
Options without a command (--help, --version) belong to the command "" (the program alone)."""

import argparse
import os
import re
import subprocess
import sys

from cli_support import Checks

check = Checks()
PROGRAM = "zanthe-speedtest-cli"
# An option: a dash or two, then a word, not inside another word (mesh-report, zanthe-speedtest).
OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z0-9-]*)")
# A group's name as the synopses name it: "run options", "listen limits".
GROUP = re.compile(r"^([a-z]+ (?:options|limits)):\s*(.*)$", re.IGNORECASE)


def synopsis_options(entries, groups):
    """command -> options, each command's entry with the groups it names expanded (a group may
    name another group, as run options name chart options)."""
    def expand(text, seen):
        names = set(OPTION.findall(text))
        for group, body in groups.items():
            if group not in seen and re.search(r"\b" + group + r"\b", text, re.IGNORECASE):
                names |= expand(body, seen | {group})
        return names

    commands = {}
    for command, text in entries:
        commands.setdefault(command, set()).update(expand(text, set()))
    return commands


def split_synopsis(lines):
    """The entries (command, text) and the groups (name -> text) of a synopsis, given as lines
    where a line starting with the program's name begins a command, "NAME options:" or "NAME
    limits:" begins a group, and any other line continues the one before."""
    entries, groups, current = [], {}, None
    for line in lines:
        text = line.strip()
        if text.startswith("usage:"):
            text = text[len("usage:"):].strip()
        group = GROUP.match(text)
        if text.startswith(PROGRAM + " "):
            words = text[len(PROGRAM):].split()
            command = "" if words[0].startswith("-") else words[0]
            entries.append([command, " ".join(words[0 if command == "" else 1:])])
            current = ("entry", len(entries) - 1)
        elif group:
            groups[group.group(1).lower()] = group.group(2)
            current = ("group", group.group(1).lower())
        elif current and text:
            if current[0] == "entry":
                entries[current[1]][1] += " " + text
            else:
                groups[current[1]] += " " + text
    return entries, groups


def usage_text_options(cli):
    """From --help and mesh --help: command -> options, and every option the texts name anywhere."""
    entries, groups, everywhere = [], {}, set()
    for arguments in (["--help"], ["mesh", "--help"]):
        result = subprocess.run([cli] + arguments, capture_output=True, timeout=60)
        text = result.stdout.decode("utf-8")
        check(result.returncode == 0 and text.startswith("usage: "),
              "%s %s prints its usage" % (PROGRAM, " ".join(arguments)))
        # The synopsis is the text before its first empty line; the rest explains it.
        synopsis = text.split("\n\n", 1)[0].splitlines()
        more_entries, more_groups = split_synopsis(synopsis)
        entries += more_entries
        groups.update(more_groups)
        # Backquotes quote another program's command line (`kubectl logs --prefix`).
        everywhere |= set(OPTION.findall(re.sub(r"`[^`]*`", "", text)))
    return synopsis_options(entries, groups), everywhere


def roff_text(line):
    """A man page line as the reader sees its words: macros, fonts, quotes and escapes gone."""
    line = re.sub(r"^\.(?:B|I|BI|IB|BR|RB|IR|RI)\s+", "", line)
    line = line.replace("\\-", "-").replace('"', "")
    line = re.sub(r"\\f[BIRP]", "", line)
    return line


def man_page_options(man_page):
    """From the man page: command -> options of its SYNOPSIS, and the options the OPTIONS section
    gives an entry of their own (the first option on the line after each .TP)."""
    with open(man_page, encoding="utf-8") as source:
        lines = source.read().splitlines()
    section, synopsis, entries_named, after_tp = None, [], set(), False
    for line in lines:
        if line.startswith(".SH "):
            section = line[4:].strip()
            continue
        if section == "SYNOPSIS":
            if line in (".br", ".PP"):
                synopsis.append("")  # a break: the next words begin a line of their own
            elif synopsis and synopsis[-1] != "" and not line.startswith((".B " + PROGRAM,)):
                synopsis[-1] += " " + roff_text(line)
            else:
                synopsis.append(roff_text(line))
        elif section == "OPTIONS":
            if after_tp:
                found = OPTION.findall(roff_text(line))
                if found:
                    entries_named.add(found[0])
            after_tp = line == ".TP"
    entries, groups = split_synopsis([line for line in synopsis if line])
    return synopsis_options(entries, groups), entries_named


def docs_table_options(docs_page):
    """From the option table of docs/CLI.md (the table whose header begins | Option | Argument |
    Commands |): command -> options. A Commands cell without a command in backquotes stands for
    the program alone."""
    with open(docs_page, encoding="utf-8") as source:
        lines = source.read().splitlines()
    commands, in_table, unclear = {}, False, []
    for line in lines:
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")] if line.startswith("|") else None
        if cells and cells[:3] == ["Option", "Argument", "Commands"]:
            in_table = True
            continue
        if not in_table:
            continue
        if not cells:
            break
        if set(cells[0]) <= set("-: "):
            continue  # the line under the header
        options = OPTION.findall(cells[0])
        if len(options) != 1:
            unclear.append(cells[0])
        for command in re.findall(r"`([a-z-]+)`", cells[2]) or [""]:
            commands.setdefault(command, set()).update(options)
    check(in_table and not unclear, "CLI.md has the option table, one option a row (not: %s)"
          % (unclear or "none"))
    return commands


def compare(what, expected, found):
    """Every command's options in `found` are those in `expected`, none missing, none extra."""
    for command in sorted(set(expected) | set(found)):
        want, have = expected.get(command, set()), found.get(command, set())
        name = command or "(the program alone)"
        check(want == have, "%s, %s: missing %s, extra %s"
              % (what, name, sorted(want - have) or "none", sorted(have - want) or "none"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--source", required=True, help="the source tree: its man page and docs/")
    options = parser.parse_args()

    usage, named_in_usage = usage_text_options(options.cli)
    every_option = set().union(*usage.values())
    check({"listen", "test", "chart", "mesh", "mesh-report", ""} <= set(usage),
          "the usage text has a synopsis for every command (%s)" % sorted(usage))
    check(named_in_usage <= every_option, "the usage text explains only options its synopses name "
          "(also: %s)" % sorted(named_in_usage - every_option))

    man, man_entries = man_page_options(
        os.path.join(options.source, "packaging", "linux", "zanthe-speedtest-cli.1.in"))
    compare("the man page's synopsis against the usage text", usage, man)
    check(man_entries == every_option, "the man page's OPTIONS: missing %s, extra %s"
          % (sorted(every_option - man_entries) or "none", sorted(man_entries - every_option) or "none"))

    docs = docs_table_options(os.path.join(options.source, "docs", "CLI.md"))
    compare("docs/CLI.md's option table against the usage text", usage, docs)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
