#!/usr/bin/env bash
# A demo run of the launcher against the bundled fake web service, in a
# temporary install folder laid out like a macOS install. The fake macOS tools
# come first on PATH, so nothing is pinged and nothing is opened for real.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/build.sh >/dev/null
build_dir=${KOLVI_BUILD_DIR:-build}
launcher="$root/$build_dir/src/KolviStart"
service="$root/$build_dir/tests/fake_web_service"

work=$(mktemp -d)
trap 'kill "${service_pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

# The web service: the request script answers from demo/answers;
# every request is logged.
# The file host serves the Java installer image from a folder of its own.
mkdir -p "$work/files/java"
printf 'a stand-in for the Java installer disk image\n' > "$work/files/java/jdk-8u161-macosx-x64.dmg"
mkfifo "$work/port"
"$service" --answers "$root/demo/answers" --files "$work/files" --log "$work/requests.log" \
  > "$work/port" 2> "$work/service.err" &
service_pid=$!
read -r port < "$work/port"
echo "Fake web service on 127.0.0.1:$port"

new_install() {
  local dir=$1
  mkdir -p "$dir/KolviStart.app/Contents/MacOS"
  cp "$launcher" "$dir/KolviStart.app/Contents/MacOS/KolviStart"
  cat > "$dir/start.xml" <<XML
<start>
  <env><target>mac</target><exec>Kolvi</exec></env>
  <net>
    <wwwhost>http://127.0.0.1:$port</wwwhost>
    <urlserver>/request.php</urlserver>
    <java_installer>http://127.0.0.1:$port/java/jdk-8u161-macosx-x64.dmg</java_installer>
  </net>
</start>
XML
}

run_launcher() {
  local dir=$1 ping_status=$2
  mkdir -p "$dir/.tools"
  set +e
  env PATH="$root/tests/fakes/bin:$PATH" KOLVI_FAKE_LOG_DIR="$dir/.tools" KOLVI_FAKE_PING_STATUS="$ping_status" \
    QT_QPA_PLATFORM=offscreen timeout 120 "$dir/KolviStart.app/Contents/MacOS/KolviStart" \
    > "$dir/.tools/launcher.log" 2>&1
  local status=$?
  set -e
  echo "  exit status: $status"
  echo "  files in the install folder:"
  (cd "$dir" && find . -path ./.tools -prune -o -path ./KolviStart.app -prune -o -print | sed 's/^/    /')
  echo "  fake 'open' calls:"
  if [ -f "$dir/.tools/open.log" ]; then sed 's/^/    /' "$dir/.tools/open.log"; else echo "    (none)"; fi
  echo "  debug log:"
  grep -v 'XDG_RUNTIME_DIR' "$dir/.tools/launcher.log" | sed 's/^/    /' || true
}

echo
echo "== 1. Stored user, no internet connection: the installed main program opens"
install1="$work/install1"
new_install "$install1"
mkdir -p "$install1/Kolvi.app/Contents/MacOS" "$install1/Settings/Info"
printf '<user><user_id>42</user_id><username>mario</username></user>' > "$install1/Settings/Info/user.xml"
run_launcher "$install1" 2

echo
echo "== 2. Stored user, connected: the launcher goes on to the update run"
install2="$work/install2"
new_install "$install2"
mkdir -p "$install2/Kolvi.app/Contents/MacOS" "$install2/Settings/Info"
printf '<user><user_id>42</user_id><username>mario</username></user>' > "$install2/Settings/Info/user.xml"
run_launcher "$install2" 0

