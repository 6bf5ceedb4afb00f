#!/usr/bin/env bash
# Builds Pellvane and runs its whole test suite (scripts/test.sh) inside a
# Debian 13 root: Qt 6.8 and its newer Chromium, the Qt a Windows build uses.
# Too long for every CI run; run it before every release and record the
# result in docs/debian13.md.
#
#   bash scripts/test-debian13.sh             the whole suite
#   bash scripts/test-debian13.sh CMD ARG…    CMD in the root's copy of the tree instead
#                                             (e.g. ctest --test-dir build/ci-full -R program.page_hosting)
#   PELLVANE_DEBIAN13_FRESH=1 …               make the root anew
#
# The root is made once with mmdebstrap from Debian's packages and cached in
# $PELLVANE_DEBIAN13_CACHE (default /var/cache/pellvane/debian13); the project's
# own scripts/install-deps.sh installs the build dependencies inside it, so a
# later run only adds what changed. The working tree (tracked and new files) is
# copied in on every run; the root's build folders and node modules are kept.
# Tests inside still run in the loopback-only namespace (scripts/in-netns.sh);
# only the package installs reach Debian's mirrors.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cache="${PELLVANE_DEBIAN13_CACHE:-/var/cache/pellvane/debian13}"
sysroot="$cache/root"
mirror="${PELLVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security="${PELLVANE_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"
log="$cache/last-run.log"

if [[ $(id -u) -ne 0 ]]; then
  echo "test-debian13: run as root (it makes and enters a chroot)" >&2
  exit 1
fi

seconds() { date +%s; }
elapsed() { printf '%dm%02ds' $((($2 - $1) / 60)) $((($2 - $1) % 60)); }
note() { printf '[%(%H:%M:%S)T] test-debian13: %s\n' -1 "$*"; }

mounted_below() { findmnt -rn -o TARGET | grep -q "^$1\(/\|$\)"; }

mkdir -p "$cache"
t0=$(seconds)

if [[ "${PELLVANE_DEBIAN13_FRESH:-}" == 1 && -e "$sysroot" ]]; then
  if mounted_below "$sysroot"; then
    echo "test-debian13: something is mounted below $sysroot; not removing it" >&2
    exit 1
  fi
  note "removing the cached root"
  rm -rf "$sysroot"
fi

made_root=no
if [[ ! -f "$sysroot/etc/pellvane-root" ]]; then
  command -v mmdebstrap >/dev/null || {
    DEBIAN_FRONTEND=noninteractive apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends mmdebstrap
  }
  note "making a Debian 13 root in $sysroot"
  rm -rf "$sysroot.new"
  # --variant=apt: essential packages and apt; install-deps.sh brings the rest.
  # policy-rc.d: packages installed later start no services in the root.
  mmdebstrap --mode=root --variant=apt --include=ca-certificates \
    --customize-hook='printf "#!/bin/sh\nexit 101\n" > "$1/usr/sbin/policy-rc.d" && chmod 755 "$1/usr/sbin/policy-rc.d"' \
    trixie "$sysroot.new" \
    "deb $mirror trixie main" "deb $mirror trixie-updates main" "deb $security trixie-security main"
  date -u +%FT%TZ > "$sysroot.new/etc/pellvane-root"
  mv "$sysroot.new" "$sysroot"
  made_root=yes
fi
t_root=$(seconds)

# The tree as git sees it, copied fresh; build folders and node modules stay.
dest="$sysroot/work/pellvane"
mkdir -p "$dest"
find "$dest" -mindepth 1 \( -path "$dest/build" -o -path "$dest/ui/node_modules" \) -prune \
  -o \( -type f -o -type l \) -print0 | xargs -0r rm -f
git -C "$repo" ls-files -z --cached --others --exclude-standard |
  (cd "$repo" && tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$dest"
# A repository of its own, so that what lists the tree's files (the lint) works.
git -C "$dest" init -q && git -C "$dest" add -A
commit="$(git -C "$repo" rev-parse --short HEAD)"
[[ -z "$(git -C "$repo" status --porcelain)" ]] || commit+=" (with uncommitted changes)"
cp -L /etc/resolv.conf "$sysroot/etc/resolv.conf"
# The machine's own certificate authorities (a proxy's, say) hold in the root too.
mkdir -p "$sysroot/usr/local/share/ca-certificates"
find /usr/local/share/ca-certificates -maxdepth 1 -name '*.crt' -exec cp {} "$sysroot/usr/local/share/ca-certificates/" \;

if (($#)); then
  inner=("$@")
else
  inner=(bash scripts/test.sh)
fi

# A private mount namespace: the bind mounts vanish with it, whatever happens;
# the trap unmounts them in order on a normal exit too.
enter_root='
set -euo pipefail
r=$1
shift
trap "umount -R \"\$r/dev\" \"\$r/sys\" \"\$r/proc\" 2>/dev/null || true" EXIT
mount -t proc proc "$r/proc"
mount --rbind /sys "$r/sys"
mount --rbind /dev "$r/dev"
mount --make-rslave "$r/sys"
mount --make-rslave "$r/dev"
chroot "$r" update-ca-certificates >/dev/null
chroot "$r" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  ${CI:+CI=$CI} ${PELLVANE_JOBS:+PELLVANE_JOBS=$PELLVANE_JOBS} \
  ${NODE_EXTRA_CA_CERTS:+NODE_EXTRA_CA_CERTS=$NODE_EXTRA_CA_CERTS} ${SSL_CERT_FILE:+SSL_CERT_FILE=$SSL_CERT_FILE} \
  bash -c "cd /work/pellvane && \"\$@\"" inner "$@"
'

note "commit $commit; running: ${inner[*]}"
status=0
unshare --mount --propagation private -- bash -c "$enter_root" enter "$sysroot" "${inner[@]}" 2>&1 |
  while IFS= read -r line; do
    [[ "$line" == '=== '* ]] && printf '[%(%H:%M:%S)T] ' -1
    printf '%s\n' "$line"
  done | tee "$log" || status=$?
t_end=$(seconds)

# Totals over every runner's closing lines: ctest's and node's test runner's.
passed=0
failed=0
while read -r p f; do
  passed=$((passed + p))
  failed=$((failed + f))
done < <(sed -n -E \
  -e 's/^.*tests passed, ([0-9]+) tests? failed out of ([0-9]+).*$/\1 \2/p' \
  -e 's/^(ℹ|#) pass ([0-9]+)$/P \2/p' -e 's/^(ℹ|#) fail ([0-9]+)$/F \2/p' "$log" |
  awk '$1 == "P" { print $2, 0; next } $1 == "F" { print 0, $2; next } { print $2 - $1, $1 }')

echo
note "root: $(elapsed "$t0" "$t_root") ($([[ $made_root == yes ]] && echo made || echo cached)), run: $(elapsed "$t_root" "$t_end"), commit $commit"
note "log: $log"
echo "debian13: $passed passed, $failed failed"
exit "$status"
