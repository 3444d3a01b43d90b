# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the package tests: the one .deb that the suite's package build left in a folder.
# Usage: deb=$(built_package FOLDER), which fails when the folder holds none or several.
built_package() {
    local debs=("$1"/vzcassette_*.deb)
    if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
        echo "FAIL: no single package in $1: ${debs[*]}" >&2
        return 1
    fi
    echo "${debs[0]}"
}
