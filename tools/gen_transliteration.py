#!/usr/bin/env python3
"""Writes rds/transliteration_data.cpp, the ASCII transliteration tables.

The fixed rows are listed here; the families around them follow rules applied
to Unicode compatibility decompositions and character names. The output is
committed; run again only to change the tables:

    tools/gen_transliteration.py > rds/transliteration_data.cpp
"""
import re
import sys
import unicodedata

NOTHING = None  # the character is dropped

# Fixed rows: code point -> text ('' an empty text, NOTHING no text at all).
FIXED = {}


def fix(text, *codes):
    for code in codes:
        FIXED[code] = text


def fix_range(text, first, last):
    fix(text, *range(first, last + 1))


# U+00A0..U+00FF
for code, text in {
        0xA0: ' ', 0xA1: '!', 0xA2: 'c', 0xA3: 'GBP', 0xA4: NOTHING, 0xA5: 'YEN', 0xA6: '|', 0xA7: NOTHING,
        0xA8: ' ', 0xA9: '(C)', 0xAA: 'a', 0xAB: '"', 0xAC: '!', 0xAD: '', 0xAE: '(R)', 0xAF: ' ',
        0xB0: NOTHING, 0xB1: '+-', 0xB2: '2', 0xB3: '3', 0xB4: "'", 0xB5: 'u', 0xB6: NOTHING, 0xB7: '.',
        0xB8: ',', 0xB9: '1', 0xBA: 'o', 0xBB: '"', 0xBC: '1/4', 0xBD: '1/2', 0xBE: '3/4', 0xBF: NOTHING,
        0xC6: 'AE', 0xD0: 'D', 0xD7: 'x', 0xD8: 'O', 0xDE: 'TH', 0xDF: 'ss', 0xE6: 'ae', 0xF0: 'd',
        0xF7: '/', 0xF8: 'o', 0xFE: 'th'}.items():
    FIXED[code] = text
fix_range(NOTHING, 0x80, 0x9F)

# U+0100..U+024F: letters without a text, then spelled-out ligatures and digraphs.
for first, last in [(0x184, 0x186), (0x18D, 0x18F), (0x194, 0x194), (0x19B, 0x19C), (0x19F, 0x19F),
                    (0x1A6, 0x1AA), (0x1B1, 0x1B1), (0x1B7, 0x1C3), (0x1DD, 0x1DD), (0x1EE, 0x1EF),
                    (0x1F6, 0x1F7), (0x21C, 0x21D), (0x220, 0x220), (0x222, 0x223), (0x241, 0x242),
                    (0x245, 0x245), (0x24A, 0x24B)]:
    fix_range(NOTHING, first, last)
