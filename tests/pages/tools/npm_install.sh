#!/usr/bin/env bash
# Installs the page tests' npm packages from the lock file; does nothing when they are current.
set -euo pipefail
cd "$(dirname "$0")/.."
# Two build trees may run their tests at once: one install at a time.
exec 9<package-lock.json
flock 9
stamp=node_modules/.installed-lock.json
if cmp -s package-lock.json "$stamp" && [ -d node_modules/playwright-core ]; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json "$stamp"
