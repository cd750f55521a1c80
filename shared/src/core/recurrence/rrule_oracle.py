#!/usr/bin/env python3
# Oracle of the recurrence engine's tests: python3-dateutil's rrule expands a
# rule in wall-clock time from a naive start; each wall time becomes an
# instant through zoneinfo with fold 0 (in a gap the offset before it, in a
# fold the earlier instant); equal instants count once; the start is always
# the first occurrence.
#
# Rule mode (no argument). Input lines: zone start(YYYYMMDDTHHMMSS) rule
# latest(seconds since 1970). Output lines: the instants within [start,
# latest], ascending, space-separated, or "refused" when dateutil will not
# build the rule.
#
# Set mode ("set"): each input line is a JSON object {"zone", "all_day",
# "start" (seconds since 1970), "latest", "lines"} of a series' recurrence
# lines; the output line is the series' instants up to latest: the start,
# the RRULE occurrences and RDATE values, less the EXRULE occurrences and
# EXDATE values. UNTIL is compared as an instant (a bare date: 23:59:59 of
# that day in the series zone).
import datetime
import json
import sys
import zoneinfo

from dateutil.rrule import rrulestr


def instant(wall, tz):
    return int(wall.replace(tzinfo=tz).timestamp())


def naive_of(seconds):
    return datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)


def series_set(case):
    tz = datetime.timezone.utc if case["all_day"] or case["zone"] == "UTC" else zoneinfo.ZoneInfo(case["zone"])
    start, latest = case["start"], case["latest"]
    wall_start = datetime.datetime.fromtimestamp(start, tz).replace(tzinfo=None)
    included, excluded = {start}, set()
    for line in case["lines"]:
        head, value = line.split(":", 1)
        params = head.split(";")
        name = params[0]
        if name in ("RRULE", "EXRULE"):
            until, kept = None, []
            for part in value.split(";"):
                key, text = part.split("=", 1)
                if key != "UNTIL":
                    kept.append(part)
                elif len(text) == 8:
                    until = instant(datetime.datetime.strptime(text + "235959", "%Y%m%d%H%M%S"), tz)
                else:
                    until = instant(datetime.datetime.strptime(text, "%Y%m%dT%H%M%SZ"), datetime.timezone.utc)
            walls = rrulestr(";".join(kept), dtstart=wall_start).between(
                wall_start, naive_of(latest + 16 * 3600), inc=True)
            found = {instant(w, tz) for w in walls}
            found = {t for t in found if start <= t <= latest and (until is None or t <= until)}
            (included if name == "RRULE" else excluded).update(found)
            continue
        line_tz, dates = tz, False
        for p in params[1:]:
            if p == "VALUE=DATE":
                dates = True
            elif p.startswith("TZID="):
                line_tz = zoneinfo.ZoneInfo(p[5:])
        for item in value.split(","):
            if dates or len(item) == 8:
                t = instant(datetime.datetime.strptime(item, "%Y%m%d"), datetime.timezone.utc)
            elif item.endswith("Z"):
                t = instant(datetime.datetime.strptime(item, "%Y%m%dT%H%M%SZ"), datetime.timezone.utc)
            else:
                t = instant(datetime.datetime.strptime(item, "%Y%m%dT%H%M%S"), line_tz)
            (included if name == "RDATE" else excluded).add(t)
    return sorted(t for t in included - excluded if t <= latest)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "set":
        for line in sys.stdin:
            print(" ".join(str(t) for t in series_set(json.loads(line))))
        return
    for line in sys.stdin:
        zone, start, rule, latest = line.split()
        latest = int(latest)
        tz = datetime.timezone.utc if zone == "UTC" else zoneinfo.ZoneInfo(zone)
        wall_start = datetime.datetime.strptime(start, "%Y%m%dT%H%M%S")
        first = int(wall_start.replace(tzinfo=tz).timestamp())
        wall_limit = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=latest + 16 * 3600)  # no zone runs 16 hours ahead
        found = {first}
        try:
            walls = rrulestr(rule, dtstart=wall_start).between(wall_start, wall_limit, inc=True)
        except ValueError:
            # dateutil refuses an interval that never meets its BY parts.
            print("refused")
            continue
        for wall in walls:
            t = int(wall.replace(tzinfo=tz).timestamp())
            if first <= t <= latest:
                found.add(t)
        print(" ".join(str(t) for t in sorted(found)))


main()
