#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The licence line: every source file (C++, CMake, shell, Python, manual page, and any file
# with a shebang) starts its header comment with "SPDX-License-Identifier: MIT", on line 1
# or, after a shebang, on line 2. The files are git's tracked ones, or outside a checkout all
# but build folders.   Usage: tests/spdx.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files)
else
    mapfile -t files < <(find . -path './build*' -prune -o -path ./.git -prune -o -type f -print |
                         sed 's|^\./||' | sort)
fi

checked=0
failed=0
for file in "${files[@]}"; do
    [ -f "$file" ] || continue
    shebang=false
    [ "$(head -c 2 "$file" | tr -d '\0')" = '#!' ] && shebang=true
    case "$file" in
    *.cpp | *.h | *.h.in) line='// SPDX-License-Identifier: MIT' ;;
    *.1) line='.\" SPDX-License-Identifier: MIT' ;;
    *.cmake | */CMakeLists.txt | CMakeLists.txt | *.sh | *.py) line='# SPDX-License-Identifier: MIT' ;;
    *)
        $shebang || continue
        line='# SPDX-License-Identifier: MIT'
        ;;
    esac
    checked=$((checked + 1))
    at=1
    $shebang && at=2
    if [ "$(sed -n "${at}p" "$file")" != "$line" ]; then
        echo "FAIL $file: line $at is not: $line"
        failed=1
    fi
done
# A pattern that matched nothing would pass vacuously.
if [ "$checked" -lt 40 ]; then
    echo "FAIL: only $checked source files found"
    failed=1
fi
echo "spdx: $checked source files checked"
exit "$failed"
