#!/usr/bin/env bash
# Run a command inside a real Linux kernel with CAN sockets, emulated by qemu (TCG; KVM is not
# used): for testing the SocketCAN driver on machines whose own kernel has no AF_CAN.
#
#   scripts/vmtest.sh CMD [ARG...]
#
# The guest is Debian's generic kernel (the version apt offers at the time the image is first
# assembled; the package is downloaded and unpacked, never installed) with a busybox initramfs.
# It loads can, can-raw, can-dev, vcan and slcan, creates the interfaces vcan0 and vcan1 (up),
# mounts this machine's root file system read-only, with tmpfs over /tmp (where the entries of the
# host's /tmp that hold the current directory and CMD's absolute paths stay visible), /run and
# /dev/shm, and runs CMD there as root in the current directory, with PATH, HOME, TMPDIR and
# VMTEST=1 set (and the sanitizers' *SAN_OPTIONS passed on). CMD's standard output and error are
# printed when the guest has stopped; the exit status is CMD's.
#
# Settings (environment):
#   VMTEST_CACHE    where the assembled kernel and initramfs are kept
#                   (default ${XDG_CACHE_HOME:-~/.cache}/tarvo-vmtest)
#   VMTEST_TIMEOUT  seconds until the guest is stopped, status 124 (default 900)
#   VMTEST_SHARE    a directory writable from the guest at its own path (default: none; the
#                   guest's /tmp is its own and is lost when it stops)
#   VMTEST_CPUS, VMTEST_MEMORY  guest CPUs (default 2) and memory in MiB (default 1024)
#
# Exit status: CMD's, or 124 (time-out), 125 (the guest did not run CMD; its console is shown).
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 CMD [ARG...]" >&2
    exit 64
fi

cache=${VMTEST_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/tarvo-vmtest}
limit=${VMTEST_TIMEOUT:-900}
cpus=${VMTEST_CPUS:-2}
memory=${VMTEST_MEMORY:-1024}
share=${VMTEST_SHARE:-}
if [ -n "$share" ]; then
    share=$(cd "$share" && pwd)
fi

# Modules the guest loads (with what they need): CAN sockets, the virtual interfaces, slcan (a
# controller's interface, kind "can", made of a pseudo-terminal by its line discipline), a
# rate-limiting queue (back-pressure tests), and the 9p file system over virtio for the host's
# files.
modules=(can can-raw can-dev vcan slcan sch_tbf virtio_pci 9pnet_virtio 9p)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# ---- tools on this machine ----
missing=()
command -v qemu-system-x86_64 >/dev/null || missing+=(qemu-system-x86)
# (the list is read whole: grep -q would cut the pipe short)
bb_applets=$(/bin/busybox --list 2>/dev/null || true)
grep -qx depmod <<<"$bb_applets" || missing+=(busybox-static)
if [ ${#missing[@]} -gt 0 ]; then
    echo "vmtest: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -q >&2
    as_root apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi
if ! file -L /bin/busybox 2>/dev/null | grep -q 'statically linked' &&
    ldd /bin/busybox >/dev/null 2>&1; then
    echo "vmtest: /bin/busybox is not statically linked (install busybox-static)" >&2
    exit 125
fi

# ---- the guest image: assembled once per kernel package, then kept ----
pick_kernel() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9.]*-[0-9]*-amd64\)$/\1/p' | head -n 1
}

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9 # one assembly at a time; the others then use it

# An image is made by this script from one kernel package: a change to either makes a new one.
recipe=$(sha256sum "$0" | cut -c1-12)
package=$(pick_kernel)
if [ -z "$package" ]; then
    # no package lists (a fresh machine), or offline: an image assembled before still serves
    cached=$(ls -1d "$cache"/linux-image-*-"$recipe"/ready 2>/dev/null | sort -V | tail -n 1 || true)
    if [ -n "$cached" ]; then
        package=$(basename "$(dirname "$cached")")
        package=${package%-"$recipe"}
    else
        as_root apt-get update -q >&2
        package=$(pick_kernel)
    fi
