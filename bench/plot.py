#!/usr/bin/env python3
"""Plots run time against log size from the curve that bench/run.sh writes.

  plot.py CURVE.csv OUT.png [SUBTITLE]

CURVE.csv has a line a command and size: log bytes, command, median wall
seconds, mean CPU (user + system) seconds. The plot has wall time on the
left and CPU time on the right, both on log scales. Installs the Debian
package python3-matplotlib when matplotlib is missing.
"""

import collections
import csv
import os
import subprocess
import sys

# Drawn in this order; the floors after tarnwick, cheapest last.
STYLES = {
    "tarnwick": dict(color="tab:red", marker="o", linewidth=2.2),
    "split256": dict(color="tab:blue", marker="s"),
    "copy256": dict(color="tab:green", marker="^"),
    "dd": dict(color="tab:olive", marker="v", linestyle="--"),
    "cp": dict(color="tab:gray", marker="x", linestyle=":"),
}
LABELS = {
    "tarnwick": "tarnwick 30",
    "split256": "split256 (same tree, 256-byte blocks, syncfs)",
    "copy256": "copy256 (read + write, 256-byte blocks)",
    "dd": "dd bs=256",
    "cp": "cp",
}


def pyplot():
    try:
        import matplotlib
    except ImportError:
        system = "/usr/bin/python3"
        if not os.path.exists("/usr/lib/python3/dist-packages/matplotlib"):
            sudo = [] if os.geteuid() == 0 else ["sudo"]
            env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
            subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
            subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "python3-matplotlib"],
                           check=True, env=env, stdout=subprocess.DEVNULL)
        # The Debian package serves the system's Python, which another
        # python3 first on PATH (pyenv, a venv) does not see.
        if os.path.realpath(sys.executable) != os.path.realpath(system):
            os.execv(system, [system, os.path.abspath(__file__)] + sys.argv[1:])
        import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def read_curve(path):
    """{command: [(megabytes, wall, cpu), ...]} sorted by size."""
    curves = collections.defaultdict(list)
    with open(path, newline="") as f:
        for size, command, wall, cpu in csv.reader(f):
            curves[command].append((int(size) / 1e6, float(wall), float(cpu)))
    return {c: sorted(points) for c, points in curves.items()}


def size_label(mb):
    """The size the tree was asked for (binary units); the generator makes
    a little more."""
    mib = mb * 1e6 / (1 << 20)
    return f"{mib / 1024:.0f} GB" if mib >= 1000 else f"{mib:.0f} MB"


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit(__doc__)
    curves = read_curve(argv[0])
    plt = pyplot()
    fig, axes = plt.subplots(1, 2, figsize=(12, 5.2), sharex=True)
    for ax, column, title in ((axes[0], 1, "wall time (median)"), (axes[1], 2, "CPU time (user + system)")):
        for command in [c for c in STYLES if c in curves] + [c for c in curves if c not in STYLES]:
            points = curves[command]
            ax.plot([p[0] for p in points], [max(p[column], 1e-3) for p in points],
                    label=LABELS.get(command, command), **STYLES.get(command, {}))
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(title)
        ax.set_xlabel("node log size (all lines older than the cutoff)")
        ax.set_ylabel("seconds")
        ax.grid(True, which="both", alpha=0.3)
        sizes = sorted({p[0] for points in curves.values() for p in points})
        ax.set_xticks(sizes, [size_label(s) for s in sizes])
        ax.minorticks_off()
    axes[0].legend(fontsize=8)
    fig.suptitle("tarnwick against its floors: one node log moved whole into the archive tree")
    if len(argv) == 3:
        fig.text(0.5, 0.005, argv[2], ha="center", fontsize=8, color="dimgray")
    fig.tight_layout(rect=(0, 0.03, 1, 1))
    fig.savefig(argv[1], dpi=100)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
