#!/usr/bin/env bash
# End-to-end tests: the real program under Xvfb, driven through WebKitWebDriver.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -d ui/e2e ]; then echo "no end-to-end tests"; exit 0; fi
exec ui/e2e/run.sh
