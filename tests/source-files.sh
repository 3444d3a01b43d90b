# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the tests that look at every file of the sources: fills the array `files` with
# git's tracked files, or outside a checkout with every file but the build folders.
# shellcheck disable=SC2034  # `files` is read by the script that sources this one
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files)
else
    mapfile -t files < <(find . -path './build*' -prune -o -path ./.git -prune -o -type f -print |
                         sed 's|^\./||' | sort)
fi
