#!/bin/sh
# Checks the built shared library against the committed interface:
#   check.sh symbols LIBRARY  - it exports exactly the names in abi/postbox.symbols;
#   check.sh abi LIBRARY      - abidiff finds no change against abi/postbox.abi;
#   check.sh def LIBRARY      - src/platform/postbox.def, from which the DLL's postbox.lib is made,
#                               lists exactly the C functions it exports;
#   check.sh plt LIBRARY      - no relocation refers to an exported name: the library's calls of its
#                               own functions are bound inside it, so that a second copy loaded
#                               into the process keeps to its own queue.
# After a deliberate change of the interface, regenerate the files with "check.sh update LIBRARY".
set -u
here=$(dirname "$0")
library=$2
exported() { nm -D --defined-only "$library" | awk '$2 ~ /[TDBRVW]/ {print $3}' | sort; }
case $1 in
  symbols)
    exported | diff -u "$here/postbox.symbols" - && echo "exports match $here/postbox.symbols" ;;
  abi)
    abidiff "$here/postbox.abi" "$library" && echo "no ABI change against $here/postbox.abi" ;;
  def)
    listed="${TMPDIR:-/tmp}/postbox-def.$$"
    sed -n 's/^  //p' "$here/../src/platform/postbox.def" > "$listed"
    exported | grep -v '^_Z' | diff -u "$listed" - && echo "postbox.def lists every C export"
    status=$?
    rm -f "$listed"
    exit $status ;;
  plt)
    relocated=$(readelf -rW "$library" | awk 'NF >= 5 && $3 ~ /^R_/ {sub(/@.*/, "", $5); print $5}' |
      sort -u | comm -12 - "$here/postbox.symbols")
    if [ -n "$relocated" ]; then
      echo "relocations against exported names, bound at load time to whichever copy came first:"
      echo "$relocated"
      exit 1
    fi
    echo "no relocation refers to an exported name" ;;
  update)
    exported > "$here/postbox.symbols" &&
      abidw --headers-dir "$here/../include" --drop-private-types --out-file "$here/postbox.abi" \
        "$library" ;;
  *) echo "usage: $0 symbols|abi|def|plt|update LIBRARY" >&2; exit 2 ;;
esac
