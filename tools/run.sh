#!/usr/bin/env bash
# The main job: builds both library configurations, the host runtime and the loader, and runs
# each configuration through its lifecycle in the host on the installed Java VM. Installs the
# compiler, CMake and the JDK first where they are missing; needs nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/setup.sh
ensure_packages main
exec cmake --workflow --preset run
