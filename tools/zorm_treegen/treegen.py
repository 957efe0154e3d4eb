#!/usr/bin/env python3
"""Generates the syntax-tree module of the zorm compiler from its tree grammar.

Usage: treegen.py GRAMMAR OUT_HEADER OUT_SOURCE

Writes, for every rule, its node layout and its constructor Mk<rule>; for
every symbol its coercion Mk<symbol>; for every list rule its element
wrappers, _Elem<rule>, Mk2<rule> and the closing Mk<rule>; LHSMAP; and the
rule table (kRules) through which walks read a node's children, terminals and
position. The header is included as "strata/babel/zorm/tree_gen.h".
"""

import re
import sys

TERMINALS = {'identifier': 'i', 'string': 's', 'integer': 'n', 'character': 'c', 'key': 'k', 'value': 'v'}


class Grammar:
    def __init__(self, path):
        self.rules = []          # (name, lhs, keeps_position, items)
        self.coercions = {}      # wanted -> [(source, rule)]
        self.elements = {}       # list rule -> [symbol]
        for number, line in enumerate(open(path), 1):
            words = line.split('#', 1)[0].split()
            if not words:
                continue
            kind, rest = words[0], words[1:]
            if kind == 'rule':
                name, lhs, pos, items = rest[0], rest[1], rest[2], rest[3:]
                if pos not in ('yes', 'no'):
                    sys.exit(f'{path}:{number}: position must be yes or no')
                self.rules.append((name, lhs, pos == 'yes', self._items(' '.join(items), path, number)))
            elif kind == 'coerce':
                self.coercions[rest[0]] = [tuple(s.split(':')) for s in rest[1:]]
            elif kind == 'elements':
                self.elements[rest[0]] = rest[1:]
            else:
                sys.exit(f'{path}:{number}: unknown line {kind}')
        self._check(path)

    @staticmethod
    def _items(text, path, number):
        m = re.fullmatch(r'list\(([^)]*)\)', text)
        if m:
            return [('list', m.group(1).split())]
        items = []
        for word in text.split():
            if word.startswith('%'):
                if word[1:] not in TERMINALS:
                    sys.exit(f'{path}:{number}: unknown terminal {word}')
                items.append(('term', TERMINALS[word[1:]]))
            else:
                items.append(('child', word))
        return items

    def _check(self, path):
        names = [r[0] for r in self.rules]
        dup = {n for n in names if names.count(n) > 1}
        if dup:
            sys.exit(f'{path}: rules given twice: {sorted(dup)}')
        symbols = set(self.nonterminals())
        for r in self.rules:
            for kind, value in r[3]:
                for s in (value if kind == 'list' else [value] if kind == 'child' else []):
                    if s not in symbols:
                        sys.exit(f'{path}: rule {r[0]} names unknown symbol {s}')
        rules = {r[0]: r for r in self.rules}
        for wanted, sources in self.coercions.items():
            for source, rule in sources:
                if rule not in rules or source not in symbols or rules[rule][1] != wanted:
                    sys.exit(f'{path}: coercion of {wanted} from {source} by {rule} does not fit the rules')
        for rule in self.list_rules():
            if rule[0] not in self.elements:
                sys.exit(f'{path}: list rule {rule[0]} has no elements line')
        clash = {'Mk' + n for n in names} & {'Mk' + s for s in symbols}
        if clash:
            sys.exit(f'{path}: constructor and coercion share a name: {sorted(clash)}')

    def nonterminals(self):
        seen = []
        for r in self.rules:
            if r[1] not in seen:
                seen.append(r[1])
        return seen

    def list_rules(self):
        return [r for r in self.rules if r[3] and r[3][0][0] == 'list']

    def element_symbol(self, list_rule, accepted):
        """The element symbol an accepted node becomes: itself when it is one,
        else the first element symbol whose coercion takes it."""
        wanted = list_rule[3][0][1]
        if accepted in wanted:
            return accepted
        for e in wanted:
            if any(s == accepted for s, _ in self.coercions.get(e, [])):
                return e
        sys.exit(f'list rule {list_rule[0]}: element {accepted} fits none of {wanted}')


