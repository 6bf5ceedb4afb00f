#!/usr/bin/env bash
# Installs a Pellvane hub and coturn beside it on Debian 12 or 13, as root:
#   sudo hub/install.sh --domain hub.example.com --email you@example.com
#   sudo hub/install.sh --domain hub.example.com --cert fullchain.pem --key privkey.pem
# Options:
#   --domain NAME        the hub's public name (the share links' download page)
#   --email ADDRESS      get and renew the certificate from Let's Encrypt (certbot,
#                        port 80 free for the check), or
#   --cert FILE --key FILE  a certificate you manage (re-run after renewing it)
#   --turn-domain NAME   a second name on this machine for TURN over TLS on 443
#                        (without it, TURN over TLS is on 5349)
#   --external-ip IP     the public address when the machine sits behind NAT
#   --page DIR           a built download page (default: built from this checkout)
#   --root DIR           install under DIR instead of / (no services started)
#   --no-apt             skip the Debian packages
# Safe to run again: keeps the TURN secret, rewrites the rest.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
domain="" email="" cert="" key="" turn_domain="" external_ip="" page="" root="" apt=1
while (($#)); do
  case "$1" in
    --domain) domain="$2"; shift 2 ;;
    --email) email="$2"; shift 2 ;;
    --cert) cert="$2"; shift 2 ;;
    --key) key="$2"; shift 2 ;;
    --turn-domain) turn_domain="$2"; shift 2 ;;
    --external-ip) external_ip="$2"; shift 2 ;;
    --page) page="$2"; shift 2 ;;
    --root) root="$(mkdir -p "$2" && cd "$2" && pwd)"; shift 2 ;;
    --no-apt) apt=0; shift ;;
    *) sed -n '2,17p' "$0" >&2; exit 2 ;;
  esac
done
die() { echo "install: $*" >&2; exit 1; }
name_re='^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$'
[[ "$domain" =~ $name_re ]] || die "--domain NAME is required (the hub's public host name)"
[[ -z "$turn_domain" || "$turn_domain" =~ $name_re ]] || die "--turn-domain is not a host name"
[[ -z "$external_ip" || "$external_ip" =~ ^[0-9a-fA-F.:]+$ ]] || die "--external-ip is not an address"
if [[ -n "$cert$key" ]]; then
  [[ -r "$cert" && -r "$key" ]] || die "--cert and --key must both name readable files"
elif [[ -z "$email" ]]; then
  die "give --email (Let's Encrypt) or --cert and --key"
fi
[[ -n "$root" || $EUID == 0 ]] || die "run as root"

opt="$root/opt/pellvane-hub"
etc="$root/etc/pellvane-hub"
hook="$root/etc/letsencrypt/renewal-hooks/deploy/pellvane-hub.sh"

if ((apt)); then
  export DEBIAN_FRONTEND=noninteractive
  pkgs=(coturn openssl ca-certificates curl)
  command -v node >/dev/null || pkgs+=(nodejs npm)
  [[ -n "$email" ]] && pkgs+=(certbot)
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${pkgs[@]}"
fi
node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 18 ? 0 : 1)' || die "Node.js 18 or later is needed"

# The hub's code with its pinned packages.
install -d -m 0755 "$opt" "$opt/docs" "$etc" "$etc/tls"
rm -rf "$opt/hub.new" && mkdir "$opt/hub.new"
cp -r "$repo/hub/server.mjs" "$repo/hub/lib" "$repo/hub/package.json" "$repo/hub/package-lock.json" "$opt/hub.new/"
(cd "$opt/hub.new" && npm ci --omit=dev --ignore-scripts --no-audit --no-fund --loglevel=error)
rm -rf "$opt/hub" && mv "$opt/hub.new" "$opt/hub"
cp "$repo/docs/self-hosting.md" "$opt/docs/" 2>/dev/null || true

