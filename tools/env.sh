# Sourced by the build scripts: where the tree is and how the compiler cache is shared.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR="$top"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_NOHASHDIR=1
jobs=${JOBS:-$(nproc)}  # JOBS=5 on a shared machine
