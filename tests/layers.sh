#!/bin/sh
# Checks the layers' fence in src/: each layer includes only its own headers and those of the
# layers below it (store/ <- sync/ <- ops/ <- library.cc; platform/ on its own behind its seam,
# which sync/ and library.cc call).
# Every layer is compiled with src/ as its include path, so the compiler alone would not notice
# a header of a higher layer.
#   layers.sh SOURCE_DIR
set -u
src=$1/src
# outside LAYER ALLOWED-PATTERN: prints each quoted include of the layer's files that the
# pattern does not allow.
outside() {
  grep -H '^#include "' "$src/$1"/* | sed 's/^\([^:]*\):#include "\([^"]*\)".*/\1 \2/' |
    while read -r file header; do
      printf '%s\n' "$header" | grep -Eq "$2" ||
        echo "${file#"$src/"} includes \"$header\", which $1/ may not see"
    done
}
violations=$(
  outside store '^[a-z_]+\.h$'  # its own headers, by file name alone
  outside sync '^(store|sync)/|^platform/platform\.h$'
  outside ops '^(store|sync|ops)/|^postbox\.h$'
  outside platform '^platform/'
)
if [ -n "$violations" ]; then
  echo "$violations"
  exit 1
fi
echo "every layer includes only itself and the layers below it"
