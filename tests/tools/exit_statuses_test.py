#!/usr/bin/env python3
"""Each tool's --help ends with the exit statuses of its column in README's table, word for word.

Usage: exit_statuses_test.py README.md TOOL=COMMAND...
  TOOL is the column's heading (without backticks), COMMAND the tool's command line (split as a
  shell would), run with --help appended.
"""
import re
import shlex
import subprocess
import sys
import unittest

HELP_BLOCK = re.compile(r"^exit status:\n((?:  \d+  \S[^\n]*\n)+)\Z", re.MULTILINE)


def readme_table(path):
    """{tool: {status: text}} from the table whose first heading is "status"."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("| status |"))
    tools = [cell.strip().strip("`") for cell in lines[start].strip("|").split("|")][1:]
    table = {tool: {} for tool in tools}
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        status, texts = int(cells[0]), cells[1:]
        for tool, text in zip(tools, texts):
            if text:
                table[tool][status] = text
    return table


def help_statuses(command):
    """{status: text} from the block that ends the tool's --help."""
    run = subprocess.run(command + ["--help"], capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        raise AssertionError(f"{command} --help: status {run.returncode}: {run.stderr}")
    block = HELP_BLOCK.search(run.stdout)
    if block is None:
        raise AssertionError(f"{command} --help does not end with an 'exit status:' block")
    statuses = {}
    for line in block.group(1).splitlines():
        status, text = line.strip().split("  ", 1)
        statuses[int(status)] = text
    return statuses


class ExitStatuses(unittest.TestCase):
    readme = None
    tools = {}

    def test_each_help_matches_its_column(self):
        table = readme_table(self.readme)
        self.assertEqual(sorted(table), sorted(self.tools), "README's columns and the tools given")
        for tool, command in self.tools.items():
            with self.subTest(tool=tool):
                self.assertEqual(help_statuses(command), table[tool])

    def test_the_shared_statuses_read_alike(self):
        # 0 and 1 say what each tool checks; 2 and 10 are the same for every tool.
        table = readme_table(self.readme)
        for status in (2, 10):
            with self.subTest(status=status):
                self.assertEqual(len({column.get(status) for column in table.values()}), 1)


if __name__ == "__main__":
    ExitStatuses.readme = sys.argv[1]
    for arg in sys.argv[2:]:
        name, _, command = arg.partition("=")
        ExitStatuses.tools[name] = shlex.split(command)
    unittest.main(argv=sys.argv[:1], verbosity=2)