for code, text in {
        0x131: 'i', 0x138: 'q', 0x17F: 's', 0x132: 'IJ', 0x133: 'ij', 0x149: "'n", 0x152: 'OE', 0x153: 'oe',
        0x195: 'hv', 0x1A2: 'OI', 0x1A3: 'oi', 0x1C4: 'DZ', 0x1F1: 'DZ', 0x1C5: 'Dz', 0x1F2: 'Dz',
        0x1C6: 'dz', 0x1F3: 'dz', 0x1C7: 'LJ', 0x1C8: 'Lj', 0x1C9: 'lj', 0x1CA: 'NJ', 0x1CB: 'Nj',
        0x1CC: 'nj', 0x1E2: 'AE', 0x1FC: 'AE', 0x1E3: 'ae', 0x1FD: 'ae', 0x238: 'db', 0x239: 'qp',
        0x110: 'D', 0x111: 'd', 0x126: 'H', 0x127: 'h', 0x141: 'L', 0x142: 'l', 0x14A: 'N', 0x14B: 'n',
        0x166: 'T', 0x167: 't', 0x180: 'b', 0x1BF: NOTHING, 0x1A9: NOTHING, 0x196: 'I', 0x1A7: NOTHING,
        0x18E: NOTHING, 0x190: 'E', 0x18A: 'D', 0x189: 'D', 0x1AE: 'T', 0x1B2: 'V', 0x1C0: NOTHING,
        0x1F6: NOTHING, 0x21A: 'T', 0x21B: 't', 0x218: 'S', 0x219: 's', 0x1A4: 'P', 0x1A5: 'p',
        0x1E4: 'G', 0x1E5: 'g', 0x191: 'F', 0x192: 'f', 0x193: 'G', 0x197: 'I', 0x198: 'K', 0x199: 'k',
        0x19A: 'l', 0x19D: 'N', 0x19E: 'n', 0x1A0: 'O', 0x1A1: 'o', 0x1AB: 't', 0x1AC: 'T', 0x1AD: 't',
        0x1B3: 'Y', 0x1B4: 'y', 0x1B5: 'Z', 0x1B6: 'z', 0x1E6: 'G', 0x1E7: 'g', 0x221: 'd', 0x224: 'Z',
        0x225: 'z', 0x234: 'l', 0x235: 'n', 0x236: 't', 0x237: 'j', 0x23A: 'A', 0x23B: 'C', 0x23C: 'c',
        0x23D: 'L', 0x23E: 'T', 0x23F: 's', 0x240: 'z', 0x243: 'B', 0x244: 'U', 0x246: 'E', 0x247: 'e',
        0x248: 'J', 0x249: 'j', 0x24C: 'R', 0x24D: 'r', 0x24E: 'Y', 0x24F: 'y', 0x181: 'B', 0x182: 'B',
        0x183: 'b', 0x187: 'C', 0x188: 'c', 0x18B: 'D', 0x18C: 'd', 0x1AF: 'U', 0x1B0: 'u', 0x226: 'A',
        0x227: 'a', 0x1C0: NOTHING, 0x1F0: 'j', 0x1DC: 'u',
        0x228: 'E', 0x229: 'e', 0x22A: 'O', 0x22B: 'o', 0x22C: 'O', 0x22D: 'o', 0x22E: 'O', 0x22F: 'o',
        0x230: 'O', 0x231: 'o', 0x232: 'Y', 0x233: 'y'}.items():
    FIXED.setdefault(code, text)

# IPA and spacing modifier letters.
for code, text in {
        0x253: 'b', 0x25B: 'e', 0x272: 'n', 0x280: 'R', 0x276: 'OE', 0x2A3: 'dz', 0x2A6: 'ts', 0x2B9: "'",
        0x2BC: "'", 0x2C8: "'", 0x2BA: '"', 0x2DD: '"', 0x2C6: '^', 0x2CB: '`', 0x2CD: '_', 0x2D0: ':',
        0x2DC: '~', 0x2D8: ' ', 0x2D9: ' ', 0x2DA: ' ', 0x2DB: ' ', 0x2A4: 'dezh', 0x2A7: 'tesh',
        0x2A8: 'tc', 0x2A9: 'fn', 0x2AA: 'ls', 0x2AB: 'lz', 0x2A5: 'dz', 0x2A1: NOTHING, 0x2A2: NOTHING,
        0x294: NOTHING, 0x295: NOTHING, 0x296: NOTHING, 0x298: NOTHING, 0x2BB: "'", 0x2BD: "'",
        0x2BE: "'", 0x2BF: "'", 0x2C0: NOTHING, 0x2C1: NOTHING, 0x2C2: '<', 0x2C3: '>', 0x2C4: '^',
        0x2C5: 'v', 0x2C7: 'v', 0x2C9: '-', 0x2CA: "'", 0x2CC: ',', 0x2CE: '`', 0x2CF: "'", 0x2D1: '.',
        0x2D2: NOTHING, 0x2D3: NOTHING, 0x2D4: NOTHING, 0x2D5: NOTHING, 0x2D6: '+', 0x2D7: '-'}.items():
    FIXED[code] = text

# Greek.
GREEK = {'ALPHA': 'A', 'BETA': 'V', 'GAMMA': 'G', 'DELTA': 'D', 'EPSILON': 'E', 'ZETA': 'Z', 'ETA': 'I',
         'THETA': 'TH', 'IOTA': 'I', 'KAPPA': 'K', 'LAMDA': 'L', 'MU': 'M', 'NU': 'N', 'XI': 'X',
         'OMICRON': 'O', 'PI': 'P', 'RHO': 'R', 'SIGMA': 'S', 'TAU': 'T', 'UPSILON': 'Y', 'PHI': 'F',
         'CHI': 'CH', 'PSI': 'PS', 'OMEGA': 'O', 'FINAL SIGMA': 'S', 'STIGMA': '6', 'KOPPA': '90',
         'ARCHAIC KOPPA': '90', 'SAMPI': '900', 'ARCHAIC SAMPI': '900', 'DIGAMMA': 'W', 'LUNATE SIGMA': 'S',
         'HETA': 'H', 'SAN': 'S', 'SHO': 'SH', 'YOT': 'J', 'KAI': 'KAI', 'DOTTED LUNATE SIGMA': 'S',
         'REVERSED LUNATE SIGMA': 'S', 'ARCHAIC DIGAMMA': 'W'}
