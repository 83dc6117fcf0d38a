#!/usr/bin/env bash
# Configures and builds the project into ./build (after the package set-up).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
