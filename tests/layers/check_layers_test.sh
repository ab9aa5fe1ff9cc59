#!/usr/bin/env bash
# scripts/check-layers against the real layers.txt: one file with one include per case, in a
# scratch tree, and the verdict the layer map must give.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tess-layers.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failures=0
# file | include | ok or refused
cases='
src/common/a.cpp                     | json/reader.h                 | refused
src/json/a.cpp                       | common/error.h                | ok
src/sdk/job/a.h                      | sdk/utils/files.h             | ok
src/sdk/job/a.h                      | sdk/clients/tess_client.h     | refused
src/sdk/job/a.h                      | cli/utils/table.h             | refused
src/sdk/utils/netutils/a.cpp         | console/table.h               | ok
src/sdk/auth/a.cpp                   | sdk/utils/files.h             | refused
src/credentialsservice/a.cpp         | sdk/clients/tess_client.h     | refused
src/sdk/services/a.cpp               | credentialsservice/store.h    | ok
src/sdk/services/a.cpp               | cli/utils/table.h             | refused
src/sdk/engineservice/a.cpp          | sdk/services/job_service.h    | ok
src/cli/framework/a.cpp              | common/error.h                | ok
src/cli/framework/a.cpp              | sdk/services/job_service.h    | refused
src/cli/framework/a.cpp              | cli/utils/table.h             | refused
src/cli/utils/a.cpp                  | cli/commands/commands.h       | ok
src/cli/commands/iterativedev/a.cpp  | sdk/engineservice/log.h       | ok
src/cli/commands/a.cpp               | cli/framework/command.h       | ok
src/main.cpp                         | cli/commands/commands.h       | ok
emulator/a.cpp                       | sdk/models/models.h           | ok
emulator/a.cpp                       | json/reader.h                 | ok
emulator/a.cpp                       | sdk/utils/files.h             | ok
emulator/a.cpp                       | router.h                      | ok
emulator/a.cpp                       | sdk/clients/tess_client.h     | refused
emulator/a.cpp                       | sdk/services/job_service.h    | refused
emulator/a.cpp                       | sdk/engineservice/log.h       | refused
emulator/a.cpp                       | credentialsservice/store.h    | refused
emulator/a.cpp                       | cli/commands/commands.h       | refused
emulator/a.cpp                       | sdk/auth/token.h              | refused
'
while IFS='|' read -r file inc want; do
  file=$(echo $file); inc=$(echo $inc); want=$(echo $want)
  [ -z "$file" ] && continue
  rm -rf "$scratch/tree" && mkdir -p "$scratch/tree/src" "$scratch/tree/emulator" "$scratch/tree/$(dirname "$file")"
  cp "$root/layers.txt" "$scratch/tree/"
  printf '#include "%s"\n' "$inc" >"$scratch/tree/$file"
  if "$root/scripts/check-layers" "$scratch/tree" 2>"$scratch/err"; then got=ok; else got=refused; fi
  if [ "$got" != "$want" ]; then
    echo "FAIL: $file including \"$inc\": $got, expected $want" >&2
    cat "$scratch/err" >&2
    failures=$((failures + 1))
  elif [ "$got" = refused ] && ! grep -q "^check-layers: $file includes \"$inc\"" "$scratch/err"; then
    echo "FAIL: $file including \"$inc\" refused without naming the file and include:" >&2
    cat "$scratch/err" >&2
    failures=$((failures + 1))
  fi
done <<<"$cases"

# A layer that uses a name the map does not hold is an error of the map itself.
rm -rf "$scratch/tree" && mkdir -p "$scratch/tree/src/common"
printf 'layer | tess_common | src/common | tess_nothing |\n' >"$scratch/tree/layers.txt"
if "$root/scripts/check-layers" "$scratch/tree" 2>"$scratch/err" || ! grep -q 'tess_nothing' "$scratch/err"; then
  echo "FAIL: a use of an unknown layer is not refused" >&2
  failures=$((failures + 1))
fi

# The directories the fuzz build compiles: the records and everything below, nothing above.
dirs=$("$root/scripts/check-layers" --dirs tess_records "$root" | sort | tr '\n' ' ')
for want in src/common src/json src/console src/sdk/utils src/sdk/models src/sdk/job; do
  case " $dirs" in *" $want "*) ;; *) echo "FAIL: --dirs tess_records lacks $want: $dirs" >&2; failures=$((failures + 1)) ;; esac
done
for never in src/sdk/clients src/sdk/auth src/cli/commands; do
  case " $dirs" in *" $never "*) echo "FAIL: --dirs tess_records holds $never" >&2; failures=$((failures + 1)) ;; esac
done

[ $failures = 0 ] && echo "check-layers: all cases hold"
exit $((failures > 0))
