#!/usr/bin/python3
"""The tables of scripts/bench.sh, from its result lines:

    bulk MODE CLIENT SIZE_MIB DIRECTION OK FIRST_S LAST_S CPU_S PEAK_KIB STATUS SERVER_CPU_S
    small CLIENT OK WALL_S CPU_S STATUS
    many CLIENT WALL_S CPU_S PRIVATE_PEAK_KIB PRIVATE_PER_RUN_KIB SUCCEEDED ARRIVED SERVER_CPU_S

Each figure is the median over the rounds, with the range beside it. A client's figure is also
given as a ratio to its best peer (the best of the other clients: a rate over the highest
rate, a time over the shortest) and to the limit (the raw loopback copy). Only measurements
whose copy arrived whole count.

    bench_report.py RESULTS
"""
import math
import statistics
import sys

# Each client's program; its peers are the other programs' clients as a user would run them
# (KAVRO with Debug=1, or at its default StepTime=2000, is no one's peer).
PROGRAM = {"kavro": "kavro", "kavro-debug": "kavro", "kavro-0": "kavro", "kavro-2000": "kavro",
           "curl": "curl", "lftp": "lftp"}
PEER = {"kavro", "kavro-0", "curl", "lftp"}


def median(values):
    values = [v for v in values if not math.isnan(v)]
    return statistics.median(values) if values else math.nan


def spread(values, form):
    values = [v for v in values if not math.isnan(v)]
    if not values:
        return "-"
    return ("%s (%s-%s)" % (form, form, form)) % (statistics.median(values), min(values), max(values))


def ratio(a, b):
    return "-" if math.isnan(a) or math.isnan(b) or b == 0 else "x%.2f" % (a / b)


def best_peer(client, figures, higher_is_better):
    """The best median figure among the clients that are not the same program."""
    own = PROGRAM.get(client)
    others = [(name, value) for name, value in figures.items()
              if name in PEER and PROGRAM[name] != own and not math.isnan(value)]
    if not others:
        return None, math.nan
    return (max if higher_is_better else min)(others, key=lambda item: item[1])


def bulk(rows):
    cases = sorted({(r[1], int(r[3]), r[4]) for r in rows if r[1] != "limit"},
                   key=lambda c: (c[1], ["active", "passive", "tls-passive", "tls-active"].index(c[0]), c[2]))
    limits = {}
    for r in rows:
        if r[1] == "limit" and r[5] == "yes" and r[6] != "nan":
            phase = float(r[7]) - float(r[6])
            if phase >= 0.005:
                limits.setdefault(int(r[3]), []).append(int(r[3]) / phase)
    print()
    print("Bulk transfers: rate of the data phase, CPU seconds and peak memory of each client's process")
    for size, rates in sorted(limits.items()):
        print("  limit, %d MiB: raw loopback copy, 64 KiB blocks: %s MiB/s" % (size, spread(rates, "%.0f")))
    print("%-5s %-11s %-9s %-12s %-22s %-20s %-18s %-20s %s" % (
        "MiB", "mode", "direction", "client", "rate MiB/s med (range)", "CPU s med (range)",
        "peak MiB med (range)", "vsftpd CPU s", "vsftpd busy"))
    for mode, size, direction in cases:
        cells = {}
        for r in rows:
            if r[:3] != ["bulk", mode, r[2]] or int(r[3]) != size or r[4] != direction:
                continue
            if r[5] != "yes" or r[6] == "nan":
                continue
            phase = float(r[7]) - float(r[6])
            # A data phase shorter than a few polls of the destination has no measurable rate.
            phase = phase if phase >= 0.005 else math.nan
            server = float(r[11])
            cells.setdefault(r[2], []).append((size / phase, float(r[8]), int(r[9]) / 1024, server, server / phase))
        order = [c for c in ("kavro", "curl", "lftp", "kavro-debug") if c in cells]
        for client in order:
            c = cells[client]
            print("%-5s %-11s %-9s %-12s %-22s %-20s %-18s %-20s %s" % (
                size, mode, direction, client, spread([x[0] for x in c], "%.0f"), spread([x[1] for x in c], "%.2f"),
                spread([x[2] for x in c], "%.1f"), spread([x[3] for x in c], "%.2f"), spread([x[4] for x in c], "%.2f")))
        rates = {client: median([x[0] for x in cells[client]]) for client in order}
        cpus = {client: median([x[1] for x in cells[client]]) for client in order}
        limit = median(limits.get(size, []))
        for client in order:
            peer, peer_rate = best_peer(client, rates, True)
            cpu = ratio(cpus[client], cpus[peer]) if peer and cpus[peer] >= 0.05 else "-"
            print("%-5s %-11s %-9s %-12s rate %s of the best peer (%s), %s of the limit; CPU %s of that peer's" % (
                size, mode, direction, client + ":", ratio(rates[client], peer_rate), peer or "none",
                ratio(rates[client], limit), cpu))


