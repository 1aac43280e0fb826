# Shared by the recipe tests, which run the recipes of examples/ under the
# batch engines themselves: a scratch directory, servers on loopback ports
# (sshd, munged, slurmctld, slurmd), bounded waits, and everything this
# process started stopped again when it ends, however it ends.
#
# Source it from a test script run by CTest with WZTILE, WZTILE_JOIN,
# WZTILE_DEMO_RENDER and WZTILE_EXAMPLES in the environment.

set -euo pipefail

harness_pids=()        # the servers started, stopped in reverse order
harness_cleanups=()    # commands run before the servers are stopped

harness_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# An engine that is not installed skips the test on a developer's machine
# (exit status 77, which CTest reports as skipped); in CI it fails it.
harness_need() {
  local engine=$1
  shift
  local command
  for command in "$@"; do
    if ! command -v "$command" >/dev/null 2>&1; then
      if [ -n "${CI:-}" ]; then
        harness_fail "$engine: $command is not installed (bash scripts/install-deps.sh --engines)"
      fi
      echo "SKIPPED: $engine: $command is not installed; bash scripts/install-deps.sh --engines" \
           "installs the batch engines" >&2
      exit 77
    fi
  done
}

# slurmd starts its jobs as their users, which only root can.
harness_need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    [ -z "${CI:-}" ] || harness_fail "$1 needs root"
    echo "SKIPPED: $1 needs root" >&2
    exit 77
  fi
}

# Every process and its parent, as "PID PPID" lines read from /proc.
harness_processes() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    { read -r line < "$stat"; } 2>/dev/null || continue
    # The name in parentheses may hold blanks; the state and the parent
    # follow its closing parenthesis.
    read -r -a fields <<< "${line##*) }"
    echo "${stat//[^0-9]/} ${fields[1]}"
  done
}

# The PIDs given and every process below them.
harness_trees() {
  local -A below
  local pid parent
  while read -r pid parent; do below[$parent]+=" $pid"; done < <(harness_processes)
  local pending=("$@")
  while [ "${#pending[@]}" -gt 0 ]; do
    pid=${pending[0]}
    pending=("${pending[@]:1}")
    echo "$pid"
    pending+=(${below[$pid]:-})
  done
}

# Stops the servers and what they started (sshd's sessions, slurmd's job
# steps): TERM to every process of each tree, all found before any is
# stopped, since a child whose parent ended is no longer found by it.
harness_stop_servers() {
  [ "$#" -gt 0 ] || return 0
  kill -TERM $(harness_trees "$@") 2>/dev/null
}

# A server to stop at the end; the watchdog stops it too.
harness_add_server() {
  harness_pids+=("$1")
  echo "$1" >> "$harness_dir/servers"
}

