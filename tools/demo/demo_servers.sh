# shellcheck shell=bash
# Servers and processes for the demo scripts, on loopback only. Sourced by bash scripts that keep the
# process ids they get and stop them in an EXIT trap with stop_process.

# Starts nginx in the foreground (one process) serving root on the first free loopback port of a few
# tried, with extra lines (for example locations) inside its server block. Sets nginx_pid and
# nginx_base ("http://127.0.0.1:PORT"). state is a directory for its configuration and logs. Returns 1
# with nginx's error log on standard error when it did not come up.
start_nginx() {
  local state=$1 root=$2 extra=${3:-} port _
  nginx_pid="" nginx_base=""
  mkdir -p "$state/tmp"
  for _ in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 20000))
    cat >"$state/nginx.conf" <<CONF
daemon off;
master_process off;
pid $state/nginx.pid;
error_log $state/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  default_type application/octet-stream;
  client_body_temp_path $state/tmp;
  proxy_temp_path $state/tmp;
  fastcgi_temp_path $state/tmp;
  uwsgi_temp_path $state/tmp;
  scgi_temp_path $state/tmp;
  server {
    listen 127.0.0.1:$port;
    root $root;
    $extra
  }
}
CONF
    /usr/sbin/nginx -p "$state" -c "$state/nginx.conf" -e "$state/error.log" &
    nginx_pid=$!
    nginx_base="http://127.0.0.1:$port"
    # Up when it answers; a port that another process holds makes nginx exit at once.
    for _ in $(seq 300); do
      curl -s -o /dev/null "$nginx_base/" && return 0
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.1
    done
    stop_process "$nginx_pid"
    nginx_pid=""
  done
  cat "$state/error.log" >&2
  return 1
}

# Starts the fake log service (its path in $1) on an ephemeral loopback port, appending what it accepts
# to the JSON-lines file $2. Sets log_service_pid and log_service_port. Returns 1 when no port was
# printed within 30 s.
start_log_service() {
  local program=$1 record=$2 portfile _
  portfile=$(mktemp)
  "$program" --print-port --record "$record" >"$portfile" &
  log_service_pid=$!
  log_service_port=""
  for _ in $(seq 300); do
    log_service_port=$(head -n 1 "$portfile")
    [[ -n "$log_service_port" ]] && break
    kill -0 "$log_service_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$portfile"
  [[ -n "$log_service_port" ]]
}

# Stops a process this script started (by its id) and reaps it; nothing when it is gone already.
stop_process() {
  local pid=${1:-}
  [[ -n "$pid" ]] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Waits until the command given succeeds, at most $1 seconds; 1 when it never did.
wait_until() {
  local seconds=$1 end
  shift
  end=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}
