#!/usr/bin/python3
"""Installs the browser libraries of the web site and lays out the files the
site ships from them.

    site_libraries.py SITE WORK OUTPUT

SITE is web/site (package.json, package-lock.json, icons.txt, credits.xml,
credits.xsl), WORK a build directory where `npm ci --ignore-scripts` installs
the lockfile, OUTPUT the directory packed beside SITE into the site archive.
OUTPUT receives only the listed files:
  vendor/   jQuery, a jQuery UI build of the widgets the site uses with their
            style sheet and images, Touch Punch, jQuery Color, jCanvas,
            math.js, CodeFlask, the Lua grammar of Prism, every licence text;
  fonts/    Poppins and the icon font cut down to the names in icons.txt;
  credits.xml and credits.html, the site's credits plus every package of the
            lockfile with its version and licence.
The output is a function of the inputs alone. Finally every page, script and
style sheet of SITE and OUTPUT is checked to load nothing from another origin.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import xml.sax.saxutils
from pathlib import Path

# jQuery UI widgets and effects the site's widgets build on; their helpers
# follow from the module dependencies.
JQUERY_UI_MODULES = ['widgets/dialog', 'widgets/tabs', 'widgets/selectmenu', 'widgets/slider',
                     'widgets/accordion', 'widgets/tooltip', 'widgets/draggable', 'widgets/sortable',
                     'widgets/mouse']
JQUERY_UI_CSS = ['core', 'accordion', 'button', 'dialog', 'draggable', 'menu', 'resizable',
                 'selectmenu', 'slider', 'sortable', 'tabs', 'tooltip', 'theme']
POPPINS_WEIGHTS = ['300', '400', '500', '600', '700']
ICON_FONT = 'material-symbols-rounded.woff2'

# (package, file in the package, path in OUTPUT)
COPIED = [
    ('jquery', 'dist/jquery.min.js', 'vendor/jquery/jquery.min.js'),
    ('jquery-ui-touch-punch', 'jquery.ui.touch-punch.min.js', 'vendor/jquery-ui-touch-punch/jquery.ui.touch-punch.min.js'),
    ('jquery-color', 'dist/jquery.color.min.js', 'vendor/jquery-color/jquery.color.min.js'),
    ('jcanvas', 'dist/umd/jcanvas.min.js', 'vendor/jcanvas/jcanvas.min.js'),
    ('mathjs', 'dist/math.min.js', 'vendor/mathjs/math.min.js'),
    ('codeflask', 'build/codeflask.min.js', 'vendor/codeflask/codeflask.min.js'),
    ('prismjs', 'components/prism-lua.js', 'vendor/prismjs/prism-lua.js'),
] + [('@fontsource/poppins', f'files/poppins-latin-{w}-normal.woff2', f'fonts/poppins-latin-{w}-normal.woff2')
     for w in POPPINS_WEIGHTS]

LICENCE_NAMES = ['LICENSE', 'LICENSE.txt', 'LICENSE.md', 'LICENCE', 'license', 'MIT-LICENSE.txt']

# A load from elsewhere: a script, style sheet, image or frame source, a CSS
# url() or @import, an import or fetch of a full URL.
REMOTE_LOAD = re.compile(
    r'''(?:\bsrc\s*=\s*["']?|<link\b[^>]*\bhref\s*=\s*["']?|url\(\s*["']?|@import\s+(?:url\()?\s*["']?'''
    r'''|\bimport\s*\(?\s*["']|\bfetch\s*\(\s*["']|new\s+WebSocket\s*\(\s*["'])(?:https?:)?//''', re.I)


def fail(text):
    sys.exit(f'site_libraries: {text}')


def npm_ci(site, work):
    work.mkdir(parents=True, exist_ok=True)
    for name in ('package.json', 'package-lock.json'):
        shutil.copyfile(site / name, work / name)
    subprocess.run(['npm', 'ci', '--ignore-scripts', '--no-audit', '--no-fund', '--prefer-offline'],
                   cwd=work, check=True, stdout=subprocess.DEVNULL)


def jquery_ui(modules_dir):
    """The modules and their dependencies, each after the ones it needs."""
    order, seen = [], set()

    def visit(name):
        if name in seen:
            return
        seen.add(name)
        text = (modules_dir / f'{name}.js').read_text(encoding='utf-8')
        match = re.search(r'define\(\s*\[(.*?)\]', text, re.S)
        for dependency in re.findall(r'"([^"]+)"', match.group(1) if match else ''):
            if dependency == 'jquery':
                continue
            visit(os.path.normpath(os.path.join(os.path.dirname(name), dependency)))
        order.append((name, text))

    for module in JQUERY_UI_MODULES:
        visit(module)
    return ''.join(f'/* jquery-ui/ui/{name}.js */\n{text}\n' for name, text in order)


def jquery_ui_css(themes):
    parts = []
    for name in JQUERY_UI_CSS:
        parts.append(f'/* jquery-ui/themes/base/{name}.css */\n')
        parts.append((themes / f'{name}.css').read_text(encoding='utf-8'))
    return ''.join(parts)


def subset_icons(source, names, target):
    from fontTools.ttLib import TTFont  # Debian fonttools, beside pyftsubset
    present = set(TTFont(source).getGlyphOrder())
    missing = [name for name in names if name not in present]
    if missing:
        fail(f'icons.txt: no icon named {", ".join(missing)}')
    wanted = [g for name in names for g in (name, f'{name}.fill') if g in present]
    letters = ''.join(sorted({c for name in names for c in name}))
    # The ligatures of the wanted names, and no others: the closure over the
    # layout tables would keep every icon spelled with the same letters.
    with open(os.devnull, 'w') as quiet:
        subprocess.run(['pyftsubset', str(source), f'--glyphs={",".join(wanted)}', f'--text={letters}',
                        '--no-layout-closure', '--layout-features=*', '--flavor=woff2',
                        f'--output-file={target}'], check=True, stdout=quiet)


def licence_text(package_dir):
    for name in LICENCE_NAMES:
        path = package_dir / name
        if path.is_file():
            return path.read_bytes()
    return None


def licence_from_text(text):
    """The licence of a package whose manifest names none, from its text."""
    if text and b'Permission is hereby granted, free of charge' in text:
        return 'MIT'
    if text and b'Apache License' in text and b'Version 2.0' in text:
        return 'Apache-2.0'
    return None


def credits(site, lock, modules, output):
    packages = []
    for key, entry in sorted(lock['packages'].items()):
        if not key:
            continue
        name = key.rsplit('node_modules/', 1)[1]
        manifest = json.loads((modules / name / 'package.json').read_text(encoding='utf-8'))
        text = licence_text(modules / name)
        licence = entry.get('license') or manifest.get('license') or licence_from_text(text)
        if not licence:
            fail(f'{name}: no licence in the lockfile nor a known licence text')
        homepage = manifest.get('homepage') or f'https://www.npmjs.com/package/{name}'
        author = manifest.get('author')
        if isinstance(author, dict):
            author = author.get('name')
        packages.append((name, entry['version'], licence, homepage, author or f'{name} authors'))
        if text is not None:
            target = output / 'vendor' / 'licences' / f'{name.replace("/", "-")}.txt'
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(text)
    quote = xml.sax.saxutils.quoteattr
    lines = ''.join(
        f'  <component name={quote(name)} version={quote(version)} licence={quote(licence)} url={quote(url)}>\n'
        f'    <copyright>{xml.sax.saxutils.escape(author)}</copyright>\n  </component>\n'
        for name, version, licence, url, author in packages)
    base = (site / 'credits.xml').read_text(encoding='utf-8')
    if '</credits>' not in base:
        fail('credits.xml: no closing </credits>')
    (output / 'credits.xml').write_text(base.replace('</credits>', lines + '</credits>'), encoding='utf-8')
    subprocess.run(['xsltproc', '--nonet', '-o', str(output / 'credits.html'), str(site / 'credits.xsl'),
                    str(output / 'credits.xml')], check=True)
    return packages


def check_offline(roots):
    found = []
    for root in roots:
        for path in sorted(root.rglob('*')):
            if path.suffix not in ('.html', '.js', '.css', '.xsl', '.xml') or 'licences' in path.parts:
                continue
            text = path.read_text(encoding='utf-8', errors='replace')
            for match in REMOTE_LOAD.finditer(text):
                line = text.count('\n', 0, match.start()) + 1
                found.append(f'{path}:{line}: {match.group(0)}')
    if found:
        fail('a load from another origin:\n  ' + '\n  '.join(found))


def main():
    if len(sys.argv) != 4:
        fail('usage: site_libraries.py SITE WORK OUTPUT')
    site, work, output = (Path(arg).resolve() for arg in sys.argv[1:])
    npm_ci(site, work)
    modules = work / 'node_modules'
    lock = json.loads((site / 'package-lock.json').read_text(encoding='utf-8'))

    staging = output.with_name(output.name + '.new')
    shutil.rmtree(staging, ignore_errors=True)
    for package, source, target in COPIED:
        destination = staging / target
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(modules / package / source, destination)
    ui = modules / 'jquery-ui'
    (staging / 'vendor/jquery-ui').mkdir(parents=True)
    (staging / 'vendor/jquery-ui/jquery-ui.js').write_text(jquery_ui(ui / 'ui'), encoding='utf-8')
    (staging / 'vendor/jquery-ui/jquery-ui.css').write_text(jquery_ui_css(ui / 'themes/base'), encoding='utf-8')
    shutil.copytree(ui / 'themes/base/images', staging / 'vendor/jquery-ui/images')

    names = [line.strip() for line in (site / 'icons.txt').read_text(encoding='utf-8').splitlines()
             if line.strip() and not line.startswith('#')]
    subset_icons(modules / 'material-symbols' / ICON_FONT, sorted(set(names)), staging / 'fonts' / ICON_FONT)
    packages = credits(site, lock, modules, staging)
    check_offline([site, staging])

    shutil.rmtree(output, ignore_errors=True)
    staging.rename(output)
    size = sum(p.stat().st_size for p in output.rglob('*') if p.is_file())
    print(f'site_libraries: {len(packages)} packages, {size} bytes of library files')


if __name__ == '__main__':
    main()