echo
echo "== 3. First run: the login window, answered by keys on a private X server"
install3="$work/install3"
new_install "$install3"
mkdir -p "$install3/Kolvi.app/Contents/MacOS" "$install3/.tools"
Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 1280x800x24 > "$work/display" 2>/dev/null &
xvfb_pid=$!
trap 'kill "${service_pid:-0}" "${xvfb_pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n 1 "$work/display")"
env PATH="$root/tests/fakes/bin:$PATH" KOLVI_FAKE_LOG_DIR="$install3/.tools" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  timeout 120 "$install3/KolviStart.app/Contents/MacOS/KolviStart" > "$install3/.tools/launcher.log" 2>&1 &
launcher_pid=$!
window=""
for _ in $(seq 1 300); do
  window=$(DISPLAY="$display" xdotool search --onlyvisible --name '^Login$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -n "$window" ]; then
  echo "  the login window is open; typing: mario, Tab, password, Return"
  DISPLAY="$display" xdotool windowfocus --sync "$window"
  DISPLAY="$display" xdotool type --delay 20 mario
  DISPLAY="$display" xdotool key Tab
  DISPLAY="$display" xdotool type --delay 20 'not a real password'
  DISPLAY="$display" xdotool key Return
else
  echo "  the login window did not open"
fi
set +e
wait "$launcher_pid"
echo "  exit status: $?"
set -e
echo "  stored user record (Settings/Info/user.xml):"
sed 's/^/    /' "$install3/Settings/Info/user.xml" 2>/dev/null || echo "    (none)"
echo "  debug log:"
grep -v 'XDG_RUNTIME_DIR' "$install3/.tools/launcher.log" | sed 's/^/    /' || true

echo
echo "== 4. Stored user, connected, no Java on the machine: the question answered \"Si\" (Return),"
echo "      the installer image downloaded, mounted, installed and cleaned up"
install4="$work/install4"
new_install "$install4"
mkdir -p "$install4/Kolvi.app/Contents/MacOS" "$install4/Settings/Info" "$install4/.tools"
printf '<user><user_id>42</user_id><username>mario</username></user>' > "$install4/Settings/Info/user.xml"
env PATH="$root/tests/fakes/bin:$PATH" KOLVI_FAKE_LOG_DIR="$install4/.tools" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  KOLVI_FAKE_JAVA_STATUS=127 KOLVI_FAKE_JAVA_ERROR='sh: java: not found\n' \
  KOLVI_FAKE_OSASCRIPT_OUTPUT='installer: The install was successful.\n' \
  timeout 120 "$install4/KolviStart.app/Contents/MacOS/KolviStart" > "$install4/.tools/launcher.log" 2>&1 &
launcher_pid=$!
question=""
for _ in $(seq 1 300); do
  # The question is a message box: it carries the program's name as its title.
  for id in $(DISPLAY="$display" xdotool search --onlyvisible --class KolviStart 2>/dev/null || true); do
    if [ "$(DISPLAY="$display" xdotool getwindowname "$id" 2>/dev/null)" = KolviStart ]; then question=$id; fi
  done
  [ -n "$question" ] && break
  sleep 0.1
done
if [ -n "$question" ]; then
  echo "  the question \"Supporto di Java non trovato\" is up; pressing Return (\"Si\")"
  DISPLAY="$display" xdotool windowfocus --sync "$question"
  DISPLAY="$display" xdotool key Return
else
  echo "  the question did not appear"
fi
set +e
wait "$launcher_pid"
echo "  exit status: $?"
set -e
for tool in java hdiutil osascript; do
  echo "  fake '$tool' calls (one argument a line):"
  if [ -f "$install4/.tools/$tool.log" ]; then sed 's/^/    /' "$install4/.tools/$tool.log"; else echo "    (none)"; fi
done
echo "  files in _updates (the image is deleted after the installation):"
(cd "$install4" && find _updates 2>/dev/null | sed 's/^/    /') || true
echo "  debug log:"
grep -v 'XDG_RUNTIME_DIR' "$install4/.tools/launcher.log" | sed 's/^/    /' || true

echo
echo "== Requests the fake web service received"
if [ -s "$work/requests.log" ]; then sed 's/^/  /' "$work/requests.log"; else echo "  (none)"; fi
