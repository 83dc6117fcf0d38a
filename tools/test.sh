#!/usr/bin/env bash
# Sets up (with the test servers), builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --tests
tools/build.sh
cd build
# Tests that set no system root of their own use one here, never the
# machine's /var/lib/vek.
export VEK_SYSTEM_ROOT="$PWD/test-system-root"
ctest --output-on-failure -j "$(nproc)" --timeout 600
