"""A program under test with its standard error in a log file, stopped by its own pid."""
import os
import signal
import subprocess

SLACK = 10 if os.environ.get("BRELVOX_SANITIZER_BUILD") == "1" else 1


class Process:
    """airhost or airweb with its log in a file; stopped by its own pid."""

    def __init__(self, args, env=None, log="log.txt"):
        self.log_path = os.path.abspath(log)
        self.log_file = open(self.log_path, "w")
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=self.log_file,
                                        env=env)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30 * SLACK)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdin.close()
        self.log_file.close()
        return self.process.returncode

    def log(self):
        with open(self.log_path) as f:
            return f.read()