harness_stop() {
  local status=$?
  set +e
  [ -z "${harness_watchdog:-}" ] || kill -TERM "$harness_watchdog" 2>/dev/null
  local cleanup
  for cleanup in "${harness_cleanups[@]+"${harness_cleanups[@]}"}"; do
    eval "$cleanup"
  done
  local i pid
  harness_stop_servers "${harness_pids[@]+"${harness_pids[@]}"}"
  # Ten seconds for all of them to end, then they are killed.
  for pid in "${harness_pids[@]+"${harness_pids[@]}"}"; do
    for ((i = 0; i < 100; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  if [ "$status" -ne 0 ] && [ -n "${harness_dir:-}" ]; then
    harness_show_logs
  fi
  [ -n "${harness_dir:-}" ] && [ -z "${HARNESS_KEEP:-}" ] && rm -rf -- "$harness_dir"
  exit "$status"
}

# The servers' logs, shown when a test fails.
harness_show_logs() {
  local log
  for log in "$harness_dir"/*/*.log; do
    [ -f "$log" ] || continue
    echo "---- $log" >&2
    tail -n 30 "$log" >&2
  done
}

harness_start() {
  harness_dir=$(mktemp -d "${TMPDIR:-/tmp}/wztile-engines.XXXXXX")
  # munged wants every directory above its socket searchable by all.
  chmod 0755 "$harness_dir"
  trap harness_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # A test that hangs is stopped here, well before CTest's timeout would
  # kill it without a chance to stop its servers: its servers and the
  # command it waits on are stopped, and then this shell ends by the TERM.
  : > "$harness_dir/servers"
  (
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep "${HARNESS_DEADLINE:-240}" &
    sleeper=$!
    wait "$sleeper"
    echo "FAIL: still running after ${HARNESS_DEADLINE:-240} s; stopping" >&2
    harness_stop_servers $(cat "$harness_dir/servers")
    # The command the test waits on, and all else it runs but this.
    kill -TERM $(harness_processes | awk -v shell=$$ -v self="$BASHPID" \
                   '$2 == shell && $1 != self { print $1 }') 2>/dev/null
    kill -TERM $$
  ) &
  harness_watchdog=$!
  # GNU Parallel keeps its state under $HOME; this run's stays in here.
  export HOME=$harness_dir/home
  mkdir -p "$HOME"
}

# Runs "$@" until it succeeds, for at most `seconds`.
harness_wait_until() {
  local seconds=$1 what=$2
  shift 2
  local tries=$((seconds * 10)) i
  for ((i = 0; i < tries; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  harness_fail "waited $seconds s for $what"
}

harness_port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A TCP port on loopback that nothing listens on now. Other test runs may
# take it before the server does; the starters below try again then.
harness_free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    harness_port_open "$port" || break
  done
  echo "$port"
}

harness_running() {
  kill -0 "$1" 2>/dev/null
}

# ---- SSH hosts -------------------------------------------------------------

# Starts an sshd on a loopback port that plays one remote host: its own
# host key, the harness's user key, and a login that starts in a directory
# of its own (the host's "home", $harness_dir/NAME/home), so that files
# reach it only as they would reach another machine. Writes an entry for
# NAME into the harness's ssh_config, which the ssh client and GNU Parallel
# use through PARALLEL_SSH.
harness_start_ssh_host() {
  local name=$1
  local dir=$harness_dir/$name
  mkdir -p "$dir/home"
  local ssh=$harness_dir/ssh
  if [ ! -d "$ssh" ]; then
    mkdir -p "$ssh"
    ssh-keygen -q -t ed25519 -N '' -C wztile-test-user -f "$ssh/user_key"
    : > "$ssh/known_hosts"
    printf '%s\n' "Host *" "  User $(id -un)" "  IdentityFile $ssh/user_key" \
      "  IdentitiesOnly yes" "  UserKnownHostsFile $ssh/known_hosts" \
      "  StrictHostKeyChecking yes" "  BatchMode yes" "  ConnectTimeout 10" \
      "  ControlMaster no" > "$ssh/config.tail"
    : > "$ssh/config.hosts"
    export PARALLEL_SSH="ssh -F $ssh/config"
  fi
  ssh-keygen -q -t ed25519 -N '' -C "wztile-test-$name" -f "$dir/host_key"
  cat > "$dir/login.sh" <<EOF
#!/bin/sh
cd '$dir/home' || exit 1
HOME='$dir/home'
export HOME
exec /bin/bash -c "\$SSH_ORIGINAL_COMMAND"
EOF
  chmod 0755 "$dir/login.sh"
  # sshd refuses to start without its privilege separation directory.
  if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
    mkdir -p -m 0755 /run/sshd
  fi
  local attempt port pid
  for attempt in 1 2 3 4 5; do
    port=$(harness_free_port)
    cat > "$dir/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $dir/host_key
PidFile none
AuthorizedKeysFile $ssh/user_key.pub
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
X11Forwarding no
AllowTcpForwarding no
ForceCommand $dir/login.sh
EOF
    /usr/sbin/sshd -D -e -f "$dir/sshd_config" -E "$dir/sshd.log" &
    pid=$!
    local i
    for ((i = 0; i < 100; i++)); do
      harness_running "$pid" || break
      harness_port_open "$port" && break
      sleep 0.1
    done
    if harness_running "$pid" && harness_port_open "$port"; then
      harness_add_server "$pid"
      printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$dir/host_key.pub")" \
        >> "$ssh/known_hosts"
      printf '%s\n' "Host $name" "  HostName 127.0.0.1" "  Port $port" >> "$ssh/config.hosts"
      cat "$ssh/config.hosts" "$ssh/config.tail" > "$ssh/config"
      ssh -F "$ssh/config" "$name" true || harness_fail "cannot log in to $name"
      return 0
    fi
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
  done
  harness_fail "sshd for $name did not start (see $dir/sshd.log)"
}

# ---- Slurm -----------------------------------------------------------------

# Starts a one-node Slurm cluster as this user: munged with a key of its
# own, slurmctld and slurmd on loopback ports, every file under
# $harness_dir/slurm. Exports SLURM_CONF for the clients. Extra lines for
# slurm.conf may be given as arguments.
harness_start_slurm() {
  local dir=$harness_dir/slurm
  mkdir -p -m 0700 "$dir/key"
  mkdir -p -m 0755 "$dir/run"
  mkdir -p "$dir/state" "$dir/spool"
  head -c 128 /dev/urandom > "$dir/key/munge.key"
  chmod 0400 "$dir/key/munge.key"
  munged -F --key-file="$dir/key/munge.key" --socket="$dir/run/munge.socket" \
    --pid-file="$dir/run/munged.pid" --log-file="$dir/munged.log" \
    --seed-file="$dir/key/munged.seed" > "$dir/munged-stderr.log" 2>&1 &
  harness_add_server "$!"
  harness_wait_until 10 munged test -S "$dir/run/munge.socket"

  local user
  user=$(id -un)
  local attempt controller_port node_port conf
  export SLURM_CONF=$dir/slurm.conf
  for attempt in 1 2 3 4 5; do
    controller_port=$(harness_free_port)
    node_port=$(harness_free_port)
    [ "$controller_port" != "$node_port" ] || continue
    cat > "$SLURM_CONF" <<EOF
ClusterName=wztiletest
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmctldPort=$controller_port
SlurmdPort=$node_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/run/munge.socket
SlurmUser=$user
SlurmdUser=$user
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
NodeName=wztile-node NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=wztile Nodes=wztile-node Default=YES MaxTime=INFINITE State=UP
EOF
    local line
    for line in "$@"; do echo "$line" >> "$SLURM_CONF"; done
    slurmctld -D -f "$SLURM_CONF" > "$dir/slurmctld-stderr.log" 2>&1 &
    local controller=$!
    local i
    for ((i = 0; i < 100; i++)); do
      harness_running "$controller" || break
      harness_port_open "$controller_port" && break
      sleep 0.1
    done
    if ! harness_running "$controller" || ! harness_port_open "$controller_port"; then
      kill -KILL "$controller" 2>/dev/null
      wait "$controller" 2>/dev/null || true
      continue
    fi
    harness_add_server "$controller"
    slurmd -D -N wztile-node -f "$SLURM_CONF" > "$dir/slurmd-stderr.log" 2>&1 &
    harness_add_server "$!"
    # Jobs still queued or running at the end are cancelled first, so that
    # slurmd has no steps left to wait for.
    harness_cleanups+=("scancel --quiet --user='$user' 2>/dev/null")
    harness_wait_until 30 "the Slurm node to be idle" harness_slurm_idle
    return 0
  done
  harness_fail "slurmctld did not start (see $dir/slurmctld.log)"
}

harness_slurm_idle() {
  [ "$(sinfo --noheader --nodes=wztile-node --format=%t)" = idle ]
}

# Whether the job JOB (or every task of job array JOB) has ended.
harness_slurm_job_done() {
  [ -z "$(squeue --noheader --jobs="$1" --states=PENDING,RUNNING,CONFIGURING,COMPLETING \
          --format=%i 2>/dev/null)" ]
}

# The state and the reason of job JOB: "PENDING DependencyNeverSatisfied".
harness_slurm_job_state() {
  scontrol show job "$1" | tr ' ' '\n' | awk -F= '$1 == "JobState" || $1 == "Reason" {
    printf "%s%s", sep, $2; sep = " " } END { print "" }'
}

# ---- The run the recipes render ---------------------------------------------

# A shallow view (the demo renderer renders only those) in DIR/NAME.wzs and
# DIR/NAME.wzr, tiled by the built wztile into N × N tiles of 12 × 8
# pixels, adjacent tiling.
harness_make_run() {
  local dir=$1 name=$2 n=$3
  mkdir -p "$dir"
  printf '%s\n' "ImageWidth: 12" "ImageHeight: 8" "JitterSeed: 0" "JitterScale: 1" \
    > "$dir/$name.wzs"
  printf '%s\n' "Zoom: 2.5e3" "Re: -0.7435" "Im: 0.1314" "Iterations: 300" \
    "ColorMethod: 0" "Differences: 0" "Slopes: 0" "RotateAngle: 30" "StretchAngle: 0" \
    "StretchAmount: 0" > "$dir/$name.wzr"
  (cd "$dir" && "$WZTILE" "$name.wzs" "$name.wzr" "$n" --adjacent 2>/dev/null) ||
    harness_fail "wztile could not tile $dir/$name"
}

# Every tile name of the run DIR/NAME, in tile order, one a line.
harness_tile_names() {
  local dir=$1 name=$2 n=$3 row column
  for ((row = 0; row < n; row++)); do
    for ((column = 0; column < n; column++)); do
      printf '%s/%s-%04d-%04d\n' "$dir" "$name" "$row" "$column"
    done
  done
}

# The print of the run DIR/NAME made without any engine: each tile rendered
# in turn, then joined, into OUTPUT.
harness_reference_print() {
  local dir=$1 name=$2 n=$3 output=$4
  local scratch
  scratch=$(mktemp -d "$harness_dir/reference.XXXXXX")
  cp -- "$dir/$name".wz? "$dir/$name"-*.wz? "$scratch/"
  local tile
  while IFS= read -r tile; do
    "$WZTILE_DEMO_RENDER" "$tile.wzs" "$tile.wzr" "$tile.png" ||
      harness_fail "the demo renderer failed on $tile"
  done < <(harness_tile_names "$scratch" "$name" "$n")
  "$WZTILE_JOIN" --quiet "$scratch/$name.wzr" "$output" || harness_fail "reference join failed"
}

# Fails unless the files hold the same bytes.
harness_same_bytes() {
  cmp -s -- "$1" "$2" || harness_fail "$1 and $2 differ${3:+: $3}"
}

# Fails unless the text equals the expected one.
harness_same_text() {
  local what=$1 expected=$2 actual=$3
  if [ "$expected" != "$actual" ]; then
    printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual" >&2
    harness_fail "$what"
  fi
}

# Fails unless the print of the run DIR/NAME (adjacent tiling) is one demo
# render of the whole view at the print's size. Pixel centres reach the
# iteration by different roundings in a tile and in the whole, so a rare
# pixel on an escape boundary may change its colour; every other pixel must
# be within one level in each channel. Compared by vips, not by the
# project's code.
harness_whole_view_agrees() {
  local dir=$1 name=$2 n=$3 print=$4
  local scratch
  scratch=$(mktemp -d "$harness_dir/whole.XXXXXX")
  awk -v n="$n" -F': ' '$1 == "ImageWidth" || $1 == "ImageHeight" { $0 = $1 ": " $2 * n } 1' \
    "$dir/$name.wzs" > "$scratch/whole.wzs"
  "$WZTILE_DEMO_RENDER" "$scratch/whole.wzs" "$dir/$name.wzr" "$scratch/whole.png" ||
    harness_fail "the demo renderer failed on the whole view"
  vips subtract "$print" "$scratch/whole.png" "$scratch/difference.v"
  vips abs "$scratch/difference.v" "$scratch/distance.v"
  vips relational_const "$scratch/distance.v" "$scratch/over.v" more 1
  vips bandbool "$scratch/over.v" "$scratch/any.v" or
  local width height mean
  width=$(vipsheader -f width "$scratch/any.v")
  height=$(vipsheader -f height "$scratch/any.v")
  mean=$(vips avg "$scratch/any.v")
  # The mean of 0 or 255 a pixel, back to a count of pixels.
  local differing
  differing=$(awk -v m="$mean" -v p=$((width * height)) 'BEGIN { printf "%d", m * p / 255 + 0.5 }')
  local allowed=$(((width * height + 999) / 1000))
  echo "whole-view render: $differing of $((width * height)) pixels differ by more than one level"
  [ "$differing" -le "$allowed" ] ||
    harness_fail "$print: $differing pixels differ from one render of the whole view"
}

# ---- A proof named as a file of the run ---------------------------------------

# Every file and folder below DIR, with each file's checksum.
harness_snapshot() {
  (cd "$1" && find . -printf '%y %p\n' | sort && find . -type f -exec md5sum {} + | sort -k 2)
}

# The recipe RECIPE given --proof naming a file of the finished run
# DIR/NAME (12 × 8 tiles, PNG print), by its own path and by others: each is
# refused with its message before anything runs, and DIR is left as it was,
# byte for byte, with nothing rendered though a tile is still to render.
harness_proof_refusals() {
  local recipe=$1 dir=$2 name=$3
  local location="$dir/$name.wzr" output="$dir/$name.png"
  rm -f -- "$dir/$name-0001-0001.png"
  ln -sfn -- "$output" "print link.png"
  local refused="the proof would replace it; give the proof a name of its own"
  local cases=(
    "$output|the print $output"
    "./$dir/../${dir##*/}/$name.png|the print $output"
    "print link.png|the print $output"
    "$location|the view's document $location"
    "$dir/$name.wzs|the view's document $dir/$name.wzs"
    "$dir/$name-0001-0002.png|a tile's file"
    "$dir/$name-0001-0001.png|a tile's file"
    "$dir/$name-0000-0001.wzr|a tile's file"
    "$dir/$name-0002-0002.part.png|a tile's file"
  )
  local before entry proof kind status
  before=$(harness_snapshot "$dir")
  for entry in "${cases[@]}"; do
    proof=${entry%%|*}
    kind=${entry#*|}
    status=0
    "$recipe" --proof "$proof" "$location" "$output" -- \
      "$WZTILE_DEMO_RENDER" {}.wzs {}.wzr {}.png > recipe.out 2> recipe.err || status=$?
    [ "$status" -eq 1 ] || harness_fail "--proof $proof: the recipe ended with $status, not 1"
    harness_same_text "--proof $proof: the message" "$recipe: --proof $proof is $kind: $refused" \
      "$(cat recipe.err)"
    harness_same_text "--proof $proof: what the recipe printed" "" "$(cat recipe.out)"
    harness_same_text "--proof $proof: the run's folder" "$before" "$(harness_snapshot "$dir")"
  done
  rm -f -- "print link.png" recipe.out
}
