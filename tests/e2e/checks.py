"""What the end-to-end drivers share: a line for each check, polling with a limit, and the run's
report with its exit code."""

import time

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def poll(predicate, timeout, interval=0.1, ignored=()):
    """The predicate's first true value within the time, else None; errors of the ignored kinds
    count as not yet."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except ignored:
            pass
        time.sleep(interval)
    return None


def run(steps, on_error):
    """Runs the steps in order; an error that escapes one ends the run as a failure, after
    on_error (a screenshot). Returns the exit code: 1 if any check failed."""
    try:
        for step in steps:
            step()
    except Exception as error:  # report and fail, keeping the screenshots
        on_error()
        check(False, f"unexpected: {error!r}")
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0
