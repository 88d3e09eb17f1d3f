# Sourced by the set-up scripts: the Debian archives this machine's apt sources already name, so
# that every suite the project adds comes from where the machine's other packages come from.

# debian_mirror [ARCHIVE]: the URI of ARCHIVE ("debian", the default, or "debian-security") in the
# apt sources, without a trailing slash; empty when none names it.
debian_mirror() {
  local archive=${1:-debian} uri
  uri=$(grep -hsE '^\s*URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' |
        grep -E "/$archive/?\$" | head -n1 || true)
  if [ -z "$uri" ]; then
    uri=$(grep -hsE '^\s*deb\s' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
          awk '{for (i = 2; i <= NF; i++) if ($i !~ /^\[/) {print $i; break}}' | grep -E "/$archive/?\$" |
          head -n1 || true)
  fi
  echo "${uri%/}"
}
