#!/usr/bin/env python3
# Oracle of the import's recurrence conversion.
#
# "generate SEED COUNT PAGE EXPECTED": picks each series' occurrences first
# (a daily or weekly rule from a start near a clock change, before and after
# 2037, in three zones), then writes the series as Google events into PAGE
# (one event list page): the master with RRULE, EXDATE lines (in the series
# zone, in UTC, or in another zone), an RDATE and an RDATE period, moved
# overrides and cancelled overrides. EXPECTED gets one line per series: its
# id and the instants (seconds since 1970) of its final occurrences.
#
# "check EXPECTED DOCUMENTS": DOCUMENTS holds the converted records, one JSON
# document a line. Each master is expanded with dateutil (RRULE plus RDATE
# minus EXDATE, in wall-clock time from its local start), less the
# occurrences its exceptions replace, plus its exceptions not cancelled;
# wall times become instants through zoneinfo with fold 0 (in a gap the
# offset before it, in a fold the earlier instant). Prints "ok", or each
# series whose instants differ.
import datetime
import json
import random
import sys
import zoneinfo

from dateutil.rrule import rrulestr, rruleset

ZONES = ["Europe/Berlin", "America/New_York", "Australia/Lord_Howe"]
UTC = datetime.timezone.utc


def instant(wall, tz):
    return int(wall.replace(tzinfo=tz, fold=0).timestamp())


def plain(wall, tz):
    """A wall time that names exactly one instant (no gap, no fold)."""
    early = wall.replace(tzinfo=tz, fold=0)
    late = wall.replace(tzinfo=tz, fold=1)
    if early.utcoffset() != late.utcoffset():
        return False
    back = datetime.datetime.fromtimestamp(early.timestamp(), tz).replace(tzinfo=None)
    return back == wall


def basic(wall):
    return wall.strftime("%Y%m%dT%H%M%S")


def rfc3339(seconds, tz):
    return datetime.datetime.fromtimestamp(seconds, tz).isoformat()


def generate(seed, count, page_path, expected_path):
    rng = random.Random(seed)
    items, expected = [], []
    for n in range(count):
        zone = rng.choice(ZONES)
        tz = zoneinfo.ZoneInfo(zone)
        year = rng.choice([2024, 2031, 2045, 2088, 2098])
        month = rng.choice([3, 4, 9, 10, 11])
        while True:
            start = datetime.datetime(year, month, rng.randint(1, 24), rng.randint(0, 23), rng.choice([0, 15, 30, 45]))
            if plain(start, tz):
                break
        step = rng.choice([1, 7])
        total = rng.randint(4, 14)
        walls = [start + datetime.timedelta(days=step * i) for i in range(total)]
        minutes = rng.choice([30, 60, 90])
        sid = "s%03d" % n
        lines = ["RRULE:FREQ=%s;COUNT=%d" % ("DAILY" if step == 1 else "WEEKLY", total)]
        final = {w: instant(w, tz) for w in walls}
        plains = [w for w in walls[1:] if plain(w, tz)]
        rng.shuffle(plains)
        # EXDATEs in three spellings.
        for w in plains[:2]:
            form = rng.randrange(3)
            if form == 0:
                lines.append("EXDATE;TZID=%s:%s" % (zone, basic(w)))
            elif form == 1:
                lines.append("EXDATE:%sZ" % basic(datetime.datetime.fromtimestamp(instant(w, tz), UTC).replace(tzinfo=None)))
            else:
                other = zoneinfo.ZoneInfo("Asia/Kolkata")
                lines.append("EXDATE;TZID=Asia/Kolkata:%s" % basic(
                    datetime.datetime.fromtimestamp(instant(w, tz), other).replace(tzinfo=None)))
            del final[w]
        # An extra date and a period, away from the rule's occurrences.
        extra = walls[-1] + datetime.timedelta(days=3, hours=1)
        period = walls[-1] + datetime.timedelta(days=5, hours=2)
        if plain(extra, tz):
            lines.append("RDATE;TZID=%s:%s" % (zone, basic(extra)))
            final[extra] = instant(extra, tz)
        if plain(period, tz):
            utc = datetime.datetime.fromtimestamp(instant(period, tz), UTC).replace(tzinfo=None)
            lines.append("RDATE;VALUE=PERIOD:%sZ/PT%dM" % (basic(utc), minutes))
            final[period] = instant(period, tz)
        first = instant(start, tz)
        items.append({"id": sid, "summary": "Series %d" % n, "recurrence": lines,
                      "start": {"dateTime": rfc3339(first, tz), "timeZone": zone},
                      "end": {"dateTime": rfc3339(first + minutes * 60, tz), "timeZone": zone}})
        # Moved and cancelled overrides of other occurrences.
        for k, w in enumerate(plains[2:5]):
            original = instant(w, tz)
            event = {"id": "%s_%d" % (sid, k), "recurringEventId": sid,
                     "originalStartTime": {"dateTime": rfc3339(original, tz), "timeZone": zone}}
            del final[w]
            if k == 2:
                event["status"] = "cancelled"
            else:
                moved = original + rng.choice([1, 2, 3]) * 3600
                event["summary"] = "Moved"
                event["start"] = {"dateTime": rfc3339(moved, UTC)}
                event["end"] = {"dateTime": rfc3339(moved + 1800, UTC)}
                final[("moved", k)] = moved
            items.append(event)
        expected.append("%s %s" % (sid, " ".join(str(t) for t in sorted(final.values()))))
    rng.shuffle(items)  # overrides may come before their series
    with open(page_path, "w") as page:
        json.dump({"items": items}, page)
    with open(expected_path, "w") as out:
        out.write("\n".join(expected) + "\n")