def small(rows):
    cells = {}
    for r in rows:
        if r[2] == "yes":
            cells.setdefault(r[1], []).append((float(r[3]) * 1000, float(r[4]) * 1000))
    if not cells:
        return
    print()
    print("The small job: 7 commands that fetch 1 KiB in active mode, the whole process from its start to its end")
    print("%-12s %-26s %-22s %s" % ("client", "wall ms med (range)", "CPU ms med (range)", "rounds"))
    order = [c for c in ("kavro-2000", "kavro-0", "curl", "lftp", "limit") if c in cells]
    for client in order:
        c = cells[client]
        print("%-12s %-26s %-22s %d" % (client, spread([x[0] for x in c], "%.1f"), spread([x[1] for x in c], "%.1f"),
                                       len(c)))
    walls = {client: median([x[0] for x in cells[client]]) for client in order}
    for client in order:
        if client == "limit":
            continue
        peer, peer_wall = best_peer(client, walls, False)
        print("%-12s wall time %s of the best peer's (%s), %s of the limit's" % (
            client + ":", ratio(walls[client], peer_wall), peer or "none", ratio(walls[client], walls.get("limit", math.nan))))


def many(rows):
    cells = {}
    for r in rows:
        cells.setdefault(r[1], []).append([float(x) for x in r[2:]])
    if not cells:
        return
    print()
    print("Many small jobs at once: all let go at the same moment against one vsftpd")
    print("%-7s %-22s %-22s %-26s %-24s %-14s %s" % ("client", "wall s med (range)", "CPU s med (range)",
                                                      "private MiB at peak", "private KiB per run", "whole (least)",
                                                      "vsftpd CPU s"))
    for client in ("kavro", "curl"):
        if client not in cells:
            continue
        c = cells[client]
        print("%-7s %-22s %-22s %-26s %-24s %-14s %s" % (
            client, spread([x[0] for x in c], "%.2f"), spread([x[1] for x in c], "%.2f"),
            spread([x[2] / 1024 for x in c], "%.1f"), spread([x[3] for x in c], "%.0f"),
            "%d" % min(min(x[4], x[5]) for x in c), spread([x[6] for x in c], "%.2f")))
    if "kavro" in cells and "curl" in cells:
        k = [median([x[i] for x in cells["kavro"]]) for i in range(4)]
        c = [median([x[i] for x in cells["curl"]]) for i in range(4)]
        print("kavro/curl: wall %s, CPU %s, private memory at peak %s, per run %s" % (
            ratio(k[0], c[0]), ratio(k[1], c[1]), ratio(k[2], c[2]), ratio(k[3], c[3])))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
    bulk([r for r in rows if r[0] == "bulk"])
    small([r for r in rows if r[0] == "small"])
    many([r for r in rows if r[0] == "many"])


if __name__ == "__main__":
    main()
