"""`tessik` console script and `python -m tessik`."""

import os
import sys

import _tessik


def _argument(arg: str):
    # An argument that is not UTF-8 (a file name in another encoding) comes
    # as surrogate escapes; the command line gets its original bytes, as the
    # native executable does.
    try:
        arg.encode("utf-8")
        return arg
    except UnicodeEncodeError:
        return os.fsencode(arg)


def main() -> None:
    # The command line reports its own failures and exits with their status.
    # What can still escape is Python's own MemoryError (converting the
    # arguments or the result): that ends as any other failure does, with
    # "Error: ..." and status 1, never with a traceback.
    try:
        _tessik.cli([_argument(a) for a in sys.argv])
    except MemoryError:
        sys.stdout.flush()
        print("Error: out of memory", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
