#!/usr/bin/env python3
"""The embedded site through the whole pipeline: entity tags, 304, gzip, ranges and HEAD, and the layers'
rules on the test routes.

  web_static_test.py <web_test_server> <source dir> [TestClass[.test_name]]
"""
import gzip
import os
import sys
import unittest
import zlib

from web_fixture import Server, curl

PROGRAM = None
SOURCE = None


class StaticFiles(unittest.TestCase):
    def test_credits_file(self):
        # The style sheet is packed as it is in the source tree (the build
        # extends credits.xml with the browser libraries).
        with open(os.path.join(SOURCE, "web", "site", "credits.xsl"), "rb") as f:
            content = f.read()
        tag = format(zlib.crc32(content), "x")
        with Server(PROGRAM) as server:
            url = server.url("/credits.xsl")
            whole = curl(url)
            self.assertEqual((whole.status, whole.body), (200, content))
            self.assertEqual(whole.header("etag"), tag)
            self.assertEqual(whole.header("cache-control"), "public,no-cache")
            current = curl(url, "-H", f"If-None-Match: {tag}")
            self.assertEqual((current.status, current.body), (304, b""))
            self.assertIsNone(current.header("content-length"))
            self.assertEqual(curl(url, "-H", f'If-None-Match: "{tag}"').status, 200)
            packed = curl(url, "-H", "Accept-Encoding: gzip")
            self.assertEqual(packed.header("content-encoding"), "gzip")
            self.assertIn("Accept-Encoding", packed.header("vary"))
            self.assertEqual(gzip.decompress(packed.body), content)
            self.assertEqual(packed.header("etag"), tag)  # the tag covers the uncompressed bytes
            self.assertEqual(curl(url, "--compressed").body, content)
            ranged = curl(url, "-r", "0-9")
            self.assertEqual((ranged.status, ranged.body), (206, content[:10]))
            self.assertIsNone(ranged.header("etag"))
            several = curl(url, "-r", "0-1,4-5")
            self.assertEqual(several.status, 206)
            self.assertTrue(several.header("content-type").startswith("multipart/byteranges"))
            self.assertIn(content[4:6], several.body)
            head = curl(url, "-I")
            self.assertEqual((head.status, head.body), (200, b""))
            self.assertEqual(head.header("content-length"), str(len(content)))
            # A route made for GET alone answers HEAD too, with GET's length.
            health = curl(server.url("/health"), "-I")
            self.assertEqual((health.status, health.body, health.header("content-length")), (200, b"", "2"))
            self.assertEqual(curl(server.url("/credits.xml/")).header("location"), "/credits.xml")

    def test_layer_rules_on_sized_answers(self):
        with Server(PROGRAM) as server:
            cases = [
                # (path, status, tagged)
                ("/test/sized/20", 200, False),
                ("/test/sized/21", 200, True),
                ("/test/sized/2097152", 200, True),
                ("/test/sized/2097153", 200, False),
                ("/test/missing", 404, False),
                ("/test/flushed", 200, False),
            ]
            for path, status, tagged in cases:
                with self.subTest(path=path):
                    answer = curl(server.url(path))
                    self.assertEqual(answer.status, status)
                    self.assertEqual(answer.header("etag") is not None, tagged)
            image = curl(server.url("/test/image.png"), "-H", "Accept-Encoding: gzip")
            self.assertIsNone(image.header("content-encoding"))
            self.assertEqual(image.body, b"p" * 1000)
            page = curl(server.url("/test/page.html"), "-H", "Accept-Encoding: gzip")
            self.assertEqual(page.header("content-encoding"), "gzip")
            self.assertEqual(gzip.decompress(page.body), b"h" * 1000)
            upgrade = curl(server.url("/test/page.html"), "-H", "Accept-Encoding: gzip", "-H", "Connection: Upgrade")
            self.assertIsNone(upgrade.header("content-encoding"))


if __name__ == "__main__":
    PROGRAM, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