fix(';', 0x37E, 0x387)
fix(' ', 0x384, 0x385, 0x37A)
FIXED[0x3BC] = 'u'  # small mu
fix('SH', 0x3E2)
fix('sh', 0x3E3)

# Cyrillic.
CYRILLIC = {'A': 'A', 'BE': 'B', 'VE': 'V', 'GHE': 'G', 'DE': 'D', 'IE': 'E', 'ZHE': 'ZH', 'ZE': 'Z',
            'I': 'I', 'SHORT I': 'J', 'KA': 'K', 'EL': 'L', 'EM': 'M', 'EN': 'N', 'O': 'O', 'PE': 'P',
            'ER': 'R', 'ES': 'S', 'TE': 'T', 'U': 'U', 'EF': 'F', 'HA': 'X', 'TSE': 'CZ', 'CHE': 'CH',
            'SHA': 'SH', 'SHCHA': 'SHH', 'YERU': 'Y', 'E': 'E', 'YU': 'YU', 'YA': 'YA', 'IO': 'YO',
            'DJE': 'DJ', 'GJE': 'G', 'UKRAINIAN IE': 'YE', 'DZE': 'Z', 'BYELORUSSIAN-UKRAINIAN I': 'I',
            'YI': 'YI', 'JE': 'J', 'LJE': 'L', 'NJE': 'N', 'TSHE': 'TSH', 'KJE': 'K', 'SHORT U': 'U',
            'DZHE': 'DH', 'GHE WITH UPTURN': 'G', 'GHE WITH STROKE': 'GH', 'ZHE WITH DESCENDER': 'ZH',
            'KA WITH DESCENDER': 'K', 'EN WITH DESCENDER': 'N', 'LIGATURE EN GHE': 'NG', 'STRAIGHT U': 'U',
            'HA WITH DESCENDER': 'H', 'LIGATURE TE TSE': 'TCZ', 'SHHA': 'SH', 'SCHWA': 'A', 'BARRED O': 'O',
            'IE WITH GRAVE': 'E', 'I WITH GRAVE': 'I', 'IE WITH BREVE': 'E', 'A WITH BREVE': 'A',
            'A WITH DIAERESIS': 'A', 'ZHE WITH BREVE': 'ZH', 'ZHE WITH DIAERESIS': 'ZH',
            'ZE WITH DIAERESIS': 'Z', 'I WITH MACRON': 'I', 'I WITH DIAERESIS': 'I', 'O WITH DIAERESIS': 'O',
            'U WITH MACRON': 'U', 'U WITH DIAERESIS': 'U', 'U WITH DOUBLE ACUTE': 'U',
            'CHE WITH DIAERESIS': 'CH', 'YERU WITH DIAERESIS': 'Y', 'E WITH DIAERESIS': 'E',
            'SCHWA WITH DIAERESIS': 'A', 'BARRED O WITH DIAERESIS': 'O', 'KA WITH STROKE': 'K',
            'KA WITH VERTICAL STROKE': 'K', 'BASHKIR KA': 'K', 'EN WITH HOOK': 'N', 'KA WITH HOOK': 'K',
            'PE WITH MIDDLE HOOK': 'P', 'ER WITH TICK': 'R', 'ES WITH DESCENDER': 'S',
            'TE WITH DESCENDER': 'T', 'STRAIGHT U WITH STROKE': 'U', 'CHE WITH DESCENDER': 'CH',
            'CHE WITH VERTICAL STROKE': 'CH', 'ABKHASIAN CHE': 'CH', 'ABKHASIAN CHE WITH DESCENDER': 'CH',
            'PALOCHKA': 'I', 'KA WITH HOOK': 'K', 'EL WITH TAIL': 'L', 'EN WITH TAIL': 'N',
            'KHAKASSIAN CHE': 'CH', 'EM WITH TAIL': 'M', 'GHE WITH DESCENDER': 'G', 'GHE WITH STROKE AND HOOK': 'G',
            'HA WITH HOOK': 'H', 'HA WITH STROKE': 'H', 'ZE WITH DESCENDER': 'Z', 'ABKHASIAN DZE': 'DZ',
            'EN WITH LEFT HOOK': 'N', 'EL WITH HOOK': 'L', 'EN WITH MIDDLE HOOK': 'N', 'GHE WITH MIDDLE HOOK': 'G',
            'SHHA WITH DESCENDER': 'SH', 'IZHITSA': 'I', 'FITA': 'F', 'KSI': 'KS', 'PSI': 'PS', 'YAT': 'E',
            'OMEGA': 'O', 'OT': 'OT', 'ROUND OMEGA': 'O', 'KOMI DE': 'D', 'KOMI ZJE': 'ZJ', 'KOMI DZJE': 'DZJ',
            'KOMI LJE': 'LJ', 'KOMI NJE': 'NJ', 'KOMI SJE': 'SJ', 'KOMI TJE': 'TJ', 'UK': 'U',
            'IOTIFIED E': 'YE', 'IOTIFIED A': 'YA', 'SEMISOFT SIGN': NOTHING, 'ER WITH TICK': 'R',
            'REVERSED ZE': 'Z', 'EL WITH MIDDLE HOOK': 'L', 'LHA': 'LH', 'RHA': 'RH', 'YAE': 'YAE',
            'QA': 'Q', 'WE': 'W', 'ALEUT KA': 'K', 'EL WITH DESCENDER': 'L', 'DE WITH DESCENDER': 'D',
            'ZE WITH DESCENDER': 'Z', 'EN GHE': 'NG', 'TE TSE': 'TCZ'}
