#!/usr/bin/env bash
# A demo run of the launcher against the bundled fake web service, in
# temporary install folders laid out like a macOS install. The fake macOS
# tools come first on PATH, so nothing is pinged and nothing is opened for
# real. Questions and windows are answered by keys on a private X server.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/build.sh >/dev/null
build_dir=${KOLVI_BUILD_DIR:-build}
launcher="$root/$build_dir/src/KolviStart"
service="$root/$build_dir/tests/fake_web_service"

work=$(mktemp -d)
cleanup() {
  kill "${service_pid:-0}" "${xvfb_pid:-0}" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------------------
# Release B2 as the web service publishes it: the files below the install
# folder, served under files/mac/, and the checkUpdates answer listing them
# with their MD5 digests and sizes.
release="$work/release"
mkdir -p "$release/Kolvi.app/Contents/Resources/data" "$release/Kolvi.app/Contents/Resources/My Docs" \
  "$release/lib" "$work/bundle/Helper.app/Contents/MacOS"
printf 'colour=blue\nlanguage=it\n' > "$release/Kolvi.app/Contents/Resources/data/config.txt"
printf 'Welcome to build B2.\n' > "$release/Kolvi.app/Contents/Resources/My Docs/read me.txt"
head -c 2000000 /dev/zero | tr '\0' 'k' > "$release/lib/library.dat"
printf '#!/bin/sh\necho "helper of build B2"\n' > "$work/bundle/Helper.app/Contents/MacOS/Helper"
(cd "$work/bundle" && zip -q -r "$release/Helper.app.zip" Helper.app)

mkdir -p "$work/files/files/mac" "$work/files/java" "$work/answers"
cp -R "$release/." "$work/files/files/mac/"
printf 'a stand-in for the Java installer disk image\n' > "$work/files/java/jdk-8u161-macosx-x64.dmg"
cp "$root/demo/answers/loginUser.xml" "$work/answers/"
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<update>\n  <build>B2</build>\n  <files>\n'
  (cd "$release" && find . -type f | sed 's|^\./||' | sort) | while IFS= read -r file; do
    printf '    <file><name>files/mac/%s</name><hash>%s</hash><size>%s</size></file>\n' \
      "$file" "$(md5sum < "$release/$file" | cut -d' ' -f1)" "$(stat -c %s "$release/$file")"
  done
  printf '  </files>\n</update>\n'
} > "$work/answers/checkUpdates.xml"

# The web service on 127.0.0.1: the request script answers from
# $work/answers, the file host serves $work/files; every request is logged.
mkfifo "$work/port"
"$service" --answers "$work/answers" --files "$work/files" --log "$work/requests.log" \
  > "$work/port" 2> "$work/service.err" &
service_pid=$!
read -r port < "$work/port"
echo "Fake web service on 127.0.0.1:$port"

Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 1280x800x24 > "$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n 1 "$work/display")"

