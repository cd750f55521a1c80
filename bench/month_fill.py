# The driver of bench/month_fill.sh (see there for what is measured).
#
#   python3 month_fill.py --program P --standin S --work DIR --events N[,N...] --runs R
#
# For each count N: a demo state seeded by the demo services, then N timed
# events added to the Work calendar in the current month (one demo services
# process per count, started once, as the services are there before a user
# starts the program). Then R rounds, each starting the program once per
# count (alternating), and per start: the time from exec until the demo
# services answer the load's acknowledgement (the sync engine acknowledges
# after the last window is in the store), the pages the month took, the
# services' own time per page, the program's processor time until then
# per page, and its anonymous memory (Pss_Anon) once settled.
import argparse
import os
import re
import signal
import subprocess
import sys
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("--program", required=True)
parser.add_argument("--standin", required=True)
parser.add_argument("--work", required=True)
parser.add_argument("--events", default="1000,10000")
parser.add_argument("--runs", type=int, default=5)
parser.add_argument("--settle", type=float, default=2.0)
args = parser.parse_args()
counts = [int(n) for n in args.events.split(",")]
ticks = os.sysconf("SC_CLK_TCK")

WORK_CALENDAR = "0190d3a0-7c1e-7000-8000-ca1e00000001"


def escape(field):
    return field.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def days_from_civil(y, m, d):
    # Days since 1970-01-01 (proleptic Gregorian).
    y -= m <= 2
    era = (y if y >= 0 else y - 399) // 400
    yoe = y - era * 400
    doy = (153 * (m + (-3 if m > 2 else 9)) + 2) // 5 + d - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


def civil_from_days(z):
    z += 719468
    era = (z if z >= 0 else z - 146096) // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    y = yoe + era * 400
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + (3 if mp < 10 else -9)
    return y + (m <= 2), m, d


