#!/usr/bin/env bash
# Installs what is missing, builds Velarix and the portal stand-in, and starts the agent.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELARIX_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)" --target velarix portal
# build/ is a folder its user can write, so the agent keeps everything beside itself; the history
# goes in the current directory, so it starts in build/ as well.
cd build
echo "Settings file: $PWD/velarix.ini"
echo "Run log:       $PWD/LOG/"
echo "History:       $PWD/historico_transmissao.db"
exec ./velarix