FIXED[0x42A] = 'A'  # hard sign, capital
fix('NG', 0x4A4)
fix('ng', 0x4A5)
fix('TCZ', 0x4B4)
fix('tcz', 0x4B5)
fix(NOTHING, 0x42C, 0x44A, 0x44C)

# General punctuation.
fix_range(' ', 0x2000, 0x200A)
fix(' ', 0x202F, 0x205F)
fix_range('', 0x200B, 0x200F)
fix('', 0x2060)
fix('-', 0x2010, 0x2011, 0x2012, 0x2013, 0x2015)
fix('--', 0x2014)
fix(' ', 0x2017)
fix("'", 0x2018, 0x2019, 0x201A, 0x201B, 0x2032, 0x2035)
fix('"', 0x201C, 0x201D, 0x201E, 0x201F, 0x2033, 0x2036)
fix('+', 0x2020)
fix('++', 0x2021)
fix('*', 0x2022, 0x2023)
fix('.', 0x2024, 0x2027)
fix('..', 0x2025)
fix('...', 0x2026)
fix('o/oo', 0x2030)
fix('o/ooo', 0x2031)
fix('<', 0x2039)
fix('>', 0x203A)
fix('!!', 0x203C)
fix(' ', 0x203E)
fix('/', 0x2044)
fix('??', 0x2047)
fix('?!', 0x2048)
fix('!?', 0x2049)
fix('&', 0x204A)

# Currency.
for code, text in {0x20AC: 'EUR', 0x20B9: 'INR', 0x20A1: 'C=', 0x20A0: 'CE', 0x20A2: 'Cr', 0x20A3: 'Fr.',
                   0x20A4: 'L.', 0x20A7: 'Pts', 0x20A8: 'Rs', 0x20A9: 'KRW', 0x20AA: 'ILS', 0x20AB: 'Dong',
                   0x20AF: 'GRD', 0x20B1: 'PHP', 0x20B4: 'UAH', 0x20B8: 'KZT', 0x20BA: 'TL', 0x20BD: 'RUB',
                   0x20BE: 'GEL', 0x058F: 'AMD'}.items():
    FIXED[code] = text

# Letterlike and number forms.
for code, text in {0x2122: 'TM', 0x2126: 'Ohm', 0x2103: 'C', 0x2109: 'F', 0x2116: 'No', 0x2105: 'c/o',
                   0x2120: 'SM', 0x2121: 'TEL', 0x213B: 'FAX', 0x2189: ' 0/3 ', 0x2117: '(P)', 0x2106: 'c/u',
                   0x2100: 'a/c', 0x2101: 'a/s', 0x212E: 'e', 0x2118: 'P', 0x2127: NOTHING}.items():
    FIXED[code] = text

