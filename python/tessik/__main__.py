"""`tessik` console script and `python -m tessik`."""

import sys

import _tessik


def _fail(message: str) -> None:
    sys.stdout.flush()
    print(f"Error: {message}", file=sys.stderr)
    sys.exit(1)


def main() -> None:
    # The command line reports its own failures and exits with their status;
    # what can still escape is Python's: memory running out while the
    # arguments are converted or the result is delivered, or an argument
    # that cannot be passed as UTF-8. Those end as any other failure does,
    # with "Error: ..." and status 1, never with a traceback.
    try:
        _tessik.cli(sys.argv)
    except MemoryError:
        _fail("out of memory")
    except UnicodeError as e:
        _fail(f"argument is not valid UTF-8 ({e.reason})")


if __name__ == "__main__":
    main()
