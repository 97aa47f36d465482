# Puts the programs of a build on PATH for this shell: cansim, tarvo-demo, comaster, comonitor,
# edsgen and codevgen, so that the README's commands run as written. Source it (bash or zsh):
#
#     . scripts/env.sh          # the build in build/ of this clone
#     TARVO_BUILD_DIR=/path/to/build . scripts/env.sh
#
# It changes nothing else. Build first: cmake -S . -B build && cmake --build build -j
if [ -n "${BASH_SOURCE[0]:-}" ] && [ "${BASH_SOURCE[0]}" = "$0" ]; then
    echo "env.sh changes the calling shell: source it (. $0)" >&2
    exit 64
fi
tarvo_env_root=$(cd "$(dirname "${BASH_SOURCE[0]:-$0}")/.." && pwd)
tarvo_env_build=${TARVO_BUILD_DIR:-$tarvo_env_root/build}
if [ ! -x "$tarvo_env_build/tools/cansim/cansim" ]; then
    echo "env.sh: no build in $tarvo_env_build (cmake -S . -B build && cmake --build build -j)" >&2
    unset tarvo_env_root tarvo_env_build
    return 1
fi
tarvo_env_build=$(cd "$tarvo_env_build" && pwd)
for tarvo_env_dir in example/slave_linux/tarvo-demo tools/codevgen tools/edsgen tools/comonitor \
    tools/comaster tools/cansim; do
    case ":$PATH:" in
        *":$tarvo_env_build/$tarvo_env_dir:"*) ;;
        *) PATH=$tarvo_env_build/$tarvo_env_dir:$PATH ;;
    esac
done
export PATH
unset tarvo_env_root tarvo_env_build tarvo_env_dir
