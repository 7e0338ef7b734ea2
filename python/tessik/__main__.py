"""`tessik` console script and `python -m tessik`."""

import sys

import _tessik


def main() -> None:
    _tessik.cli(sys.argv)


if __name__ == "__main__":
    main()
