#!/usr/bin/env python3
"""Independent references for the rule tables of the routing.

weekdays FIRST_YEAR LAST_YEAR: for every day of the years and the hours 0, 1,
23 and 24 the ISO weekday of the hour before (hour 24 counts to its own day,
hour 0 to the day before), one digit each, four per day, one day per line.
"""
import datetime
import sys


def weekdays(first, last):
    day = datetime.datetime(first, 1, 1)
    end = datetime.datetime(last, 12, 31)
    lines = []
    while day <= end:
        digits = ""
        for hour in (0, 1, 23, 24):
            moment = day + datetime.timedelta(hours=hour - 1)
            digits += str(moment.date().isoweekday())
        lines.append(digits)
        day += datetime.timedelta(days=1)
    print("\n".join(lines))


if __name__ == "__main__":
    if sys.argv[1] == "weekdays":
        weekdays(int(sys.argv[2]), int(sys.argv[3]))
