#!/bin/sh
# Usage: optional_imports_test.sh <objdump> <os_init.cpp> <executable>
# Fails when the executable imports statically any entry of the optional-entry table of
# os_init.cpp, by name or (for an entry known by ordinal only) by ordinal. Such an import would
# keep the program from starting on a system that lacks the entry, which the table exists to allow.
set -eu
objdump=$1
table_source=$2
exe=$3

# The rows of the table, one a line: library name ordinal (the name is "-" for an ordinal-only
# entry). A row may span lines inside the macro, so the macro is joined into one line first.
rows=$(sed -n '/^#define OS_DYNAMIC_IMPORTS(E)/,/^[[:space:]]*$/p' "$table_source" |
       tr -d '\\\n' | grep -o 'E([^)]*)' |
       sed -e 's/^E(//' -e 's/)$//' -e 's/[[:space:]]//g' |
       awk -F, 'NF == 5 { name = $3; gsub(/"/, "", name); if (name == "nullptr") name = "-";
                          print $1, name, $4; next }
                { print "bad-row", $0; exit 1 }')
count=$(printf '%s\n' "$rows" | grep -c . || true)
if [ "$count" -eq 0 ] || printf '%s\n' "$rows" | grep -q '^bad-row'; then
  echo "cannot read the optional-entry table of $table_source"
  exit 1
fi

# The import tables as lines "dll member", the dll in lower case; an import by ordinal has the
# member "#<decimal ordinal>" (objdump prints that ordinal in hex, beside "<none>").
imports=$("$objdump" -p "$exe" | awk '
  function hex(s,   v, i) {
    v = 0; s = tolower(s)
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v
  }
  /^[[:space:]]*DLL Name:/ { dll = tolower($3); next }
  /^[[:space:]]*$/ { dll = ""; next }
  dll != "" && $NF == "<none>" && NF == 3 { printf "%s #%d\n", dll, hex($2); next }
  dll != "" && NF >= 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print dll, $3 }')
if [ -z "$imports" ]; then
  echo "no import table read from $exe"
  exit 1
fi

failed=0
while read -r library name ordinal; do
  if [ "$name" != "-" ]; then
    if printf '%s\n' "$imports" | awk -v n="$name" '$2 == n { found = 1 } END { exit !found }'; then
      echo "imported statically: $name ($library)"
      failed=1
    fi
  elif printf '%s\n' "$imports" | awk -v d="$library.dll" -v o="#$ordinal" '$1 == d && $2 == o { found = 1 } END { exit !found }'; then
    echo "imported statically: ordinal $ordinal of $library"
    failed=1
  fi
done <<EOF
$rows
EOF
echo "$count optional entries checked against the imports of $(basename "$exe")"
exit $failed
