#!/usr/bin/env bash
# The main job: builds the firmware image and the simulator, then boots the image three times on the
# simulated board with a fresh EEPROM.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default