fi
if [ -z "$package" ]; then
    echo "vmtest: apt offers no linux-image-*-amd64 kernel" >&2
    exit 125
fi
image=$cache/$package-$recipe
kver=${package#linux-image-}

if [ ! -f "$image/ready" ]; then
    echo "vmtest: assembling the guest image from $package" >&2
    rm -rf "$cache/$package"-*
    build=$(mktemp -d "$cache/.assemble.XXXXXX")
    trap 'rm -rf "$build"' EXIT
    (cd "$build" && apt-get download -q "$package" >&2 2>/dev/null) ||
        (cd "$build" && as_root apt-get download -q "$package" >&2)
    dpkg-deb -x "$build"/"$package"_*.deb "$build/kernel"
    moddir=$build/kernel/lib/modules/$kver
    /bin/busybox depmod -b "$build/kernel" "$kver"

    # Load order: every module after the modules it needs.
    declare -A dep_of=()
    while IFS= read -r line; do
        dep_of[${line%%:*}]=${line#*:}
    done <"$moddir/modules.dep"
    path_of() {
        local name=$1 key
        for key in "${!dep_of[@]}"; do
            local base=${key##*/}
            base=${base%.ko}
            if [ "${base//_/-}" = "${name//_/-}" ]; then
                echo "$key"
                return
            fi
        done
        echo "vmtest: module $name not in $package" >&2
        exit 125
    }
    declare -A placed=()
    order=()
    place() {
        local key=$1 d
        [ -n "${placed[$key]:-}" ] && return
        placed[$key]=1
        for d in ${dep_of[$key]}; do place "$d"; done
        order+=("$key")
    }
    for m in "${modules[@]}"; do place "$(path_of "$m")"; done

    root=$build/root
    mkdir -p "$root"/{bin,dev,proc,sys,host,modules}
    cp /bin/busybox "$root/bin/busybox"
    : >"$root/modules/order"
    for key in "${order[@]}"; do
        cp "$moddir/$key" "$root/modules/"
        echo "${key##*/}" >>"$root/modules/order"
    done
    cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
say() { echo "vmtest: $*" >/dev/console; }
stop() { sync; reboot -f; }
for m in $(cat /modules/order); do
    insmod "/modules/$m" || say "insmod $m failed"
done
arg() { sed -n "s/.*vmtest\.$1=\([^ ]*\).*/\1/p" /proc/cmdline; }
share=$(arg share)
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 host /host || {
    say "cannot mount the host's root"; stop; }
# The guest's /tmp is its own; what the command needs from the host's /tmp (its directory, the
# paths it was given) is bound back in, read-only like the rest.
mkdir -p /keep
mount -o bind /host/tmp /keep
mount -t tmpfs -o mode=1777 tmp /host/tmp
for p in $(arg keep | tr , ' '); do
    mkdir -p "/host$p" && mount -o bind "/keep${p#/tmp}" "/host$p" || say "cannot keep $p"
done
mount -t tmpfs -o mode=755 run /host/run
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t devtmpfs dev /host/dev
mkdir -p /host/dev/pts /host/dev/shm
mount -t devpts devpts /host/dev/pts
mount -t tmpfs -o mode=1777 shm /host/dev/shm
mkdir -p /host/tmp/vmtest
mount -t 9p -o trans=virtio,version=9p2000.L,cache=none,msize=512000 ctl /host/tmp/vmtest || {
    say "cannot mount the control directory"; stop; }
if [ -n "$share" ]; then
    mkdir -p "/host$share" 2>/dev/null
    mount -t 9p -o trans=virtio,version=9p2000.L,cache=none,msize=512000 share "/host$share" ||
        say "cannot mount $share"
fi
ip link set lo up
for i in vcan0 vcan1; do
    ip link add dev $i type vcan && ip link set $i up || say "cannot create $i"
done
chroot /host /bin/bash /tmp/vmtest/cmd.sh </dev/null >/host/tmp/vmtest/stdout 2>/host/tmp/vmtest/stderr
echo $? >/host/tmp/vmtest/status
stop
INIT
    chmod +x "$root/init"
    (cd "$root" && find . | /bin/busybox cpio -o -H newc 2>/dev/null) | gzip -1 >"$build/initramfs.gz"
    mkdir -p "$image"
    cp "$build/kernel/boot/vmlinuz-$kver" "$image/vmlinuz"
    mv "$build/initramfs.gz" "$image/initramfs.gz"
    touch "$image/ready"
    rm -rf "$build"
    trap - EXIT
fi
flock -u 9

# ---- one run ----
ctl=$(mktemp -d "${TMPDIR:-/tmp}/vmtest.XXXXXX")
qemu_pid=
finish() {
    [ -n "$qemu_pid" ] && kill -KILL "$qemu_pid" 2>/dev/null
    rm -rf "$ctl"
}
trap finish EXIT
trap 'exit 130' INT TERM

{
    echo "cd $(printf '%q' "$PWD") || exit 125"
    echo "export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root"
    echo "export TMPDIR=/tmp VMTEST=1 LANG=C.UTF-8 TERM=dumb"
    for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
        [ -n "${!name:-}" ] && echo "export $name=$(printf '%q' "${!name}")"
    done
    printf 'exec'
    printf ' %q' "$@"
    echo
} >"$ctl/cmd.sh"

# Entries of the host's /tmp that the command needs: the one holding the current directory and
# those holding absolute paths among its arguments.
keep=
keep_path() {
    case $1 in /tmp/?*) ;; *) return 0 ;; esac
    local top=${1#/tmp/}
    top=/tmp/${top%%/*}
    [ -e "$top" ] || return 0
    case ",$keep," in *",$top,"*) ;; *) keep=${keep:+$keep,}$top ;; esac
}
keep_path "$PWD"
for a in "$@"; do keep_path "$a"; done

shares=(-virtfs "local,path=$ctl,mount_tag=ctl,security_model=none")
append="console=ttyS0 quiet panic=-1"
[ -n "$keep" ] && append+=" vmtest.keep=$keep"
if [ -n "$share" ]; then
    shares+=(-virtfs "local,path=$share,mount_tag=share,security_model=none,multidevs=remap")
    append+=" vmtest.share=$share"
fi
qemu-system-x86_64 -accel tcg -cpu max -smp "$cpus" -m "$memory" \
    -nodefaults -no-reboot -display none -monitor none -serial "file:$ctl/console.log" \
    -kernel "$image/vmlinuz" -initrd "$image/initramfs.gz" -append "$append" \
    -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
    "${shares[@]}" </dev/null >"$ctl/qemu.log" 2>&1 &
qemu_pid=$!

deadline=$((SECONDS + limit))
while kill -0 "$qemu_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
    sleep 0.2
done
timed_out=
if kill -0 "$qemu_pid" 2>/dev/null; then
    timed_out=1
    kill -KILL "$qemu_pid" 2>/dev/null || true
fi
wait "$qemu_pid" 2>/dev/null || true
qemu_pid=

[ -f "$ctl/stdout" ] && cat "$ctl/stdout"
[ -f "$ctl/stderr" ] && cat "$ctl/stderr" >&2
if [ -f "$ctl/status" ]; then
    exit "$(cat "$ctl/status")"
fi
{
    if [ -n "$timed_out" ]; then
        echo "vmtest: the guest did not finish within $limit s"
    else
        echo "vmtest: the guest stopped without running the command"
    fi
    echo "--- qemu ---"
    tail -n 20 "$ctl/qemu.log"
    echo "--- guest console ---"
    tail -n 40 "$ctl/console.log" 2>/dev/null
} >&2
[ -n "$timed_out" ] && exit 124
exit 125
