"""The processor time (user + system) and peak resident size of one whole process, as the cost
scripts measure every tool alike."""
import os, subprocess


def process_cost(cmd, env=None):
    """Runs `cmd` with its output discarded; returns (seconds, peak MiB). A failing run raises."""
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, ru = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"failed: {' '.join(cmd)}")
    return ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024.0