def c_string(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


class Writer:
    def __init__(self, g):
        self.g = g
        self.symbols = g.nonterminals() + ['LST_' + r[1] for r in g.list_rules()]
        self.all_rules = []  # (name, lhs, keeps_position, items, kind) kind: source|link|terminator
        for r in g.rules:
            self.all_rules.append(r + ('source',))
        for r in g.list_rules():
            for e in r[3][0][1]:
                self.all_rules.append(('LST_' + e + r[0], 'LST_' + r[1], False, [('child', e), ('child', 'LST_' + r[1])], 'link'))
            self.all_rules.append(('LST_0' + r[0], 'LST_' + r[1], False, [], 'terminator'))

    @staticmethod
    def params(items):
        out, k, t = [], 0, 0
        for kind, value in items:
            if kind == 'child':
                k += 1
                out.append(f'NODEPTR _desc{k}')
            elif kind == 'term':
                t += 1
                out.append(('eli::DefTableKey' if value == 'k' else 'int') + f' _TERM{t}')
        return out

    def header(self):
        g, lines = self.g, []
        w = lines.append
        w('// Generated by tools/zorm_treegen from tree.grammar: do not edit.')
        w('#pragma once')
        w('')
        w('#include <cstddef>')
        w('')
        w('#include "strata/babel/zorm/node.h"')
        w('')
        w('namespace zorm {')
        w('')
        w('enum Rule : int {')
        for i, r in enumerate(self.all_rules):
            w(f'  RULE_{r[0]} = {i},')
        w('};')
        w(f'inline constexpr int kRuleCount = {len(self.all_rules)};')
        w(f'inline constexpr int kSourceRuleCount = {len(g.rules)};')
        w('')
        w('enum Symbol : int {')
        for i, s in enumerate(self.symbols):
            w(f'  SYM_{s} = {i},')
        w('};')
        w(f'inline constexpr int kSymbolCount = {len(self.symbols)};')
        w(f'inline constexpr int kNonterminalCount = {len(g.nonterminals())};')
        w('')
        w('// The left side of every rule: a node is of a symbol exactly when LHSMAP')
        w('// of its rule is that symbol.')
        w('extern const int LHSMAP[kRuleCount];')
        w('extern const char* const kSymbolNames[kSymbolCount];')
        w('extern const RuleInfo kRules[kRuleCount];')
        w('extern const CoercionInfo kCoercions[];')
        w(f'inline constexpr int kCoercionCount = {sum(len(v) for v in g.coercions.values())};')
        w('')
        w('// Node layouts: the rule number first, then children, kept terminals and the')
        w('// position where the rule keeps one.')
        for name, lhs, pos, items, kind in self.all_rules:
            w(f'struct _TPP{name} {{')
            w('  int _prod;')
            k, t = 0, 0
            for ikind, value in items:
                if ikind in ('child', 'list'):
                    k += 1
                    w(f'  NODEPTR _desc{k};')
                elif value != 'v':
                    t += 1
                    w(('  eli::DefTableKey' if value == 'k' else '  int') + f' _ATTERM_{t};')
            if kind == 'terminator':
                w('  NODEPTR _desc1;')
                w('  NODEPTR _desc2;')
            if pos:
                w('  eli::POSITION _AT_pos;')
            w('};')
        w('')
        w('// Constructors, one per source and target rule.')
        for name, lhs, pos, items, kind in self.all_rules:
            if kind == 'source' and not (items and items[0][0] == 'list'):
                w(f'NODEPTR Mk{name}({", ".join(["eli::POSITION* _coordref"] + self.params(items))});')
        w('')
        w('// Coercions, one per symbol.')
        for s in g.nonterminals():
            w(f'NODEPTR Mk{s}(eli::POSITION* _coordref, NODEPTR _currn);')
        w('')
        w('// List builders.')
        for r in g.list_rules():
            for e in r[3][0][1]:
                w(f'NODEPTR _Mk{e}{r[0]}(eli::POSITION* _coordref, NODEPTR _currn);')
            w(f'NODEPTR _Elem{r[0]}(eli::POSITION* _coordref, NODEPTR _currn);')
            w(f'NODEPTR Mk2{r[0]}(eli::POSITION* _coordref, NODEPTR _left, NODEPTR _right);')
            w(f'NODEPTR Mk{r[0]}(eli::POSITION* _coordref, NODEPTR _list);')
        w('')
        w('}  // namespace zorm')
        return '\n'.join(lines) + '\n'

    def source(self):
        g, lines = self.g, []
        w = lines.append
        w('// Generated by tools/zorm_treegen from tree.grammar: do not edit.')
        w('#include "strata/babel/zorm/tree_gen.h"')
        w('')
        w('#include "strata/babel/zorm/tree.h"')
        w('')
        w('namespace zorm {')
        w('')
        w('const int LHSMAP[kRuleCount] = {')
        for r in self.all_rules:
            w(f'    SYM_{r[1]},')
        w('};')
        w('')
        w('const char* const kSymbolNames[kSymbolCount] = {')
        for s in self.symbols:
            w(f'    {c_string(s)},')
        w('};')
        w('')
        w('namespace {')
        for name, lhs, pos, items, kind in self.all_rules:
            children = [v for k, v in items if k == 'child'] + [f'LST_{lhs}' for k, v in items if k == 'list']
            if kind == 'terminator':
                children = []
            offs = [f'offsetof(_TPP{name}, _desc{i + 1})' for i in range(len(children))]
            terms = ''.join(v for k, v in items if k == 'term')
            kept = [c for c in terms if c != 'v']
            toffs = [f'offsetof(_TPP{name}, _ATTERM_{i + 1})' for i in range(len(kept))]
            w(f'const int kChildSymbols_{name}[] = {{{", ".join(["-1"] + ["SYM_" + c for c in children])}}};')
            w(f'const std::size_t kChildOffsets_{name}[] = {{{", ".join(["0"] + offs)}}};')
            w(f'const std::size_t kTermOffsets_{name}[] = {{{", ".join(["0"] + toffs)}}};')
        w('}  // namespace')
        w('')
        w('const RuleInfo kRules[kRuleCount] = {')
        for name, lhs, pos, items, kind in self.all_rules:
            children = sum(1 for k, v in items if k in ('child', 'list')) if kind != 'terminator' else 0
            terms = ''.join(v for k, v in items if k == 'term')
            posoff = f'static_cast<long>(offsetof(_TPP{name}, _AT_pos))' if pos else '-1'
            w(f'    {{{c_string(name)}, SYM_{lhs}, RuleKind::{kind}, sizeof(_TPP{name}), {children}, '
              f'kChildSymbols_{name} + 1, kChildOffsets_{name} + 1, {c_string(terms)}, '
              f'kTermOffsets_{name} + 1, {posoff}}},')
        w('};')
        w('')
        w('const CoercionInfo kCoercions[] = {')
        for wanted, sources in g.coercions.items():
            for source, rule in sources:
                w(f'    {{SYM_{wanted}, SYM_{source}, RULE_{rule}}},')
        w('};')
        w('')
        for name, lhs, pos, items, kind in self.all_rules:
            if kind != 'source' or (items and items[0][0] == 'list'):
                continue
            self._constructor(w, name, pos, items)
        for s in g.nonterminals():
            self._coercion(w, s)
        for r in g.list_rules():
            self._list(w, r)
        w('}  // namespace zorm')
        return '\n'.join(lines) + '\n'

    def _constructor(self, w, name, pos, items):
        w(f'NODEPTR Mk{name}({", ".join(["[[maybe_unused]] eli::POSITION* _coordref"] + self.params(items))}) {{')
        w(f'  auto* _currn = new_node<_TPP{name}>(RULE_{name});')
        k, t, kept = 0, 0, 0
        for kind, value in items:
            if kind == 'child':
                k += 1
                if name == 'rule_15' and value in ('AS4', 'AS5'):
                    w(f'  _currn->_desc{k} = Mk{value}(_coordref, _desc{k});')
                    continue
                text = f'RULE {name}: root of subtree no. {k} can not be made a {value} node '
                w(f'  _currn->_desc{k} = Mk{value}(_coordref, _desc{k});')
                w(f'  if (!_currn->_desc{k}) tree_fault(_coordref, {c_string(text)});')
            else:
                t += 1
                if value == 'v':
                    w(f'  (void)_TERM{t};')
                else:
                    kept += 1
                    w(f'  _currn->_ATTERM_{kept} = _TERM{t};')
        if pos:
            w('  _currn->_AT_pos = _coordref ? *_coordref : eli::NoCoord;')
        w('  first_visit(as_node(_currn));')
        w('  return as_node(_currn);')
        w('}')
        w('')

    def _coercion(self, w, s):
        w(f'NODEPTR Mk{s}(eli::POSITION* _coordref, NODEPTR _currn) {{')
        w('  if (!_currn) return nullptr;')
        w('  const int _sym = LHSMAP[_currn->_prod];')
        w(f'  if (_sym == SYM_{s}) return _currn;')
        for source, rule in self.g.coercions.get(s, []):
            w(f'  if (_sym == SYM_{source}) return Mk{rule}(_coordref, _currn);')
        if not self.g.coercions.get(s):
            w('  (void)_coordref;')
        w('  return nullptr;')
        w('}')
        w('')

    def _list(self, w, r):
        name, lhs, pos = r[0], r[1], r[2]
        for e in r[3][0][1]:
            w(f'NODEPTR _Mk{e}{name}(eli::POSITION* _coordref, NODEPTR _currn) {{')
            w(f'  return new_link(RULE_LST_{e}{name}, Mk{e}(_coordref, _currn));')
            w('}')
            w('')
        w(f'NODEPTR _Elem{name}(eli::POSITION* _coordref, NODEPTR _currn) {{')
        w('  if (!_currn) return nullptr;')
        w('  const int _sym = LHSMAP[_currn->_prod];')
        for accepted in self.g.elements[name]:
            e = self.g.element_symbol(r, accepted)
            w(f'  if (_sym == SYM_{accepted}) return _Mk{e}{name}(_coordref, _currn);')
        text = f'a {name} list element node can not be generated '
        w(f'  tree_fault(_coordref, {c_string(text)});')
        w('  return _currn;')
        w('}')
        w('')
        w(f'NODEPTR Mk2{name}(eli::POSITION* _coordref, NODEPTR _left, NODEPTR _right) {{')
        w(f'  return list_join(SYM_LST_{lhs}, _left, _right, [_coordref](NODEPTR n) {{ return _Elem{name}(_coordref, n); }});')
        w('}')
        w('')
        w(f'NODEPTR Mk{name}(eli::POSITION* _coordref, NODEPTR _list) {{')
        w(f'  NODEPTR _partial = _list && LHSMAP[_list->_prod] != SYM_LST_{lhs} ? _Elem{name}(_coordref, _list) : _list;')
        w(f'  if (_partial && LHSMAP[_partial->_prod] != SYM_LST_{lhs}) _partial = nullptr;')
        w(f'  auto* _currn = new_node<_TPP{name}>(RULE_{name});')
        w(f'  _currn->_desc1 = list_close(_partial, RULE_LST_0{name});')
        if pos:
            w('  _currn->_AT_pos = _coordref ? *_coordref : eli::NoCoord;')
        else:
            w('  (void)_coordref;')
        w('  first_visit(as_node(_currn));')
        w('  return as_node(_currn);')
        w('}')
        w('')


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    writer = Writer(Grammar(sys.argv[1]))
    for path, text in ((sys.argv[2], writer.header()), (sys.argv[3], writer.source())):
        try:
            with open(path) as f:
                if f.read() == text:
                    continue
        except OSError:
            pass
        with open(path, 'w') as f:
            f.write(text)


if __name__ == '__main__':
    main()