# The download page, built here unless one is given.
if [[ -z "$page" ]]; then
  if [[ ! -f "$repo/web/download/dist/index.html" ]]; then
    (cd "$repo/ui" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    node "$repo/web/download/build.mjs"
  fi
  page="$repo/web/download/dist"
fi
[[ -f "$page/index.html" ]] || die "no index.html in $page"
rm -rf "$opt/page" && cp -r "$page" "$opt/page"

# The TURN secret: made once, shared by the hub and coturn, root's alone.
if [[ ! -s "$etc/turn-secret" ]]; then
  (umask 077 && openssl rand -base64 32 | tr -d '\n=' | tr '+/' '-_' > "$etc/turn-secret")
fi

# Certificates: one copy for the hub (handed over by systemd), one the
# turnserver user can read. The same script runs after each renewal.
install -d -m 0755 "$(dirname "$hook")"
cat > "$hook" <<EOF
#!/bin/sh
# Copies a renewed certificate to the hub and coturn and restarts both.
set -e
if [ -n "\${RENEWED_LINEAGE:-}" ]; then
  cert="\$RENEWED_LINEAGE/fullchain.pem" key="\$RENEWED_LINEAGE/privkey.pem"
else
  cert="\$1" key="\$2"
fi
install -d -m 0755 "$root/etc/pellvane-hub/tls" "$root/etc/coturn/pellvane"
install -m 0644 "\$cert" "$root/etc/pellvane-hub/tls/cert.pem"
install -m 0600 "\$key" "$root/etc/pellvane-hub/tls/key.pem"
install -m 0644 "\$cert" "$root/etc/coturn/pellvane/cert.pem"
install -m 0640 "\$key" "$root/etc/coturn/pellvane/key.pem"
chgrp turnserver "$root/etc/coturn/pellvane/key.pem" 2>/dev/null || true
if [ -d /run/systemd/system ] && [ -z "$root" ]; then
  systemctl try-restart pellvane-hub.service coturn.service
fi
EOF
chmod 0755 "$hook"
if [[ -n "$cert" ]]; then
  "$hook" "$cert" "$key"
else
  names=(-d "$domain")
  [[ -n "$turn_domain" ]] && names+=(-d "$turn_domain")
  certbot certonly --standalone --non-interactive --agree-tos -m "$email" --keep-until-expiring \
    --cert-name pellvane-hub "${names[@]}"
  RENEWED_LINEAGE=/etc/letsencrypt/live/pellvane-hub "$hook"
fi

# The hub's settings.
split="null"
[[ -n "$turn_domain" ]] && split="{ \"serverName\": \"$turn_domain\", \"backend\": \"127.0.0.1:5349\" }"
cat > "$etc/config.json" <<EOF
{
  "publicOrigin": "https://$domain",
  "port": 443,
  "pageDir": "/opt/pellvane-hub/page",
  "trackers": [],
  "turn": { "host": "$domain" },
  "turnTlsSplit": $split
}
EOF
chmod 0644 "$etc/config.json"

# coturn's settings: the shipped file with the placeholders filled.
conf="$root/etc/turnserver.conf"
# (awk reads the secret from its file: it never shows in a command line)
awk -v secret_file="$etc/turn-secret" -v realm="$domain" \
  'BEGIN { getline secret < secret_file } { sub(/@TURN_SECRET@/, secret); sub(/@REALM@/, realm); print }' \
  "$repo/hub/turnserver.conf" > "$conf.new"
[[ -n "$external_ip" ]] && sed -i "s|^#external-ip=@EXTERNAL_IP@|external-ip=$external_ip|" "$conf.new"
chmod 0640 "$conf.new"
chgrp turnserver "$conf.new" 2>/dev/null || true
mv "$conf.new" "$conf"

install -D -m 0644 "$repo/hub/pellvane-hub.service" "$root/etc/systemd/system/pellvane-hub.service"

if [[ -z "$root" && -d /run/systemd/system ]]; then
  systemctl daemon-reload
  systemctl enable coturn.service pellvane-hub.service
  systemctl restart coturn.service pellvane-hub.service
  for _ in $(seq 50); do
    if health="$(curl -fsS --resolve "$domain:443:127.0.0.1" "https://$domain/healthz" 2>/dev/null)"; then
      echo "install: the hub answers at https://$domain/ ($health)"
      echo "install: point Pellvane at it: {\"downloadPage\": \"https://$domain/\", \"trackers\": [\"wss://$domain/announce\"], \"iceServersUrl\": \"https://$domain/ice\"}"
      exit 0
    fi
    sleep 0.2
  done
  die "the hub did not answer; see journalctl -u pellvane-hub"
fi
echo "install: files written under ${root:-/}"
