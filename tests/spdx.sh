#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The licence line: every source file (C++, CMake, shell, Python, manual page, and any file
# with a shebang) starts its header comment with "SPDX-License-Identifier: MIT", on line 1
# or, after a shebang, on line 2. The files are git's tracked ones, or outside a checkout all
# but build folders.   Usage: tests/spdx.sh [SOURCE_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "${1:-$here/..}"
# shellcheck source=tests/source-files.sh
source "$here/source-files.sh"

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