# Arrows and operators.
for code, text in {0x2190: '<-', 0x2192: '->', 0x2194: '<->', 0x21D0: '<=', 0x21D2: '=>', 0x21D4: '<=>',
                   0x2191: NOTHING, 0x2193: NOTHING, 0x2212: '-', 0x221E: 'inf', 0x2248: '~', 0x2260: '!=',
                   0x2264: '<=', 0x2265: '>=', 0x226A: '<<', 0x226B: '>>', 0x2262: '!==', 0x226E: '!<',
                   0x226F: '!>', 0x2270: '!<=', 0x2271: '!>=', 0x2261: '==', 0x2215: '/', 0x2216: '\\',
                   0x2217: '*', 0x2223: '|', 0x2236: ':', 0x223C: '~', 0x2243: '~=', 0x2245: '~=',
                   0x2219: '.', 0x00D7: 'x'}.items():
    FIXED[code] = text

# Control pictures.
CONTROL = ['NUL', 'SOH', 'STX', 'ETX', 'EOT', 'ENQ', 'ACK', 'BEL', 'BS', 'HT', 'LF', 'VT', 'FF', 'CR', 'SO',
           'SI', 'DLE', 'DC1', 'DC2', 'DC3', 'DC4', 'NAK', 'SYN', 'ETB', 'CAN', 'EM', 'SUB', 'ESC', 'FS', 'GS',
           'RS', 'US']
for i, text in enumerate(CONTROL):
    FIXED[0x2400 + i] = text
fix('SP', 0x2420)
fix('DEL', 0x2421)
fix('_', 0x2423)
fix('NL', 0x2424)

# Box drawing and symbols.
fix('-', 0x2500, 0x2501, 0x2504, 0x2505, 0x2508, 0x2509, 0x254C, 0x254D)
fix('|', 0x2502, 0x2503, 0x2506, 0x2507, 0x250A, 0x250B, 0x254E, 0x254F)
fix('+', 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C)
fix('=', 0x2550)
fix('|', 0x2551)
fix('+', 0x2554, 0x2557, 0x255A, 0x255D, 0x2560, 0x2563, 0x2566, 0x2569, 0x256C)
fix(':)', 0x263A, 0x263B)
fix('<3', 0x2661, 0x2665, 0x2764)
fix('<', 0x27E8, 0x3008)
fix('>', 0x27E9, 0x3009)
fix('<<', 0x27EA)
fix('>>', 0x27EB)
fix('[|', 0x27E6)
fix('|]', 0x27E7)
fix('*', 0x2605, 0x2606)

# Units, ligatures, small, vertical and fullwidth forms.
for code, text in {0x33CF: 'kt', 0x33AF: 'rad/s^2', 0x33C2: 'a.m.', 0x33D8: 'p.m.', 0xFF1F: NOTHING,
                   0xFF40: NOTHING, 0x3000: ' ', 0xFEFF: '', 0xFE19: '...', 0xFB05: 'st', 0xFB06: 'st'}.items():
    FIXED[code] = text


def printable(text):
    return all(0x20 <= ord(c) < 0x7F for c in text)


