# Sourced by the listing benchmarks (modells.sh, job_ls.sh): a static HTTP server, and tess
# against curl in interleaved pairs.
#
# static_server_start WORK WWW: serves WWW with nginx from Debian (package nginx-light), which
# sends files without copying them per request, on 127.0.0.1 and a free port, and sets
# STATIC_PORT. WORK holds its configuration and log. Paged listing
# requests map their "page" query to a file: /model-manage/api/storedModels?page=N to
# WWW/models/page-N.json and /model-manage/api/jobs?page=N to WWW/jobs/page-N.json, with
# models/empty.json and jobs/empty.json past the last page; every other path is the file of
# that name under WWW. The servers end with the calling script (static_server_stop, called
# from its trap), and in any case after an hour.

static_server_start() {
  local work=$1 www=$2 conf attempt
  command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] ||
    { echo "static server: nginx not found (scripts/install-deps installs nginx-light)" >&2; return 1; }
  local nginx
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
  mkdir -p "$work/nginx/tmp"
  for attempt in 1 2 3 4 5; do
    # A port the kernel just handed out and released; another process taking it first
    # makes nginx fail to bind, and the next attempt picks another.
    STATIC_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    conf="$work/nginx/nginx.conf"
    cat > "$conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  sendfile on;
  tcp_nopush off;
  tcp_nodelay on;
  keepalive_requests 100000;
  default_type application/json;
  server {
    listen 127.0.0.1:$STATIC_PORT;
    root $www;
    location = /model-manage/api/storedModels { try_files /models/page-\$arg_page.json /models/empty.json; }
    location = /model-manage/api/jobs { try_files /jobs/page-\$arg_page.json /jobs/empty.json; }
  }
}
CONF
    timeout 3600 "$nginx" -p "$work/nginx" -e "$work/nginx/error.log" -c "$conf" &
    local pid=$!
    local i
    for i in $(seq 100); do
      if curl -s -o /dev/null "http://127.0.0.1:$STATIC_PORT/model-manage/actuator/health"; then
        STATIC_PIDS+=("$pid")
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "static server: nginx did not start:" >&2
  cat "$work/nginx/error.log" >&2 || true
  return 1
}

STATIC_PIDS=()
static_server_stop() {
  local pid
  for pid in "${STATIC_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  STATIC_PIDS=()
}

# compare_listing DRIVER PAIRS VALIDATE_MS TESS_COMMAND... -- CURL_ARGUMENTS...
# Runs the listing and curl in PAIRS interleaved pairs (tess, then curl), each through
# `DRIVER measure` with its output sent to /dev/null, and prints the median wall and CPU
# times, the simdjson validation time VALIDATE_MS of the same bytes, the ratios to curl and
# to curl plus validation, and the largest peak RSS of the listing. On a shared machine the
# CPU ratios move far less than the wall ones: waiting for a core adds to wall time only.
compare_listing() {
  local driver=$1 pairs=$2 validate_ms=$3
  shift 3
  local tess_cmd=()
  while [[ $# -gt 0 && "$1" != "--" ]]; do tess_cmd+=("$1"); shift; done
  shift
  local curl_cmd=(curl "$@")
  local i t_list="" c_list="" t_cpu="" c_cpu="" rss=0 t_rss secs status cpu
  for ((i = 0; i < pairs; i++)); do
    read -r secs t_rss status cpu < <("$driver" measure -- "${tess_cmd[@]}")
    [[ "$status" == 0 ]] || { echo "listing bench: ${tess_cmd[*]} failed ($status)" >&2; return 1; }
    t_list+="$secs "
    t_cpu+="$cpu "
    ((t_rss > rss)) && rss=$t_rss
    read -r secs _ status cpu < <("$driver" measure -- "${curl_cmd[@]}")
    [[ "$status" == 0 ]] || { echo "listing bench: curl failed ($status)" >&2; return 1; }
    c_list+="$secs "
    c_cpu+="$cpu "
  done
  awk -v t="$t_list" -v c="$c_list" -v tc="$t_cpu" -v cc="$c_cpu" -v v="$validate_ms" -v rss="$rss" -v pairs="$pairs" \
    -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '
    function median(s, a, n, i, j, x) {
      n = split(s, a, " ")
      for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
      return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    BEGIN {
      tm = median(t) * 1000; cm = median(c) * 1000; tcm = median(tc) * 1000; ccm = median(cc) * 1000
      printf "  %-34s %9s %9s\n", "medians of " pairs " pairs", "wall", "CPU"
      printf "  %-34s %9.1f %9.1f ms\n", "tess", tm, tcm
      printf "  %-34s %9.1f %9.1f ms\n", "curl, same requests", cm, ccm
      printf "  %-34s %9.1f ms (best of several, in memory)\n", "simdjson validation of the bytes", v
      printf "  %-34s %9.3f %9.3f\n", "ratio to curl", tm / cm, tcm / ccm
      printf "  %-34s %9.3f %9.3f   (target <= 1.3)\n", "ratio to curl + validation", tm / (cm + v), tcm / (ccm + v)
      printf "  %-34s %9.1f MiB (largest of the runs; target < 32)\n", "tess peak RSS", rss / 1024
      printf "  %-34s %s\n", "load average after the runs", load
    }'
}
