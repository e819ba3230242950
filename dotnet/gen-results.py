#!/usr/bin/env python3
"""Writes the result table of Padrix.Net (C#) from padrix.h: the codes are
never typed twice.  gen-results.py include/padrix.h Results.g.cs"""

import re
import sys

DEFINE = re.compile(r"^\s*#define\s+(PP_(?:OK|E_\w+))\s+\(?\s*(-?\d+)\s*\)?[ \t]*(?:/\*\s*(.*?)\s*\*/)?",
                    re.MULTILINE)


def main(header, out):
    rows = DEFINE.findall(open(header, encoding="ascii", errors="replace").read())
    lines = ["// Generated from padrix.h by dotnet/gen-results.py; do not edit.",
             "using System.Collections.Generic;", "", "namespace Padrix", "{",
             "    /// <summary>The result codes of padrix.h: names, numbers, meanings.</summary>",
             "    public static class Results", "    {"]
    for name, number, _ in rows:
        lines.append(f"        public const short {name} = {number};")
    lines.append("        static readonly Dictionary<short, string[]> Table = new Dictionary<short, string[]> {")
    seen = set()
    for name, number, meaning in rows:
        if number in seen:
            continue
        seen.add(number)
        text = (meaning or ("success" if name == "PP_OK" else "")).replace("\\", "\\\\").replace('"', '\\"')
        lines.append(f'            {{ {number}, new[] {{ "{name}", "{text}" }} }},')
    lines += ["        };", "",
              "        public static IEnumerable<short> Numbers { get { return Table.Keys; } }",
              "        public static string NameOf(short number)",
              "        {", "            string[] r;",
              '            return Table.TryGetValue(number, out r) ? r[0] : "PP_E_UNKNOWN";', "        }",
              "        public static string MeaningOf(short number)",
              "        {", "            string[] r;",
              '            return Table.TryGetValue(number, out r) ? r[1] : "a result code padrix.h does not list";',
              "        }", "    }", "}", ""]
    with open(out, "w", encoding="ascii") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
