#!/usr/bin/env bash
# Runs every test: native, 32-bit with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the cross-built Windows plug-in and tests
# under Wine.  Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
for preset in native sanitize win32; do
    echo "=== $preset ==="
    cmake --workflow --preset "$preset"
done
echo "all tests passed"