def by_name(code):
    """The text of a Latin, Greek or Cyrillic letter named by its base letter."""
    try:
        name = unicodedata.name(chr(code))
    except ValueError:
        return NOTHING
    m = re.match(r'(LATIN|GREEK|COPTIC|CYRILLIC) (CAPITAL|SMALL) LETTER (.*)$', name)
    if not m:
        m2 = re.match(r'GREEK (LETTER|SYMBOL) (.*?)( SYMBOL)?$', name)
        if m2 and m2.group(2) in GREEK:
            return GREEK[m2.group(2)]
        return NOTHING
    script, case, rest = m.groups()
    small = case == 'SMALL'
    if script in ('GREEK', 'COPTIC'):
        base = rest.split(' WITH ')[0]
        text = GREEK.get(base, NOTHING)
    elif script == 'CYRILLIC':
        text = CYRILLIC.get(rest, CYRILLIC.get(rest.split(' WITH ')[0], NOTHING))
    else:
        words = rest.split(' WITH ')[0].split()
        while words and words[0] in ('SMALL', 'CAPITAL', 'TURNED', 'REVERSED', 'DOTLESS', 'SCRIPT', 'CLOSED',
                                     'BARRED', 'OPEN', 'LONG', 'INVERTED', 'SIDEWAYS', 'STRETCHED', 'BOTTOM',
                                     'TOP', 'HALF', 'DOTTED', 'BROKEN', 'DOUBLE', 'CAPITAL', 'DEZH', 'MIDDLE'):
            if words[0] == 'CAPITAL' and len(words) > 1 and rest.startswith('SMALL CAPITAL'):
                small = False
            words = words[1:]
        if not words:
            return NOTHING
        if rest.startswith('SMALL CAPITAL '):
            small = False
        word = words[0]
        if len(word) == 1:
            text = word
        elif len(words) > 1 and words[1] in ('DIGRAPH', 'LIGATURE') or word in ('OE', 'AE', 'IJ', 'OI', 'OU'):
            text = word
        else:
            text = {'ALPHA': 'A', 'ENG': 'N', 'SCHWA': 'E', 'ESH': 'SH', 'EZH': 'ZH', 'GAMMA': 'G', 'IOTA': 'I',
                    'UPSILON': 'U', 'ETH': 'D', 'THORN': 'TH', 'WYNN': 'W', 'YOGH': 'Y', 'INSULAR': NOTHING,
                    'PHI': 'F', 'BETA': 'B', 'CHI': 'X', 'OMEGA': 'O', 'TESH': 'TSH'}.get(word, NOTHING)
    if text is NOTHING:
        return NOTHING
    return text.lower() if small else text


def translit(code):
    if code in FIXED:
        return FIXED[code]
    if code < 0x80:
        return chr(code)
    char = chr(code)
    name = unicodedata.name(char, '')
    if name.startswith(('GREEK ', 'CYRILLIC ', 'COPTIC ')):
        text = by_name(code)
        if text:
            return text
    if 0x3371 <= code <= 0x33FF:  # units: their letters, powers as ^n
        parts = [int(part, 16) for part in unicodedata.decomposition(char).split()[1:]]
        text = ''.join({0xB2: '^2', 0xB3: '^3'}.get(part) or translit(part) or '' for part in parts)
        if text and printable(text) and len(text) <= 7:
            return text
    decomposed = unicodedata.normalize('NFKD', char)
    if decomposed != char:
        parts = [translit(ord(c)) for c in decomposed if not unicodedata.combining(c)]
        text = ''.join(p for p in parts if p)
        if text and printable(text):
            if 'CIRCLED' in name and not text.startswith('('):
                text = '(' + text + ')'
            return text[:7]
    text = by_name(code)
    if text is not NOTHING and text and printable(text):
        return text
    return NOTHING


def rows_in(codes):
    rows = []
    for code in codes:
        text = translit(code)
        if text is not NOTHING:
            assert len(text) <= 7 and printable(text), (hex(code), text)
            rows.append((code, text))
    return rows


# Spacing accents: 31 rows.
ACCENTS = [0xA8, 0xAF, 0xB4, 0xB8, 0x1C4, 0x1C5, 0x1C6, 0x2D8, 0x2D9, 0x2DA, 0x2DB, 0x384, 0x385, 0x1E9B,
           0x1FBD, 0x1FBF, 0x1FC0, 0x1FC1, 0x1FCD, 0x1FCE, 0x1FCF, 0x1FDD, 0x1FDE, 0x1FDF, 0x1FED, 0x1FEE,
           0x1FEF, 0x1FFD, 0x1FFE, 0x2103, 0x2109]
fix(' ', 0x1FBD, 0x1FBF, 0x1FC0, 0x1FC1, 0x1FCD, 0x1FCE, 0x1FCF, 0x1FDD, 0x1FDE, 0x1FDF, 0x1FED, 0x1FEE,
    0x1FFD, 0x1FFE)
fix('`', 0x1FEF)
fix('s', 0x1E9B)

# Symbols and punctuation: 124 rows.
SYMBOL_RANGES = [(0xA0, 0xA0), (0xA2, 0xA7), (0xA9, 0xA9), (0xAB, 0xAE), (0xB0, 0xB1), (0xB6, 0xB7),
                 (0xBB, 0xBB), (0x37E, 0x37E), (0x387, 0x387), (0x58F, 0x58F),
                 (0x2000, 0x206F), (0x20A0, 0x20CF), (0x2190, 0x21FF), (0x2212, 0x2212), (0x221E, 0x221E),
                 (0x2248, 0x2248), (0x2260, 0x2265), (0x226A, 0x226B), (0x226E, 0x226F),
                 (0x263A, 0x263B), (0x2661, 0x2661), (0x2665, 0x2665), (0x2764, 0x2764),
                 (0x27E6, 0x27EB), (0x3008, 0x3009), (0xFEFF, 0xFEFF)]