def add_events(state_path, count):
    """N timed events of the Work calendar over the days of the state's
    placement month (the seed's zone is UTC), before the state's end record."""
    with open(state_path) as f:
        lines = f.read().split("\n")
    # The time layer's day number (days since 0001-01-01) of the placement.
    placed = next(int(l.split("\t")[1]) for l in lines if l.startswith("placed_on\t")) - 719163
    y, m, _ = civil_from_days(placed)
    first = days_from_civil(y, m, 1)
    ny, nm = (y + 1, 1) if m == 12 else (y, m + 1)
    days = days_from_civil(ny, nm, 1) - first
    added = []
    for i in range(count):
        day = first + i % days
        minute = 8 * 60 + (i // days) * 7 % (11 * 60)
        start = (day * 86400 + minute * 60) * 1000
        end = start + 30 * 60 * 1000
        yy, mm, dd = civil_from_days(day)
        local = lambda ms: "%04d-%02d-%02dT%02d:%02d:00" % (yy, mm, dd, (ms // 3600000) % 24, (ms // 60000) % 60)
        row = [""] * 36
        row[0] = "0190d3a0-7c1e-7000-8000-b0%010d" % i
        row[1] = WORK_CALENDAR
        row[6] = "Bench event %d" % i
        row[9] = str(start)
        row[10] = str(end)
        row[11] = "0"
        row[12] = "opaque"
        row[15] = local(start)
        row[16] = local(end)
        row[23] = "1"
        added.append("event\t" + "\t".join(escape(c) for c in row))
    end = lines.index("end")
    lines[end:end] = added
    with open(state_path + ".new", "w") as f:
        f.write("\n".join(lines))
    os.replace(state_path + ".new", state_path)


class Services:
    """One demo services process over its own state, its request lines read
    with the time each arrived."""

    def __init__(self, folder):
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([args.standin], env=dict(os.environ, XDG_DATA_HOME=folder),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        self.first = self.proc.stdout.readline()
        if "signed_in_account=" not in self.first:
            sys.exit("the demo services hold no stored session: " + self.first)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            now = time.time_ns()
            with self.cond:
                self.lines.append((now, line.rstrip("\n")))
                self.cond.notify_all()

    def address(self, name):
        return re.search(" " + name + "=([^ ]*)", self.first.strip() + " ").group(1)

    def mark(self):
        with self.cond:
            return len(self.lines)

    def wait_for(self, start, op, limit_s):
        """The first request line of `op` from index `start` on: (arrival ns, index)."""
        deadline = time.time() + limit_s
        i = start
        with self.cond:
            while True:
                while i < len(self.lines):
                    if (" " + op + " ") in self.lines[i][1]:
                        return self.lines[i][0], i
                    i += 1
                left = deadline - time.time()
                if left <= 0:
                    return None, None
                self.cond.wait(left)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()


def seeded_folder(count):
    folder = os.path.join(args.work, "demo-%d" % count)
    os.makedirs(folder, exist_ok=True)
    seed = Services(folder)  # --reset is not needed: a fresh folder is seeded
    seed.stop()
    add_events(os.path.join(folder, "tovracal-demo", "state.txt"), count)
    return folder


def proc_cpu_s(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks


def anon_kib(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss_Anon:"):
                return int(line.split()[1])
    return 0


def program_pid(session_pid):
    """The program below dbus-run-session."""
    for _ in range(400):
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.find("(") + 1:stat.rfind(")")]
            ppid = int(stat.rsplit(")", 1)[1].split()[1])
            if name.startswith("tovra-cal") and ppid == session_pid:
                return int(entry)
        time.sleep(0.005)
    return None


def run_once(services, folder, count, index):
    profile = os.path.join(folder, "tovracal-demo", "home")
    runtime = os.path.join(args.work, "run-%d-%d" % (count, index))
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ,
               DAXO_APP_SERVER_URL=services.address("app_server"),
               DAXO_IDENTITY_SERVER_URL=services.address("identity_server"),
               DAXO_NOTIFICATION_WS_URL=services.address("notification_websocket"),
               DAXO_MEDIA_HOST_URL=services.address("media_host"),
               DAXO_NOTIFICATION_API_URL=services.address("notification_api"),
               HOME=profile, XDG_CONFIG_HOME=profile + "/.config", XDG_DATA_HOME=profile + "/.local/share",
               XDG_STATE_HOME=profile + "/.local/state", XDG_CACHE_HOME=os.path.join(args.work, "cache"),
               XDG_RUNTIME_DIR=runtime)
    mark = services.mark()
    log = open(os.path.join(args.work, "program-%d-%d.log" % (count, index)), "w")
    start = time.time_ns()
    session = subprocess.Popen(["setsid", "dbus-run-session", "--", args.program], env=env, stdin=subprocess.DEVNULL,
                               stdout=log, stderr=subprocess.STDOUT)
    pid = program_pid(session.pid)
    acked, ack_index = services.wait_for(mark, "VAPI_AckVeltanSyncClient", 120)
    figures = None
    if acked is not None and pid is not None:
        cpu = proc_cpu_s(pid)
        time.sleep(args.settle)
        anon = anon_kib(pid)
        with services.cond:
            lines = services.lines[mark:ack_index + 1]
        page_lines = [l for _, l in lines if " VAPI_ListEventsUnified " in l]
        served_ms = [float(re.search(r" ([0-9.]+) ms$", l).group(1)) for l in page_lines if re.search(r" ms$", l)]
        first_page = next((t for t, l in lines if " VAPI_ListEventsUnified " in l), None)
        figures = {
            "filled_ms": (acked - start) / 1e6,
            "pages": len(page_lines),
            "paging_ms": (acked - first_page) / 1e6 if first_page else 0.0,
            "served_ms": sum(served_ms) / len(served_ms) if served_ms else 0.0,
            "cpu_ms": cpu * 1000,
            "anon_kib": anon,
        }
    try:
        os.killpg(session.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        session.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(session.pid, signal.SIGKILL)
        session.wait()
    log.close()
    return figures


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


folders = {n: seeded_folder(n) for n in counts}
services = {n: Services(folders[n]) for n in counts}
results = {n: [] for n in counts}
try:
    for n in counts:  # one start each that is not counted (caches filled)
        run_once(services[n], folders[n], n, 0)
    for i in range(1, args.runs + 1):
        for n in counts:
            f = run_once(services[n], folders[n], n, i)
            if f is None:
                print("%6d events run %d: not filled within 120 s" % (n, i), flush=True)
                continue
            results[n].append(f)
            print("%6d events run %d: filled %7.0f ms  pages %3d  paging %6.0f ms  services %5.2f ms/page  "
                  "program cpu %6.0f ms  anon %6.1f MiB" % (n, i, f["filled_ms"], f["pages"], f["paging_ms"],
                                                           f["served_ms"], f["cpu_ms"], f["anon_kib"] / 1024),
                  flush=True)
finally:
    for s in services.values():
        s.stop()

med = {}
for n in counts:
    if not results[n]:
        continue
    med[n] = {k: median([f[k] for f in results[n]]) for k in results[n][0]}
    m = med[n]
    print("%6d events (medians of %d): filled %7.0f ms  pages %3d  paging %6.0f ms (%5.2f ms a page)  "
          "services %5.2f ms/page  anon %6.1f MiB" % (n, len(results[n]), m["filled_ms"], m["pages"],
                                                       m["paging_ms"], m["paging_ms"] / max(1, m["pages"]),
                                                       m["served_ms"], m["anon_kib"] / 1024))
if len(med) >= 2:
    lo, hi = min(med), max(med)
    ratio = med[hi]["filled_ms"] / med[lo]["filled_ms"]
    per_event = (med[hi]["anon_kib"] - med[lo]["anon_kib"]) * 1024 / (hi - lo)
    print("filled at %d / at %d: %.2f (target <= 2) %s" % (hi, lo, ratio, "ok" if ratio <= 2 else "over"))
    print("anonymous memory per event: %.0f bytes (target <= 6144) %s" %
          (per_event, "ok" if per_event <= 6144 else "over"))
