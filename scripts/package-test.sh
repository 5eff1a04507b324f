#!/bin/sh
# Builds the Debian package from the default build (after scripts/test.sh), unpacks it into a
# fresh root and runs what it installed from there: the programs' --version, the demo to the
# MAIN MENU. The root is removed at the end, whatever happened.
set -eu
cd "$(dirname "$0")/.."
cpack --preset deb >/dev/null
deb=$(ls build/package/pcsuite_*.deb)
echo "package: $deb ($(du -k "$deb" | cut -f1) KB)"
dpkg-deb --field "$deb" Package Version Depends

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
usr="$root/usr"
export XDG_DATA_HOME="$root/data"

for tool in pchost idtool pictool; do
  "$usr/bin/$tool" --version
  "$usr/bin/$tool" --help >/dev/null
done

# The installed demo, booted without naming it, on the user's own copy.
"$usr/bin/pchost" --demo --headless --dump "$root/exit.txt" \
  --keys "{Enter}{Wait}{Dump $root/menu.txt}E{Enter}{Enter}"
grep -q "MAIN MENU" "$root/menu.txt"
test -f "$XDG_DATA_HOME/pcsuite/demo/START.EXE"
echo "installed demo: MAIN MENU shown, copy in \$XDG_DATA_HOME/pcsuite/demo"

# The web console finds the installed page: it serves only when the page's files are there.
"$usr/bin/pchost" --demo --headless --web 127.0.0.1:0 --keys "{Enter}{Wait}{PgUp}{Enter}" \
  2>"$root/web.txt"
grep -q "the machine in a browser: http://127.0.0.1:" "$root/web.txt"
echo "installed web console: serves its page"

# The site server's system unit, and the postinst that makes its user.
grep -q "^ExecStart=/usr/bin/pchost serve " "$usr/lib/systemd/system/pcsuite-site.service"
test -f "$usr/lib/sysusers.d/pcsuite.conf"
dpkg-deb --info "$deb" postinst | grep -q "systemd-sysusers"
echo "installed site server: its unit and user"

# The manual pages and the completion, as installed.
for page in "$usr"/share/man/man1/pchost.1.gz "$usr"/share/man/man1/idtool.1.gz \
            "$usr"/share/man/man1/pictool.1.gz "$usr"/share/man/man5/pcsuite-site.5.gz "$usr"/share/man/man5/pcsuite-users.5.gz; do
  test -z "$(man --warnings -l "$page" 2>&1 >/dev/null)"
done
for program in pchost idtool pictool; do
  bash -c ". '$usr/share/bash-completion/completions/$program'; complete -p $program" >/dev/null
done
echo "installed manual pages render without warnings; completion for pchost, idtool, pictool"

# A module built out of the tree against the installed package, added to the user's demo
# copy and started from its MAIN MENU under the installed pchost.
cmake -S examples/module-template -B "$root/module" -G Ninja -DCMAKE_PREFIX_PATH="$usr" >/dev/null
cmake --build "$root/module" >/dev/null
site="$XDG_DATA_HOME/pcsuite/demo"
cp "$root/module/hello" "$site/HELLO.EXE"
"$usr/bin/idtool" new "$site/HELLO.ID" --number 50 --menu-text "Module Template" --program HELLO
"$usr/bin/pchost" --demo --headless \
  --keys "{Enter}{Wait}M{Enter}{Wait}{Dump $root/hello.txt}{Enter}{Wait}{Dump $root/back.txt}E{Enter}{Enter}"
grep -q "Hello from module 50" "$root/hello.txt"
grep -q "MAIN MENU" "$root/back.txt"
echo "module template: built against the installed package, ran from the MAIN MENU and back"