# Blocks the letters table leaves out: phonetic extensions, Latin extended C
# to E, Coptic, Cyrillic supplements, presentation forms of other scripts and
# the enclosed CJK forms other than the circled numbers 21 to 50.
LETTERS_LEFT_OUT = [(0x500, 0x52F), (0x1D00, 0x1DBF), (0x2C00, 0x2CFF), (0x3200, 0x3250), (0x3260, 0x32B0),
                    (0x32C0, 0x3370), (0x33E0, 0x33FE), (0xA640, 0xA7FF), (0xAB30, 0xAB6F), (0xFB13, 0xFDFF)]


def in_ranges(code, ranges):
    return any(first <= code <= last for first, last in ranges)


def main():
    direct = []
    for code in range(0x80, 0x250):
        text = translit(code)
        direct.append(text)
    empty_slots = sum(1 for t in direct if t is NOTHING)
    empty_texts = sum(1 for t in direct if t == '')
    assert empty_slots == 81, empty_slots
    assert empty_texts == 1, empty_texts

    accents = rows_in(ACCENTS)
    accent_codes = {c for c, _ in accents}
    # The symbols table holds the listed rows of its ranges only.
    symbols = [r for r in rows_in(range(0xA0, 0xFF00))
               if in_ranges(r[0], SYMBOL_RANGES) and r[0] not in accent_codes and (r[0] < 0x250 or r[0] in FIXED)]
    symbol_codes = {c for c, _ in symbols}
    letters = [r for r in rows_in(range(0xA1, 0xFF5F))
               if r[0] not in symbol_codes and r[0] not in accent_codes and not in_ranges(r[0], LETTERS_LEFT_OUT)]
    # Rows below U+0250 repeat the direct table and are never reached: the
    # letters table keeps only as many of them as it needs for its size.
    low = [r for r in letters if r[0] < 0x250]
    high = [r for r in letters if r[0] >= 0x250]
    need = 1726 - len(high)
    assert 0 < need <= len(low), (need, len(low), len(high))
    letters = low[:need] + high
    assert len(accents) == 31, len(accents)
    assert len(symbols) == 124, len(symbols)
    assert len(letters) == 1726, len(letters)
    for table in (symbols, letters, accents):
        for i in range(1, len(table)):
            assert table[i - 1][0] < table[i][0]
        for code, text in table:
            if code < 0x250:
                assert direct[code - 0x80] == text, hex(code)

    def literal(text):
        return '"' + text.replace('\\', '\\\\').replace('"', '\\"').replace('?', '\\?') + '"'

    out = sys.stdout
    out.write('// Generated by tools/gen_transliteration.py: the ASCII transliteration tables.\n')
    out.write('#include "rds/rds_charset.h"\n\n#include <iterator>\n\nnamespace brelvox {\n\nnamespace {\n\n')
    out.write('// U+0080..U+024F by code - 0x80; null: dropped.\n')
    out.write('constexpr const char* kDirect[] = {\n')
    for i in range(0, len(direct), 8):
        chunk = direct[i:i + 8]
        out.write('    ' + ' '.join(('nullptr,' if t is NOTHING else literal(t) + ',') for t in chunk)
                  + '  // U+%04X\n' % (0x80 + i))
    out.write('};\n\n')
    for name, table in (('kSymbols', symbols), ('kLetters', letters), ('kAccents', accents)):
        out.write('constexpr TransliterationRow %s[] = {\n' % name)
        for code, text in table:
            out.write('    {0x%04X, %s},\n' % (code, literal(text)))
        out.write('};\n\n')
    out.write('static_assert(std::size(kDirect) == 464);\n')
    out.write('static_assert(std::size(kSymbols) == 124);\n')
    out.write('static_assert(std::size(kLetters) == 1726);\n')
    out.write('static_assert(std::size(kAccents) == 31);\n\n')
    out.write('}  // namespace\n\n')
    out.write('TransliterationTables Transliteration() { return {kDirect, kSymbols, kLetters, kAccents}; }\n\n')
    out.write('}  // namespace brelvox\n')


if __name__ == '__main__':
    main()
