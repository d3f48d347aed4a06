#!/usr/bin/env bash
# Installs what is needed, builds, and runs the two services against
# mainsrv-dev, the development stand-in for the suite's main server (the real
# one is not part of this project), in the foreground. Ctrl-C stops all three.
#
#   bash tools/run.sh
#
# Everything runs from run/ (not tracked): run/arena/ and run/deskhub/ hold
# copies of the executables, and beside them the config/, log/ and Dump/
# folders the services use (arena's database stays there between runs).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAPIR_BUILD_TESTS=OFF -DTAPIR_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)"

bin=$root/build/bin
run=$root/run
mkdir -p "$run"

# name -> pid, log of its output, port it listens on once started
declare -A pids=() outs=() ports=([mainsrv-dev]=22201 [arena]=15501 [deskhub]=22202)
started=()

# Seconds a service may take to listen: arena and deskhub first connect to
# the main server, which may take them up to five seconds.
start_limit=10
# Seconds each process gets to end after SIGTERM before it is killed.
stop_limit=5

alive() { kill -0 "$1" 2>/dev/null; }

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The newest daily log of a service, if it wrote one.
newest_log() { ls -t "$run/$1/log/"*.log 2>/dev/null | head -n 1 || true; }

show_tail() {
  local name=$1 log
  echo "---- last lines of $name's output (${outs[$name]}):"
  tail -n 20 "${outs[$name]}" 2>/dev/null || true
  log=$(newest_log "$name")
  if [ -n "$log" ]; then
    echo "---- last lines of $log (converted from GBK):"
    tail -n 20 "$log" | iconv -f GBK -t UTF-8 -c || true
  fi
  echo "----"
}

# stop_all <exit code>
stop_all() {
  local code=${1:-0}
  trap - INT TERM
  echo
  echo "stopping..."
  local i name pid
  # The services first, then the main server they talk to.
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    name=${started[i]}
    pid=${pids[$name]}
    alive "$pid" || continue
    kill -TERM "$pid" 2>/dev/null || true
    for ((t = 0; t < stop_limit * 10; t++)); do
      alive "$pid" || break
      sleep 0.1
    done
    if alive "$pid"; then
      echo "$name did not end after SIGTERM; killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
    echo "$name stopped"
  done
  exit "$code"
}
trap 'stop_all 0' INT TERM

# start <name> <executable> [args...]: in a session of its own, so that
# Ctrl-C reaches only this script, which then stops everything in order.
start() {
  local name=$1 exe=$2
  shift 2
  if [ "$name" = mainsrv-dev ]; then
    outs[$name]=$run/mainsrv-dev.log
    # Its lines go to the terminal and to a file; tee ignores Ctrl-C so it
    # keeps reading until mainsrv-dev has ended.
    setsid "$exe" "$@" > >(tee -i "${outs[$name]}") 2>&1 &
  else
    outs[$name]=$run/$name.out
    (cd "$(dirname "$exe")" && exec setsid "$exe" "$@") >"${outs[$name]}" 2>&1 &
  fi
  pids[$name]=$!
  started+=("$name")

  local port=${ports[$name]}
  for ((t = 0; t < start_limit * 10; t++)); do
    if ! alive "${pids[$name]}"; then
      local code=0
      wait "${pids[$name]}" || code=$?
      echo "$name exited at start (exit code $code)"
      show_tail "$name"
      pids[$name]=""
      return 1
    fi
    port_open "$port" && return 0
    sleep 0.1
  done
  echo "$name runs but does not listen on port $port after ${start_limit}s"
  show_tail "$name"
  return 1
}

# A copy of a service beside its own folders; false when it was not built.
install_service() {
  local name=$1
  if [ ! -x "$bin/$name" ]; then
    echo "$name was not built ($bin/$name is missing); not starting it"
    return 1
  fi
  mkdir -p "$run/$name/config" "$run/$name/log" "$run/$name/Dump"
  cp -f "$bin/$name" "$run/$name/$name"
}

for port in 22201 15501 22202; do
  if port_open "$port"; then
    echo "port $port is already in use; stop whatever listens there first" >&2
    exit 1
  fi
done

if [ ! -x "$bin/mainsrv-dev" ]; then
  echo "$bin/mainsrv-dev is missing; the build did not produce it" >&2
  exit 1
fi
echo "starting mainsrv-dev on port 22201 (its lines follow: session, type, message)"
start mainsrv-dev "$bin/mainsrv-dev" || stop_all 1

if install_service arena; then
  start arena "$run/arena/arena" || true
fi
if install_service deskhub; then
  start deskhub "$run/deskhub/deskhub" || true
fi

running=()
for name in "${started[@]}"; do
  [ -n "${pids[$name]}" ] && running+=("$name")
done
cat <<EOF

Running: ${running[*]}. Logs:
  mainsrv-dev:  on this terminal and in run/mainsrv-dev.log
  arena:        run/arena/log/arena-<date>.log (GBK text; flushed every few seconds),
                output in run/arena.out
  deskhub:      run/deskhub/log/ktapir_deskhub-<date>.log, output in run/deskhub.out
Report the sample match as a player terminal would (from another terminal):
  build/bin/send-match            (--kills N, --win, --loss, --file F; --help)
then watch for arena.report_rewards_req and the prize notices here.
Ctrl-C stops everything.

EOF

# Until Ctrl-C: report a process that ends on its own; without the main
# server nothing works, so its end stops the rest.
while :; do
  for name in "${started[@]}"; do
    pid=${pids[$name]}
    [ -n "$pid" ] || continue
    if ! alive "$pid"; then
      code=0
      wait "$pid" || code=$?
      echo "$name exited (exit code $code)"
      show_tail "$name"
      pids[$name]=""
      [ "$name" = mainsrv-dev ] && stop_all 1
    fi
  done
  sleep 1 &
  wait $! || true
done