# ---------------------------------------------------------------------------
new_install() {
  local dir=$1
  mkdir -p "$dir/KolviStart.app/Contents/MacOS" "$dir/Kolvi.app/Contents/MacOS" "$dir/.tools"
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

store_user() {
  mkdir -p "$1/Settings/Info"
  printf '<user><user_id>42</user_id><username>mario</username></user>' > "$1/Settings/Info/user.xml"
}

# Starts the launcher of install folder $1 in the background on the private
# display; further arguments are extra environment settings for the fakes.
start_launcher() {
  local dir=$1
  shift
  env PATH="$root/tests/fakes/bin:$PATH" KOLVI_FAKE_LOG_DIR="$dir/.tools" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    "$@" timeout 60 "$dir/KolviStart.app/Contents/MacOS/KolviStart" > "$dir/.tools/launcher.log" 2>&1 &
  launcher_pid=$!
}

# Waits for a window of the launcher titled exactly $1 (a message box
# carries the program's name) and presses key $2 in it.
press_in_window() {
  local title=$1 key=$2 found=""
  for _ in $(seq 1 300); do
    for id in $(DISPLAY="$display" xdotool search --onlyvisible --class KolviStart 2>/dev/null || true); do
      if [ "$(DISPLAY="$display" xdotool getwindowname "$id" 2>/dev/null)" = "$title" ]; then found=$id; fi
    done
    [ -n "$found" ] && break
    sleep 0.1
  done
  if [ -z "$found" ]; then
    echo "  no window titled \"$title\" appeared"
    return 0
  fi
  DISPLAY="$display" xdotool windowfocus --sync "$found"
  DISPLAY="$display" xdotool key "$key"
}

answer_question() {
  echo "  $2 is up; pressing $1"
  press_in_window KolviStart "$1"
}

wait_launcher() {
  local dir=$1
  set +e
  wait "$launcher_pid"
  echo "  exit status: $?"
  set -e
  echo "  fake 'open' calls:"
  if [ -f "$dir/.tools/open.log" ]; then sed 's/^/    /' "$dir/.tools/open.log"; else echo "    (none)"; fi
}

show_debug_log() {
  echo "  debug log:"
  grep -v 'XDG_RUNTIME_DIR' "$1/.tools/launcher.log" | sed 's/^/    /' || true
}

show_tree() {
  (cd "$1" && find . \( -path ./.tools -o -path ./KolviStart.app -o -path ./Settings \) -prune -o -type f -print |
    sort | while IFS= read -r file; do
      printf '    %-58s %8s bytes  md5 %s\n' "$file" "$(stat -c %s "$file")" "$(md5sum < "$file" | cut -d' ' -f1)"
    done)
}

show_bookkeeping() {
  local dir=$1
  echo "  _updates/build.txt: $(cat "$dir/_updates/build.txt" 2>/dev/null || echo '(none)')"
  if [ ! -f "$dir/_updates/local.xml" ]; then
    echo "  _updates/local.xml: (none)"
  elif cmp -s "$dir/_updates/local.xml" "$dir/_updates/remote.xml"; then
    echo "  _updates/local.xml: a byte-for-byte copy of remote.xml"
  else
    echo "  _updates/local.xml: as it was, not the new remote.xml"
  fi
}

# ---------------------------------------------------------------------------
echo
echo "== 1. Stored user, no internet connection: the installed main program opens"
install1="$work/install1"
new_install "$install1"
store_user "$install1"
start_launcher "$install1" KOLVI_FAKE_PING_STATUS=2
wait_launcher "$install1"
show_debug_log "$install1"

echo
echo "== 2. Stored user, connected; build B1 is recorded but its files are those of B2 (the helper"
echo "      archive by its record in local.xml): the update question answered \"Si\", the check finds"
echo "      nothing to fetch, the main program opens"
install2="$work/install2"
new_install "$install2"
store_user "$install2"
cp -R "$release/Kolvi.app" "$release/lib" "$install2/"
mkdir -p "$install2/_updates" && printf 'B1' > "$install2/_updates/build.txt"
sed 's|<build>B2</build>|<build>B1</build>|' "$work/answers/checkUpdates.xml" > "$install2/_updates/local.xml"
(cd "$work/bundle" && cp -R Helper.app "$install2/")
start_launcher "$install2"
answer_question Return "the question \"Nuovo aggiornamento disponibile\""
wait_launcher "$install2"
echo "  nothing is recorded, so the next start checks again:"
show_bookkeeping "$install2"
show_debug_log "$install2"

echo
echo "== 3. First run: the login window answered by keys, then the update question answered \"No\" (Esc)"
install3="$work/install3"
new_install "$install3"
start_launcher "$install3"
for _ in $(seq 1 300); do
  window=$(DISPLAY="$display" xdotool search --onlyvisible --name '^Login$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -n "${window:-}" ]; then
  echo "  the login window is open; typing: mario, Tab, password, Return"
  DISPLAY="$display" xdotool windowfocus --sync "$window"
  DISPLAY="$display" xdotool type --delay 20 mario
  DISPLAY="$display" xdotool key Tab
  DISPLAY="$display" xdotool type --delay 20 'not a real password'
  DISPLAY="$display" xdotool key Return
  answer_question Escape "the question \"Nuovo aggiornamento disponibile\""
else
  echo "  the login window did not open"
fi
wait_launcher "$install3"
echo "  stored user record (Settings/Info/user.xml):"
sed 's/^/    /' "$install3/Settings/Info/user.xml" 2>/dev/null || echo "    (none)"
show_debug_log "$install3"

echo
echo "== 4. Stored user, connected, no Java on the machine: the question answered \"Si\" (Return),"
echo "      the installer image downloaded, mounted, installed and cleaned up; B2 is already installed"
install4="$work/install4"
new_install "$install4"
store_user "$install4"
mkdir -p "$install4/_updates" && printf 'B2' > "$install4/_updates/build.txt"
start_launcher "$install4" KOLVI_FAKE_JAVA_STATUS=127 KOLVI_FAKE_JAVA_ERROR='sh: java: not found\n' \
  KOLVI_FAKE_OSASCRIPT_OUTPUT='installer: The install was successful.\n'
answer_question Return "the question \"Supporto di Java non trovato\""
wait_launcher "$install4"
for tool in java hdiutil osascript; do
  echo "  fake '$tool' calls (one argument a line):"
  if [ -f "$install4/.tools/$tool.log" ]; then sed 's/^/    /' "$install4/.tools/$tool.log"; else echo "    (none)"; fi
done
echo "  files in _updates (the image is deleted after the installation):"
(cd "$install4" && find _updates | sort | sed 's/^/    /')
show_debug_log "$install4"

echo
echo "== 5. An update from build B1 to B2: question answered \"Si\", downloads, install, commit"
install5="$work/install5"
new_install "$install5"
store_user "$install5"
mkdir -p "$install5/Kolvi.app/Contents/Resources/data" "$install5/lib" "$install5/Helper.app/Contents/MacOS" \
  "$install5/_updates"
printf 'colour=red\n' > "$install5/Kolvi.app/Contents/Resources/data/config.txt"
cp "$release/lib/library.dat" "$install5/lib/library.dat"
printf '#!/bin/sh\necho "helper of build B1"\n' > "$install5/Helper.app/Contents/MacOS/Helper"
printf 'B1' > "$install5/_updates/build.txt"
echo "  install tree before:"
show_tree "$install5"
start_launcher "$install5"
answer_question Return "the question \"Nuovo aggiornamento disponibile\""
wait_launcher "$install5"
echo "  install tree after (lib/library.dat was already current and was not fetched):"
show_tree "$install5"
show_bookkeeping "$install5"
show_debug_log "$install5"

echo
echo "== Requests the fake web service received"
if [ -s "$work/requests.log" ]; then sed 's/^/  /' "$work/requests.log"; else echo "  (none)"; fi
