#!/usr/bin/env bash
# runtime_test.sh PROGRAM...
# The programs call nothing of the C++ runtime, so the linker leaves its
# libraries out, and each run starts over a millisecond sooner (loading and
# relocating libstdc++ and what it needs).  One operator new of the runtime
# is enough to bring them back: every program must need none of them.
# Without readelf the check is skipped (exit 77).
set -uo pipefail
command -v readelf > /dev/null || { echo "no readelf: not checked"; exit 77; }
status=0
for program in "$@"; do
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  runtime=$(grep -E '^lib(stdc\+\+|gcc_s|m)\.so' <<< "$needed")
  if [ -n "$runtime" ]; then
    echo "$program needs the C++ runtime's libraries: $(tr '\n' ' ' <<< "$runtime")"
    echo "what it takes from them:"
    nm -D --undefined-only "$program" | grep -E 'GLIBCXX|CXXABI|GCC_' || true
    status=1
  else
    echo "ok: $program needs only $(tr '\n' ' ' <<< "$needed")"
  fi
done
exit $status
