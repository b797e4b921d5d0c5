#!/usr/bin/env python3
"""Seeded statements for the expression parser with their expected results.

Each statement is generated as a tree, printed with the parentheses the
parser's precedence needs (eight levels, left-associative, unary minus
tighter than "^"), and evaluated here with Python floats and the math module,
taking the IEEE result where Python raises. Statements of the arithmetic
subset are evaluated a second time from Python's own syntax tree.

Output, one line each, tab-separated:
  VAR <name> <value as float.hex>                 variables to set first
  VAL <statement> <float.hex or nan> <"%g" text>  a statement with a value
  ERR <statement> <message prefix>                a statement that must fail
"""
import argparse
import ast
import math
import random
import re

# A statement the parser would read as an assignment to its first name.
ASSIGNMENT = re.compile(r"^[A-Za-z_]\w*\s*=(?![&|<>=+/*%^!])")
INT_MIN, INT_MAX = -2**31, 2**31 - 1
VARIABLES = {"alpha": 2.5, "B2": -3.0, "_x": 0.125, "Seven": 7.0,
             "a_name_of_more_than_thirty_characters_x": 11.0,
             "a_name_of_more_than_thirty_characters_y": -4.0}
FUNCTIONS = ["ABS", "EXP", "SIGN", "SQRT", "LOG", "LOG10", "SIN", "COS", "TAN",
             "ASIN", "ACOS", "ATAN", "FACTORIAL"]
# Levels of the two-operand operators, lowest precedence first.
LEVELS = [["&", "|", "<<", ">>"], ["=", "<>", "<", ">", "<=", ">="], ["+", "-"],
          ["*", "/", "%", "||"], ["^"]]
LEVEL_OF = {op: i for i, ops in enumerate(LEVELS) for op in ops}
UNARY_LEVEL, PRIMARY_LEVEL = len(LEVELS), len(LEVELS) + 1


class Failure(Exception):
    """An error the parser must report, by its message prefix."""


def ieee_div(a, b):
    if b != 0 or math.isnan(b):
        return a / b
    if a == 0 or math.isnan(a):
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


def odd_integer(y):
    return math.isfinite(y) and y == math.trunc(y) and int(y) % 2 == 1


def ieee_pow(x, y):
    try:
        return math.pow(x, y)
    except OverflowError:
        return -math.inf if x < 0 and odd_integer(y) else math.inf
    except ValueError:
        if x == 0 and y < 0:
            return math.copysign(math.inf, x) if odd_integer(y) else math.inf
        return math.nan


def ieee_function(name, x):
    if name == "ABS":
        return abs(x)
    if name == "SIGN":
        return 1.0 if x > 0 else (-1.0 if x < 0 else 0.0)
    if name == "FACTORIAL":
        return factorial(x)
    fn = {"EXP": math.exp, "SQRT": math.sqrt, "LOG": math.log, "LOG10": math.log10,
          "SIN": math.sin, "COS": math.cos, "TAN": math.tan, "ASIN": math.asin,
          "ACOS": math.acos, "ATAN": math.atan}[name]
    try:
        return fn(x)
    except OverflowError:
        return math.inf
    except ValueError:
        if name in ("LOG", "LOG10") and x == 0:
            return -math.inf
        return math.nan


def factorial(x):
    if math.isnan(x) or (math.isfinite(x) and x != math.trunc(x)):
        raise Failure("Integer value expected in function factorial")
    if x > 170:
        return math.inf
    if x == 0:
        return 1.0
    if x < 3:
        return x
    product, k = x, x - 1
    while k >= 2:
        product *= k
        k -= 1
    return product


def integer_part(v, op):
    if not math.isfinite(v) or not INT_MIN <= math.trunc(v) <= INT_MAX:
        raise Failure("Integer value out of range in operator " + op)
    return math.trunc(v)


def integer_operator(op, a, b):
    x, y = integer_part(a, op), integer_part(b, op)
    if op == "&":
        return float(x & y)
    if op == "|":
        return float(x | y)
    if op == "||":
        return float(x ^ y)
    if op in ("<<", ">>"):
        value, by = x & 0xFFFFFFFF, y & 31
        return float((value << by) & 0xFFFFFFFF if op == "<<" else value >> by)
    if y == 0:
        return math.nan
    r = abs(x) % abs(y)
    return float(-r if x < 0 else r)


def binary(op, a, b):
    if op in ("&", "|", "<<", ">>", "%", "||"):
        return integer_operator(op, a, b)
    compare = {"=": a == b, "<>": not a == b, "<": a < b, ">": a > b, "<=": a <= b,
               ">=": a >= b}
    if op in compare:
        return 1.0 if compare[op] else 0.0
    if op == "+":
        return a + b
    if op == "-":
        return a - b
    if op == "*":
        return a * b
    if op == "/":
        return ieee_div(a, b)
    return ieee_pow(a, b)


