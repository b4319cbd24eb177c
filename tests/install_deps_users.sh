#!/usr/bin/env bash
# install_deps_users.sh README_LINES
# scripts/install-deps as the users it must serve, on a brand-new Debian root
# where none of its packages is installed yet, run from the top of the
# source tree as root.  It changes the system (users, sudo), so CI runs it
# on a root of its own (../shared/tools/fresh-debian).  Each user who cannot
# install must be told the missing packages and apt-get's command, with
# status 1:
#   nosudo  a user on a machine without sudo
#   alice   a user whom sudo does not know, at a terminal
#   bob     a sudoer whom sudo asks for a password, without a terminal
# then bob at a terminal types his password, and the tool step installs.
# Last, dev, a sudoer who needs no password, runs README_LINES (the
# README's Debian package lines, apt-get with sudo before it) in a copy of
# the tree of his own: the package step installs through sudo, the
# packages build and pass their tests as a user who is not root, and they
# install.
set -euo pipefail
[ $# = 1 ] || { echo "usage: install_deps_users.sh README_LINES" >&2; exit 2; }
readme_lines=$1
[ "$(id -u)" = 0 ] || { echo "install_deps_users.sh: needs root, on a system to throw away" >&2; exit 2; }

fail() { echo "FAIL: $*" >&2; exit 1; }
tool=$(sh scripts/install-deps --list tool)
for package in $tool; do
  if dpkg-query -W -f '${db:Status-Abbrev}' "$package" 2> /dev/null | grep -q '^ii'; then
    fail "$package is installed already: this needs a root where the tool step has work to do"
  fi
done

# A copy of the tree that every user can read.
tree=/srv/tokswap
cp -r . "$tree"
chmod -R a+rX "$tree"

root_apt() { apt-get install -y -qq --no-install-recommends "$@" > /dev/null; }

# user NAME [GROUP]: a new user with a home, the password "secret", and the
# group given.
user() {
  useradd -m ${2:+-G "$2"} "$1"
  echo "$1:secret" | chpasswd
}

# refused NAME COMMAND...: the tool step, run by COMMAND, must stop with
# status 1 naming the packages and the command that installs them.
refused() {
  local name=$1 output status=0
  shift
  output=$(cd "$tree" && "$@" 2>&1) || status=$?
  output=${output//$'\r'/}  # a terminal ends its lines with CR LF
  printf '%s\n' "$output" | sed "s/^/$name: /"
  [ "$status" = 1 ] || fail "$name: status $status, not 1"
  grep -qxF "install-deps: missing packages: $tool" <<< "$output" \
    || fail "$name: the missing packages are not named"
  grep -qxF "install-deps: install them as root with: apt-get update && apt-get install --no-install-recommends $tool" \
    <<< "$output" || fail "$name: the command that installs them is not given"
  echo "ok: $name is told what to install and how"
}

# As the user, in a session of its own (no terminal), or at a terminal made
# by script(1) whose keyboard is standard input.
alone() { setsid -w runuser -u "$1" -- "${@:2}" < /dev/null; }
at_terminal() {
  local user=$1
  shift
  script -qec "runuser -u $user -- $*" /dev/null
}

user nosudo
refused nosudo alone nosudo sh scripts/install-deps tool

apt-get update -qq
DEBIAN_FRONTEND=noninteractive root_apt sudo
user alice
user bob sudo
# sudo refuses alice without asking for her password.
refused alice at_terminal alice sh scripts/install-deps tool < /dev/null
refused bob alone bob sh scripts/install-deps tool

# The password is typed again every two seconds, so that one typed before
# sudo asks (and thrown away by it) is not the last.
type_password() { for _ in $(seq 30); do sleep 2; echo secret; done; }
(cd "$tree" && type_password | timeout 120 script -qec \
  "runuser -u bob -- sh scripts/install-deps tool" /dev/null) || true
for package in $tool; do
  dpkg-query -W -f '${db:Status-Abbrev}' "$package" | grep -q '^ii' \
    || fail "bob typed his password, yet $package was not installed"
done
echo "ok: bob typed his password at the terminal, and the tool step installed"

user dev
echo 'dev ALL=(ALL:ALL) NOPASSWD: ALL' > /etc/sudoers.d/dev
chmod 440 /etc/sudoers.d/dev
mkdir /home/dev/src
cp -r "$tree" /home/dev/src/tokswap
chown -R dev: /home/dev/src
as_user_lines=$(sed 's/^apt-get /sudo apt-get /' <<< "$readme_lines")
(cd /home/dev/src/tokswap && alone dev sh -exc "$as_user_lines")
dpkg-query -W -f '${Package} ${Version} ${db:Status-Abbrev}\n' tokswap libhashtable-dev
runuser -u dev -- tokswap-files --version
echo "ok: a sudoer built, tested and installed the packages with the README's lines"
