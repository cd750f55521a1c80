#!/usr/bin/env python3
# Oracle of the editor's wall-clock conversions: zoneinfo on the system's
# zone files. Input lines: zone year month day hour minute. Output lines: the
# instant in milliseconds since 1970 (a repeated hour: the earlier one), or
# "gap" when the wall-clock time does not exist in the zone.
import datetime
import sys
import zoneinfo

for line in sys.stdin:
    name, *fields = line.split()
    zone = zoneinfo.ZoneInfo(name)
    wall = datetime.datetime(*map(int, fields))
    first = wall.replace(tzinfo=zone, fold=0)
    # A time in a gap does not come back from UTC as itself.
    back = first.astimezone(datetime.timezone.utc).astimezone(zone).replace(tzinfo=None)
    if back != wall:
        second = wall.replace(tzinfo=zone, fold=1)
        back = second.astimezone(datetime.timezone.utc).astimezone(zone).replace(tzinfo=None)
        if back != wall:
            print("gap")
            continue
        first = second
    earlier = min(wall.replace(tzinfo=zone, fold=0).timestamp(), wall.replace(tzinfo=zone, fold=1).timestamp())
    print(int(earlier) * 1000)
