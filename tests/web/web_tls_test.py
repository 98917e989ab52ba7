#!/usr/bin/env python3
"""HTTPS as openssl s_client and curl see it: the key pair reloads when its files are replaced, TLS 1.2 at
least, the handshake time, and HTTPS left out without a key.

  web_tls_test.py <web_test_server> [TestClass[.test_name]]
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

from web_fixture import Server, closed_within, connect, curl, free_port

PROGRAM = None


def make_pair(directory, name):
    cert, key = os.path.join(directory, f"{name}.crt"), os.path.join(directory, f"{name}.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", f"/CN={name}"],
                   check=True, capture_output=True)
    return cert, key


def fingerprint_of_file(cert):
    out = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"],
                         check=True, capture_output=True, text=True)
    return out.stdout.strip()


def handshake(port, *args):
    """The fingerprint the server showed, or None when the handshake failed."""
    out = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", *args], input=b"",
                         capture_output=True, timeout=20)
    if out.returncode != 0 or b"BEGIN CERTIFICATE" not in out.stdout:
        return None
    shown = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256"], input=out.stdout,
                           capture_output=True)
    return shown.stdout.decode().strip()


def replace(source, target):
    """Copies source beside target and renames it into place."""
    temporary = target + ".new"
    with open(source, "rb") as f, open(temporary, "wb") as g:
        g.write(f.read())
    os.rename(temporary, target)


class Tls(unittest.TestCase):
    def test_reload_by_rename(self):
        with tempfile.TemporaryDirectory() as directory:
            cert_a, key_a = make_pair(directory, "a")
            cert_b, key_b = make_pair(directory, "b")
            live_cert, live_key = os.path.join(directory, "certificate.pem"), os.path.join(directory, "privatekey.pem")
            replace(cert_a, live_cert)
            replace(key_a, live_key)
            https = free_port()
            with Server(PROGRAM, https=https, extra=["--cert", live_cert, "--key", live_key]) as server:
                self.assertEqual(server.status, (True, True))
                self.assertEqual(handshake(https), fingerprint_of_file(cert_a))
                lines = len(server.log())
                replace(cert_b, live_cert)
                replace(key_b, live_key)
                start, shown = time.monotonic(), None
                while time.monotonic() - start < 1.0:
                    shown = handshake(https)
                    if shown == fingerprint_of_file(cert_b):
                        break
                self.assertEqual(shown, fingerprint_of_file(cert_b))
                self.assertLess(time.monotonic() - start, 1.5)
                # Broken files, and a key that does not match: the pair before stays.
                with open(live_cert + ".new", "w") as f:
                    f.write("-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n")
                os.rename(live_cert + ".new", live_cert)
                replace(key_a, live_key)
                time.sleep(0.3)
                self.assertEqual(handshake(https), fingerprint_of_file(cert_b))
                replace(cert_a, live_cert)
                time.sleep(0.3)
                self.assertEqual(handshake(https), fingerprint_of_file(cert_a))
                self.assertEqual(server.log()[lines:], [])  # the reloader logs nothing
                # TLS 1.1 is refused even to a client that would speak it.
                self.assertIsNone(handshake(https, "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"))
                self.assertIsNotNone(handshake(https, "-tls1_2"))
                # Cookies issued over TLS are Secure; over HTTP they are not.
                secure = curl(server.url("/test/session/set?x", tls=True), "-k").header("set-cookie")
                self.assertIn("; Secure", secure)
                self.assertNotIn("Secure", curl(server.url("/test/session/set?x")).header("set-cookie"))
                self.assertEqual(curl(server.url("/health", tls=True), "-k").body, b"OK")

    def test_reload_through_a_renamed_link(self):
        # As mounted secrets change: the files are links through "..data",
        # which is swapped (an event of their directory); and paths through a
        # directory link, swapped in the directory above (no event there:
        # taken at the next look at what the paths lead to, within 2 s).
        for swapped, configured, wait in (("..data", "", 0.3), ("live", "live", 3.0)):
            with self.subTest(swapped=swapped), tempfile.TemporaryDirectory() as directory:
                for version in ("a", "b"):
                    os.mkdir(os.path.join(directory, version))
                    make_pair(os.path.join(directory, version), "tls")
                os.symlink("a", os.path.join(directory, swapped))
                live_cert = os.path.join(directory, configured, "tls.crt")
                live_key = os.path.join(directory, configured, "tls.key")
                if not configured:
                    os.symlink("..data/tls.crt", live_cert)
                    os.symlink("..data/tls.key", live_key)
                https = free_port()
                with Server(PROGRAM, https=https, extra=["--cert", live_cert, "--key", live_key]):
                    self.assertEqual(handshake(https), fingerprint_of_file(os.path.join(directory, "a", "tls.crt")))
                    os.symlink("b", os.path.join(directory, swapped + "_tmp"))
                    os.rename(os.path.join(directory, swapped + "_tmp"), os.path.join(directory, swapped))
                    wanted = fingerprint_of_file(os.path.join(directory, "b", "tls.crt"))
                    start, shown = time.monotonic(), None
                    while time.monotonic() - start < wait:
                        shown = handshake(https)
                        if shown == wanted:
                            break
                        time.sleep(0.05)
                    self.assertEqual(shown, wanted)

    def test_silent_client_closed_at_handshake_time(self):
        with tempfile.TemporaryDirectory() as directory:
            cert, key = make_pair(directory, "a")
            https = free_port()
            with Server(PROGRAM, https=https, limits=[("handshake_ms", 800)],
                        extra=["--cert", cert, "--key", key]) as server:
                sock = connect(https)
                closed = closed_within(sock, 5.0)
                sock.close()
                self.assertIsNotNone(closed)
                self.assertGreater(closed, 0.6)
                self.assertLess(closed, 2.5)
                self.assertEqual(server.status, (True, True))

    def test_unusable_pair_at_start_is_logged(self):
        with tempfile.TemporaryDirectory() as directory:
            cert_a, key_a = make_pair(directory, "a")
            _, key_b = make_pair(directory, "b")
            https = free_port()
            with Server(PROGRAM, https=https, extra=["--cert", cert_a, "--key", key_b]) as server:
                self.assertEqual(server.status, (True, True))
                self.assertIsNone(handshake(https))
                self.assertEqual(server.count("ERROR", f"HTTPS key pair {cert_a}, {key_b} unusable: handshakes on "
                                                       f"port {https} fail until the files are replaced"), 1)
                replace(key_a, key_b)
                time.sleep(0.3)
                self.assertEqual(handshake(https), fingerprint_of_file(cert_a))

    def test_no_key_leaves_https_out(self):
        with tempfile.TemporaryDirectory() as directory:
            cert, _ = make_pair(directory, "a")
            missing = os.path.join(directory, "privatekey.pem")
            https = free_port()
            with Server(PROGRAM, https=https, extra=["--cert", cert, "--key", missing]) as server:
                self.assertEqual(server.status, (True, False))
                self.assertEqual(server.count("WARN", f"privatekey.pem not found, not starting HTTPS server on port "
                                                      f"{https}: stat /etc/ssl/certs/server.key: "), 1)
                self.assertEqual(curl(server.url("/health")).status, 200)
                self.assertIsNone(handshake(https))
            with Server(PROGRAM, https=https, extra=["--cert", missing, "--key", cert]) as server:
                self.assertEqual(server.status, (True, False))
                self.assertEqual(server.count("WARN", f"certificate.pem not found, not starting HTTPS server on "
                                                      f"port {https}: "), 1)


if __name__ == "__main__":
    PROGRAM = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
