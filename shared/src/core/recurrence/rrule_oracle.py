#!/usr/bin/env python3
# Oracle of the recurrence engine's tests: python3-dateutil's rrule expands a
# rule in wall-clock time from a naive start; each wall time becomes an
# instant through zoneinfo with fold 0 (in a gap the offset before it, in a
# fold the earlier instant); equal instants count once; the start is always
# the first occurrence.
#
# Input lines: zone start(YYYYMMDDTHHMMSS) rule latest(seconds since 1970)
# Output lines: the instants within [start, latest], ascending, space-separated,
# or "refused" when dateutil will not build the rule.
import datetime
import sys
import zoneinfo

from dateutil.rrule import rrulestr


def main():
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