class Generator:
    def __init__(self, rng, arithmetic):
        self.rng = rng
        self.arithmetic = arithmetic

    def number(self):
        r = self.rng
        choice = r.randrange(6)
        if choice == 0:
            text = str(r.randrange(13))
        elif choice == 1:
            text = "%d.%d" % (r.randrange(100), r.randrange(1000))
        elif choice == 2:
            text = ".%d" % r.randrange(1, 100)
        elif choice == 3:
            text = "%de%d" % (r.randrange(1, 10), r.randrange(-5, 6))
        elif choice == 4:
            text = "%d.%dE+%d" % (r.randrange(10), r.randrange(10), r.randrange(400))
        else:
            text = str(r.randrange(100000))
        return ("num", text, float(text))

    def leaf(self):
        r = self.rng
        if self.arithmetic or r.random() < 0.5:
            return self.number()
        name = r.choice(list(VARIABLES) + ["pi", "PI", "Euler", "EULER"])
        if r.random() < 0.3:
            name = "".join(c.upper() if r.random() < 0.5 else c.lower() for c in name)
        return ("var", name)

    def tree(self, depth):
        r = self.rng
        if depth <= 0 or r.random() < 0.25:
            return self.leaf()
        pick = r.random()
        if pick < 0.15:
            return ("neg", self.tree(depth - 1))
        if pick < 0.25 and not self.arithmetic:
            return ("fn", r.choice(FUNCTIONS), self.tree(depth - 1))
        if pick < 0.3 and not self.arithmetic:
            return ("fact", ("num", str(r.randrange(-3, 180)), None))
        ops = ["+", "-", "*", "/"] if self.arithmetic else [o for l in LEVELS for o in l]
        return ("bin", r.choice(ops), self.tree(depth - 1), self.tree(depth - 1))


def level(node):
    kind = node[0]
    if kind == "bin":
        return LEVEL_OF[node[1]]
    if kind in ("neg", "fact"):
        return UNARY_LEVEL
    return PRIMARY_LEVEL


def text(node, space):
    kind = node[0]
    if kind in ("num", "var"):
        return node[1]
    if kind == "fn":
        return "%s(%s)" % (node[1], text(node[2], space))
    if kind == "fact":
        return text(node[1], space) + " !"
    if kind == "neg":
        inner = node[1]
        body = text(inner, space)
        # "-" takes a primary or a call; "-" before "-" would read as one.
        if level(inner) < PRIMARY_LEVEL or body.startswith("-"):
            body = "(" + body + ")"
        return "-" + body
    op, left, right = node[1], node[2], node[3]
    lt, rt = text(left, space), text(right, space)
    if level(left) < LEVEL_OF[op]:
        lt = "(" + lt + ")"
    if level(right) <= LEVEL_OF[op]:
        rt = "(" + rt + ")"
    sep = " " if space else ""
    if not space and (rt.startswith("+") or lt.endswith("!")):
        sep = " "
    return lt + sep + op + sep + rt


def evaluate(node):
    kind = node[0]
    if kind == "num":
        return float(node[1])
    if kind == "var":
        upper = node[1].upper()
        if upper == "EULER":
            return 2.718281828459045
        if upper == "PI":
            return 3.141592653589793
        return next(v for k, v in VARIABLES.items() if k.upper() == upper)
    if kind == "neg":
        return -evaluate(node[1])
    if kind == "fact":
        return factorial(evaluate(node[1]))
    if kind == "fn":
        return ieee_function(node[1], evaluate(node[2]))
    return binary(node[1], evaluate(node[2]), evaluate(node[3]))


def evaluate_python_tree(statement):
    """The arithmetic subset read by Python's parser, only its own nodes."""
    def walk(n):
        if isinstance(n, ast.Expression):
            return walk(n.body)
        if isinstance(n, ast.Constant) and isinstance(n.value, (int, float)):
            return float(n.value)
        if isinstance(n, ast.UnaryOp) and isinstance(n.op, ast.USub):
            return -walk(n.operand)
        if isinstance(n, ast.BinOp):
            a, b = walk(n.left), walk(n.right)
            ops = {ast.Add: lambda: a + b, ast.Sub: lambda: a - b,
                   ast.Mult: lambda: a * b, ast.Div: lambda: ieee_div(a, b)}
            return ops[type(n.op)]()
        raise ValueError("node outside the arithmetic subset: %r" % n)
    return walk(ast.parse(statement, mode="eval"))


def same(a, b):
    return (math.isnan(a) and math.isnan(b)) or a.hex() == b.hex()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=10000)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    for name, value in VARIABLES.items():
        print("VAR\t%s\t%s" % (name, value.hex()))
    for i in range(args.count):
        arithmetic = i % 4 == 0
        node = Generator(rng, arithmetic).tree(rng.randrange(1, 6))
        statement = text(node, rng.random() < 0.5)
        if ASSIGNMENT.match(statement) or (rng.random() < 0.1 and not arithmetic):
            statement = "result_%d = %s" % (i, statement)
        if len(statement) >= 256:
            print("ERR\t%s\tToo long expression" % statement)
            continue
        try:
            value = evaluate(node)
        except Failure as failure:
            print("ERR\t%s\t%s" % (statement, failure))
            continue
        if arithmetic:
            second = evaluate_python_tree(statement)
            if not same(value, second):
                raise SystemExit("the two oracles differ on %s" % statement)
        shown = "nan" if math.isnan(value) else value.hex()
        print("VAL\t%s\t%s\tAns = %s" % (statement, shown, "%g" % value))


if __name__ == "__main__":
    main()