def time_instant(value):
    if value["kind"] == "instant":
        return value["epoch_ms"] // 1000
    wall = datetime.datetime.strptime(value["local"], "%Y-%m-%dT%H:%M:%S")
    return instant(wall, zoneinfo.ZoneInfo(value["time_zone"]))


def check(expected_path, documents_path):
    records = [json.loads(line) for line in open(documents_path) if line.strip()]
    masters = {r["source_id"]: r for r in records if r["kind"] == "master"}
    exceptions = {}
    for r in records:
        if r["kind"] == "exception":
            exceptions.setdefault(r["master_source_id"], []).append(r)
    faults = []
    for line in open(expected_path):
        parts = line.split()
        if not parts:
            continue
        sid, want = parts[0], sorted(int(p) for p in parts[1:])
        master = masters.get(sid)
        if master is None:
            faults.append("%s: no master" % sid)
            continue
        tz = zoneinfo.ZoneInfo(master["start"]["time_zone"])
        start = datetime.datetime.strptime(master["start"]["local"], "%Y-%m-%dT%H:%M:%S")
        rset = rruleset()
        rset.rrule(rrulestr(master["rrule"], dtstart=start))
        for d in master.get("rdates", []):
            rset.rdate(datetime.datetime.strptime(d, "%Y-%m-%dT%H:%M:%S"))
        for d in master.get("exdates", []):
            rset.exdate(datetime.datetime.strptime(d, "%Y-%m-%dT%H:%M:%S"))
        replaced = {e["recurrence_original_local"] for e in exceptions.get(sid, [])}
        got = [instant(w, tz) for w in rset if w.strftime("%Y-%m-%dT%H:%M:%S") not in replaced]
        got += [time_instant(e["start"]) for e in exceptions.get(sid, []) if e["status"] != "cancelled"]
        got.sort()
        if got != want:
            faults.append("%s: got %s, want %s" % (sid, got, want))
    print("\n".join(faults) if faults else "ok")


if __name__ == "__main__":
    if sys.argv[1] == "generate":
        generate(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5])
    else:
        check(sys.argv[2], sys.argv[3])
