#!/usr/bin/env python3
"""Tests of check_functions.py: which braces open a function, where a
function starts and ends, and that a long one fails the check.

Usage: check_functions_test.py
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_functions  # noqa: E402

# (case, source, [(first line, last line, name)] expected)
CASES = [
    ("a free function", "int f(int a) {\n  return a;\n}\n", [(1, 3, "f")]),
    ("the declarator on lines of its own",
     "static void\nlong_name(int a,\n          int b)\n{\n}\n", [(1, 5, "long_name")]),
    ("qualifiers and a trailing return type",
     "auto A::f() const noexcept -> int {\n  return 1;\n}\nvoid g() && {}\n",
     [(1, 3, "A::f"), (4, 4, "g")]),
    ("a constructor with braced and bracketed initialisers",
     "A::A(int x)\n    : m_a{x},\n      m_b(2),\n      m_c{} {\n  go();\n}\n",
     [(1, 6, "A::A")]),
    ("braces in comments, strings, characters and raw strings",
     "void f() {\n  // }\n  /* { */\n  g(\"}\", '{', R\"x(}})x\");\n  int n = 1'000;\n}\n",
     [(1, 6, "f")]),
    ("an if, a loop and a lambda inside count with the function",
     "void f() {\n  if (a) {\n  }\n  auto l = [](int) {\n    return 1;\n  };\n}\n",
     [(1, 7, "f")]),
    ("members in a class after an access specifier, a nested struct",
     "class C : public B {\n  public:\n    void f() override {\n    }\n"
     "  private:\n    struct S { int x{0}; int y() { return x; } };\n    int z = 1;\n};\n",
     [(3, 4, "f"), (6, 6, "y")]),
    ("a macro without a semicolon before an anonymous namespace",
     "K_PLUGIN_CLASS(Foo, \"foo.json\")\n\nnamespace {\nint f() {\n  return 0;\n}\n}\n",
     [(4, 6, "f")]),
    ("initialisers at namespace level are no functions",
     "const int t[] = {1, 2};\nstatic const Info info = {\n  f, nullptr,\n};\n"
     "extern \"C\" {\nvoid g() {}\n}\n",
     [(6, 6, "g")]),
    ("a lambda at namespace level is a function",
     "auto const kF = [](int a) {\n  return a;\n};\n", [(1, 3, "kF")]),
    ("preprocessor lines hold no braces",
     "#define OPEN {\n#if 0\n#endif\nvoid f() {\n}\n", [(4, 5, "f")]),
]


class FunctionsTest(unittest.TestCase):
    def test_bodies_and_their_lines(self):
        for case, source, expected in CASES:
            with self.subTest(case=case):
                got = [(first, last, name) for first, last, name in
                       check_functions.functions(source)]
                self.assertEqual(expected, got)

    def test_the_check_fails_on_a_function_over_the_limit_only(self):
        limit = check_functions.MAX_LINES
        for lines, fails in ((limit, False), (limit + 1, True)):
            with self.subTest(lines=lines), tempfile.TemporaryDirectory() as top:
                folder = os.path.join(top, "src", "base")
                os.makedirs(folder)
                body = "".join("    step();\n" for _ in range(lines - 2))
                with open(os.path.join(folder, "Long.cpp"), "w") as f:
                    f.write("void shortOne() {}\n\nvoid longOne() {\n" + body + "}\n")
                run = subprocess.run([sys.executable, check_functions.__file__, top],
                                     capture_output=True, text=True)
                self.assertEqual(1 if fails else 0, run.returncode, run.stderr)
                if fails:
                    self.assertIn("src/base/Long.cpp:3: longOne has %d lines" % lines,
                                  run.stderr)


if __name__ == "__main__":
    unittest.main()
