# Sourced by the install tests: a scratch directory $scratch that goes when the test ends, and
# fail MESSAGE, which names the test and ends it with exit code 1.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "$(basename "$0" .sh): $*" >&2
  exit 1
}
